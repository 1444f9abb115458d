// The audio engine library's load and unload hooks. It registers no natives:
// the VM binds each Java_org_vrtc_ export by name on first use.
#include <jni.h>

#include "jni/class_loader.h"
#include "jni/jni_generator_helper.h"
#include "jni/jvm.h"
#include "rtc_base/checks.h"
#include "rtc_base/ssl_adapter.h"

extern "C" __attribute__((visibility("default"))) jint JNI_OnLoad(JavaVM* jvm,
                                                                   void* /*reserved*/) {
  const jint version = vrtc::ovelo::jni::InitGlobalJniVariables(jvm);
  if (version < 0) return -1;
  if (!rtc::ovelo::InitializeSSL()) {
    OVELO_JNI_CHECK_FAILED("rtc::InitializeSSL()") << "Failed to InitializeSSL()";
  }
  vrtc::ovelo::InitClassLoader(vrtc::ovelo::jni::GetEnv());
  return version;
}

// Spelled as the library has always exported it; the VM looks for
// "JNI_OnUnload" and so never calls this.
extern "C" __attribute__((visibility("default"))) void JNI_OnUnLoad(JavaVM* /*jvm*/,
                                                                     void* /*reserved*/) {
  if (!rtc::ovelo::CleanupSSL()) {
    OVELO_JNI_CHECK_FAILED("rtc::CleanupSSL()") << "Failed to CleanupSSL()";
  }
}
