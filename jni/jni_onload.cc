// The SDK library's load and unload hooks.
#include <jni.h>

#include "jni/class_loader.h"
#include "jni/jvm.h"
#include "platform/android/log.h"

extern "C" __attribute__((visibility("default"))) jint JNI_OnLoad(JavaVM* jvm, void* /*reserved*/) {
  __android_log_print(ANDROID_LOG_ERROR, "VEXO_Android", "==== JNI_OnLoad ====");
  if (vrtc::jni::InitGlobalJniVariables(jvm) < 0) return -1;
  // The audio devices' own VM holder is set up here once that layer exists.
  vrtc::InitClassLoader(vrtc::jni::CurrentThreadEnv());
  return JNI_VERSION_1_4;
}

extern "C" __attribute__((visibility("default"))) void JNI_OnUnload(JavaVM* /*jvm*/,
                                                                     void* /*reserved*/) {}
