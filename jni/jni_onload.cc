// The SDK library's load and unload hooks.
#include <jni.h>

#include "jni/class_loader.h"
#include "jni/jvm.h"
#include "platform/android/log.h"

extern "C" __attribute__((visibility("default"))) jint JNI_OnLoad(JavaVM* jvm, void* /*reserved*/) {
  __android_log_print(ANDROID_LOG_ERROR, "VEXO_Android", "==== JNI_OnLoad ====");
  if (vrtc::jni::InitGlobalJniVariables(jvm) < 0) return -1;
  // No JVM::Initialize: the platform module's Android audio devices, whose VM
  // helper it makes, are not linked into this library (no OpenSL ES here).
  vrtc::InitClassLoader(vrtc::jni::CurrentThreadEnv());
  return JNI_VERSION_1_4;
}

extern "C" __attribute__((visibility("default"))) void JNI_OnUnload(JavaVM* /*jvm*/,
                                                                     void* /*reserved*/) {}
