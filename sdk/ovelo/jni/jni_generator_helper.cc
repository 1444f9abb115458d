/*
 * Resolves Java classes and method ids at most once per slot, and stops the process on any pending
 * Java exception. The slots are atomics. Readers take the fast path with an acquire load, and the
 * first resolution publishes its result so that later calls on any thread skip the JNI lookups.
 * Class lookups go through GetClass, and so through the application's class loader once
 * InitClassLoader has run.
 */
#include "jni/jni_generator_helper.h"

#include "jni/class_loader.h"

namespace vrtc {
namespace ovelo {

void CheckNoPendingJavaException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return;
  env->ExceptionDescribe();
  env->ExceptionClear();
  OVELO_JNI_CHECK_FAILED("!env->ExceptionCheck()");
}

jclass LazyGetClass(JNIEnv* env, const char* class_path, JavaClassSlot* slot) {
  jclass cached = slot->load(std::memory_order_acquire);
  if (cached) return cached;
  ScopedJavaLocalRef<jclass> local = GetClass(env, class_path);
  // The local reference is promoted to a global one and dropped at once, so that first calls do
  // not pile up local references.
  ScopedJavaGlobalRef<jclass> clazz(env, local);
  local.Reset();
  RTC_CHECK(!clazz.is_null()) << class_path;
  jclass expected = nullptr;
  // Only the thread whose exchange succeeds keeps its global reference, by releasing it from the
  // wrapper. A losing thread's reference is deleted when `clazz` goes out of scope, and that
  // thread returns the winner's class.
  if (slot->compare_exchange_strong(expected, clazz.obj(), std::memory_order_acq_rel,
                                    std::memory_order_acquire)) {
    return clazz.Release();
  }
  return expected;
}

template <MethodKind kind>
jmethodID LazyGetMethodId(JNIEnv* env, jclass clazz, const char* method_name,
                          const char* signature, JavaMethodSlot* slot) {
  jmethodID id = slot->load(std::memory_order_acquire);
  if (id) return id;
  id = kind == MethodKind::kStatic ? env->GetStaticMethodID(clazz, method_name, signature)
                                   : env->GetMethodID(clazz, method_name, signature);
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
    OVELO_JNI_CHECK_FAILED("!env->ExceptionCheck()")
        << "error during GetMethodID: " << method_name << ", " << signature;
  }
  RTC_CHECK(id) << "id";
  // No exchange is needed here: racing threads look up the same id for the same class and method,
  // so a second store writes the same value.
  slot->store(id, std::memory_order_release);
  return id;
}

// These explicit instantiations of both kinds are needed because the template's body lives in this
// file while the header's call helpers use both kinds.
template jmethodID LazyGetMethodId<MethodKind::kStatic>(JNIEnv*, jclass, const char*,
                                                        const char*, JavaMethodSlot*);
template jmethodID LazyGetMethodId<MethodKind::kInstance>(JNIEnv*, jclass, const char*,
                                                          const char*, JavaMethodSlot*);

}  // namespace ovelo
}  // namespace vrtc
