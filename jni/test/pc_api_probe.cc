// Natives of PcProbe, for the peer-connection API's JVM tests: the JNI global
// reference count (JVMTI's heap walk, one count per global handle), and
// scenarios that drive the bridge's observers with native objects the tests
// control.
#include <jni.h>
#include <jvmti.h>
#include <string.h>

#include "jni/jvm.h"
#include "rtc_base/checks.h"

namespace {

jint JNICALL CountGlobalRoot(jvmtiHeapReferenceKind reference_kind,
                             const jvmtiHeapReferenceInfo* /*reference_info*/,
                             jlong /*class_tag*/, jlong /*referrer_class_tag*/, jlong /*size*/,
                             jlong* /*tag_ptr*/, jlong* /*referrer_tag_ptr*/, jint /*length*/,
                             void* user_data) {
  if (reference_kind == JVMTI_HEAP_REFERENCE_JNI_GLOBAL) ++*static_cast<jlong*>(user_data);
  // Roots only: nothing they reach is visited.
  return 0;
}

jvmtiEnv* GetJvmti() {
  static jvmtiEnv* jvmti = [] {
    jvmtiEnv* env = nullptr;
    RTC_CHECK_EQ(vrtc::jni::GetJVM()->GetEnv(reinterpret_cast<void**>(&env), JVMTI_VERSION_1_2),
                 JNI_OK);
    jvmtiCapabilities capabilities;
    memset(&capabilities, 0, sizeof(capabilities));
    capabilities.can_tag_objects = 1;
    RTC_CHECK_EQ(env->AddCapabilities(&capabilities), JVMTI_ERROR_NONE);
    return env;
  }();
  return jvmti;
}

}  // namespace

extern "C" JNIEXPORT jlong JNICALL
Java_com_norvane_vexo_pctest_PcProbe_countJniGlobalRefs(JNIEnv*, jclass) {
  jvmtiHeapCallbacks callbacks;
  memset(&callbacks, 0, sizeof(callbacks));
  callbacks.heap_reference_callback = &CountGlobalRoot;
  jlong count = 0;
  RTC_CHECK_EQ(GetJvmti()->FollowReferences(0, nullptr, nullptr, &callbacks, &count),
               JVMTI_ERROR_NONE);
  return count;
}
