/*
 * Implements the lookup and failure handling behind generated Java calls. Class references and
 * method ids are resolved once into atomic slots and reused. Any Java exception found during a
 * lookup or at the end of a call scope is read out, logged, cleared and turned into a fatal check.
 * GetJavaExceptionText is the shared step, and it must run before any further JNI call because it
 * clears the pending exception.
 */
#include "jni/jni_generator_helper.h"

#include <string>

#include "jni/class_loader.h"
#include "rtc_base/logging.h"

namespace vrtc {

jclass LazyGetClass(JNIEnv* env, const char* class_path, JavaClassSlot* slot) {
  // Acquire pairs with the winning compare-exchange, so a thread that sees the pointer also sees
  // the published global reference.
  jclass cached = slot->load(std::memory_order_acquire);
  if (cached) return cached;
  ScopedJavaLocalRef<jclass> local = GetClass(env, class_path);
  // The local reference is promoted to a global one so it outlives the current native frame, and
  // the local is dropped at once.
  ScopedJavaGlobalRef<jclass> clazz(env, local);
  local.Reset();
  RTC_CHECK(!clazz.is_null()) << class_path;
  jclass expected = nullptr;
  if (slot->compare_exchange_strong(expected, clazz.obj(), std::memory_order_acq_rel,
                                    std::memory_order_acquire)) {
    // Release hands ownership to the slot, so the stored global reference is never deleted.
    return clazz.Release();
  }
  // Another thread won; `clazz` drops the duplicate global reference.
  return expected;
}

template <MethodKind kind>
jmethodID LazyGetMethodId(JNIEnv* env, jclass clazz, const char* method_name,
                          const char* signature, JavaMethodSlot* slot) {
  jmethodID id = slot->load(std::memory_order_acquire);
  if (id) return id;
  // Method ids need no reference, so a race only stores the same id twice and a plain release
  // store is enough.
  id = kind == MethodKind::kStatic ? env->GetStaticMethodID(clazz, method_name, signature)
                                   : env->GetMethodID(clazz, method_name, signature);
  if (env->ExceptionCheck()) {
    const std::string text = GetJavaExceptionText(env);
    JNI_FATAL_CHECK_FAILED("!env->ExceptionCheck()")
        << text << "error during GetMethodID: " << method_name << ", " << signature;
  }
  RTC_CHECK(id) << method_name << ", " << signature;
  slot->store(id, std::memory_order_release);
  return id;
}

template jmethodID LazyGetMethodId<MethodKind::kStatic>(JNIEnv*, jclass, const char*,
                                                        const char*, JavaMethodSlot*);
template jmethodID LazyGetMethodId<MethodKind::kInstance>(JNIEnv*, jclass, const char*,
                                                          const char*, JavaMethodSlot*);

std::string GetJavaExceptionText(JNIEnv* env) {
  ScopedJavaLocalRef<jthrowable> exception(env, env->ExceptionOccurred());
  env->ExceptionDescribe();
  env->ExceptionClear();
  // ExceptionOccurred gives null when nothing was pending.
  if (exception.is_null()) return "";

  ScopedJavaLocalRef<jclass> clazz(env, env->GetObjectClass(exception.obj()));
  // Looked up on the exception's own class each time, not cached.
  jmethodID to_string = env->GetMethodID(clazz.obj(), "toString", "()Ljava/lang/String;");
  ScopedJavaLocalRef<jstring> text(
      env, to_string ? static_cast<jstring>(env->CallObjectMethod(exception.obj(), to_string))
                     : nullptr);
  if (env->ExceptionCheck()) {
    // toString() itself threw: nothing more to learn, and nothing may stay pending.
    env->ExceptionClear();
    text.Reset();
  }
  if (text.is_null()) {
    RTC_LOG(LS_INFO) << "vexo jni error: null";
    return "";
  }
  const char* chars = env->GetStringUTFChars(text.obj(), nullptr);
  // GetStringUTFChars can return null, for example when allocation fails; that case gives an empty
  // string.
  std::string result = chars ? chars : "";
  if (chars) env->ReleaseStringUTFChars(text.obj(), chars);
  text.Reset();
  RTC_LOG(LS_INFO) << "vexo jni error:" << result;
  return result;
}

JniCallScope::~JniCallScope() {
  if (env && env->ExceptionCheck()) {
    const std::string text = GetJavaExceptionText(env);
    JNI_FATAL_CHECK_FAILED("!env->ExceptionCheck()") << text;
  }
  // Clearing the marker lets a crash dump tell a finished scope from a live one.
  marker = 0;
}

void ThrowNullPointerException(JNIEnv* env, const std::string& message) {
  jclass npe = env->FindClass("java/lang/NullPointerException");
  if (npe == nullptr) return;  // FindClass left its own error pending
  env->ThrowNew(npe, message.c_str());
  // The class's local reference is freed only after ThrowNew, which needs it.
  env->DeleteLocalRef(npe);
}

}  // namespace vrtc
