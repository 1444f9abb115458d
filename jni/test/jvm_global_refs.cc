/*
 * Counts the JNI global references the JVM holds by walking heap roots with JVMTI. One JVMTI
 * environment with the object-tagging capability is made on first use and shared. FollowReferences
 * starts from the roots, and a callback adds one for each root reported as a JNI global.
 */
#include "jni/test/jvm_global_refs.h"

#include <jvmti.h>

namespace norvane_test {
namespace {

jvmtiEnv* HeapWalkingJvmti(JNIEnv* env) {
  // Made once, with the first caller's env. A failure is cached as null, so every later call also
  // returns -1.
  static jvmtiEnv* const jvmti = [env]() -> jvmtiEnv* {
    JavaVM* vm = nullptr;
    jvmtiEnv* result = nullptr;
    if (env->GetJavaVM(&vm) != JNI_OK ||
        vm->GetEnv(reinterpret_cast<void**>(&result), JVMTI_VERSION_1_2) != JNI_OK) {
      return nullptr;
    }
    jvmtiCapabilities capabilities = {};
    capabilities.can_tag_objects = 1;  // needed by FollowReferences
    if (result->AddCapabilities(&capabilities) != JVMTI_ERROR_NONE) return nullptr;
    return result;
  }();
  return jvmti;
}

jint JNICALL CountGlobalRoot(jvmtiHeapReferenceKind kind, const jvmtiHeapReferenceInfo*, jlong, jlong,
                             jlong, jlong*, jlong*, jint, void* user_data) {
  if (kind == JVMTI_HEAP_REFERENCE_JNI_GLOBAL) ++*static_cast<int64_t*>(user_data);
  return 0;  // roots only: do not follow what they hold
}

}  // namespace

int64_t CountJniGlobalReferences(JNIEnv* env) {
  jvmtiEnv* jvmti = HeapWalkingJvmti(env);
  if (jvmti == nullptr) return -1;
  jvmtiHeapCallbacks callbacks = {};
  callbacks.heap_reference_callback = &CountGlobalRoot;
  int64_t count = 0;
  if (jvmti->FollowReferences(0, nullptr, nullptr, &callbacks, &count) != JVMTI_ERROR_NONE) {
    return -1;
  }
  return count;
}

}  // namespace norvane_test
