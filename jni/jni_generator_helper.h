// What every native call of a Java method goes through: the class, looked up
// once through the application's class loader and kept as a global
// reference; the method id, looked up once; and a call scope whose end stops
// the process when the Java method threw.
//
// The per-class glue in jni/generated/ follows one pattern:
//
//   jclass clazz = vrtc::LazyGetClass(env, kClassPath_com_norvane_vexo_core_JniHelper,
//                                     &g_com_norvane_vexo_core_JniHelper_clazz);
//   static std::atomic<jmethodID> id(nullptr);
//   return vrtc::CallStaticMethod<jobject>(env, clazz, "getStringClass",
//                                          "()Ljava/lang/Object;", &id);
//
// Every lookup failure and every Java exception escaping a call is a fatal
// check; the exception's text is logged after "vexo jni error:" and made part
// of the fatal message, and the exception is cleared first so no further JNI
// call runs with it pending.
#ifndef JNI_JNI_GENERATOR_HELPER_H_
#define JNI_JNI_GENERATOR_HELPER_H_

#include <jni.h>
#include <stdint.h>

#include <atomic>
#include <string>
#include <type_traits>

#include "jni/scoped_java_ref.h"
#include "rtc_base/checks.h"

// A failed check whose printed condition is `condition_text`; stream the
// message after it. For checks whose condition is no longer true when the
// report is written (the exception was cleared first).
#define JNI_FATAL_CHECK_FAILED(condition_text)                                       \
  ::rtc::check_internal::FatalCall(__FILE__, __LINE__, condition_text, false) &     \
      ::rtc::log_internal::LogStreamer<>()

namespace vrtc {

// Class slot of one bound Java class: a global reference once resolved.
using JavaClassSlot = std::atomic<jclass>;
using JavaMethodSlot = std::atomic<jmethodID>;

// The global class reference in `slot`, resolving it through vrtc::GetClass
// on first use. Two threads racing keep exactly one global reference.
jclass LazyGetClass(JNIEnv* env, const char* class_path, JavaClassSlot* slot);

enum class MethodKind { kStatic, kInstance };

// The method id in `slot`, looked up on first use. Never null.
template <MethodKind kind>
jmethodID LazyGetMethodId(JNIEnv* env, jclass clazz, const char* method_name,
                          const char* signature, JavaMethodSlot* slot);

// The pending exception's toString(), logged after "vexo jni error:"; the
// exception is described and cleared. "" when nothing is pending.
std::string GetJavaExceptionText(JNIEnv* env);

// Leaves a java.lang.NullPointerException with `message` pending: what Java
// raises for a call on null. A native that returns to Java with it pending
// throws it there.
void ThrowNullPointerException(JNIEnv* env, const std::string& message);

// Five words on the stack around one Java call, so a crash dump shows which
// call was running.
struct JniCallScope {
  static constexpr uint64_t kMarker = 0xbdbdef1bebcade1bULL;

  // Stops the process when the call left an exception pending (its text is
  // the message); otherwise clears the marker.
  ~JniCallScope();

  uint64_t marker = 0;
  uintptr_t stack_pointer = 0;
  uintptr_t return_address = 0;
  JNIEnv* env = nullptr;
  jmethodID method_id = nullptr;
};

// Opens a checked call scope; its end is the exception check above.
class JniJavaCallContextChecked {
 public:
  template <MethodKind kind>
  void Init(JNIEnv* env, jclass clazz, const char* method_name, const char* signature,
            JavaMethodSlot* slot) {
    scope_.marker = JniCallScope::kMarker;
    scope_.stack_pointer = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    scope_.return_address = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    scope_.env = env;
    scope_.method_id = LazyGetMethodId<kind>(env, clazz, method_name, signature, slot);
  }
  void InitInstance(JNIEnv* env, jclass clazz, const char* method_name,
                    const char* signature, JavaMethodSlot* slot) {
    Init<MethodKind::kInstance>(env, clazz, method_name, signature, slot);
  }
  void InitStatic(JNIEnv* env, jclass clazz, const char* method_name, const char* signature,
                  JavaMethodSlot* slot) {
    Init<MethodKind::kStatic>(env, clazz, method_name, signature, slot);
  }
  jmethodID method_id() const { return scope_.method_id; }
  const JniCallScope& scope() const { return scope_; }

 private:
  JniCallScope scope_;
};

// The same record without the end check, for callers that test for an
// exception themselves right after the call.
class JniJavaCallContextUnchecked {
 public:
  void InitInstance(JNIEnv* env, jclass clazz, const char* method_name,
                    const char* signature, JavaMethodSlot* slot) {
    marker_ = JniCallScope::kMarker;
    method_id_ = LazyGetMethodId<MethodKind::kInstance>(env, clazz, method_name, signature,
                                                        slot);
  }
  ~JniJavaCallContextUnchecked() { marker_ = 0; }
  jmethodID method_id() const { return method_id_; }

 private:
  volatile uint64_t marker_ = 0;
  jmethodID method_id_ = nullptr;
};

namespace jni_internal {

template <typename R>
using LocalResult = std::conditional_t<std::is_convertible<R, jobject>::value,
                                       ScopedJavaLocalRef<R>, R>;

template <typename R, typename... Args>
LocalResult<R> Invoke(JNIEnv* env, jclass clazz, jobject receiver, jmethodID id,
                      Args... args) {
  // `receiver` null means a static call (the callers below decide which).
  if constexpr (std::is_void<R>::value) {
    receiver ? env->CallVoidMethod(receiver, id, args...)
             : env->CallStaticVoidMethod(clazz, id, args...);
  } else if constexpr (std::is_same<R, jboolean>::value) {
    return receiver ? env->CallBooleanMethod(receiver, id, args...)
                    : env->CallStaticBooleanMethod(clazz, id, args...);
  } else if constexpr (std::is_same<R, jint>::value) {
    return receiver ? env->CallIntMethod(receiver, id, args...)
                    : env->CallStaticIntMethod(clazz, id, args...);
  } else if constexpr (std::is_same<R, jlong>::value) {
    return receiver ? env->CallLongMethod(receiver, id, args...)
                    : env->CallStaticLongMethod(clazz, id, args...);
  } else if constexpr (std::is_same<R, jdouble>::value) {
    return receiver ? env->CallDoubleMethod(receiver, id, args...)
                    : env->CallStaticDoubleMethod(clazz, id, args...);
  } else {
    static_assert(std::is_convertible<R, jobject>::value, "unsupported result type");
    jobject result = receiver ? env->CallObjectMethod(receiver, id, args...)
                              : env->CallStaticObjectMethod(clazz, id, args...);
    return ScopedJavaLocalRef<R>(env, static_cast<R>(result));
  }
}

}  // namespace jni_internal

// A generated call of a static Java method: object results come back held.
template <typename R, typename... Args>
jni_internal::LocalResult<R> CallStaticMethod(JNIEnv* env, jclass clazz, const char* name,
                                              const char* signature, JavaMethodSlot* slot,
                                              Args... args) {
  JniJavaCallContextChecked call;
  call.InitStatic(env, clazz, name, signature, slot);
  return jni_internal::Invoke<R>(env, clazz, nullptr, call.method_id(), args...);
}

// A generated call of an instance method on `receiver`. A null receiver
// runs nothing: it raises a NullPointerException, which ends the process at
// the call scope's end like any exception a Java method throws.
template <typename R, typename... Args>
jni_internal::LocalResult<R> CallInstanceMethod(JNIEnv* env, jclass clazz, jobject receiver,
                                                const char* name, const char* signature,
                                                JavaMethodSlot* slot, Args... args) {
  JniJavaCallContextChecked call;
  call.InitInstance(env, clazz, name, signature, slot);
  if (receiver == nullptr) {
    ThrowNullPointerException(env, std::string("Java method ") + name + " called on null");
    return jni_internal::LocalResult<R>();
  }
  return jni_internal::Invoke<R>(env, clazz, receiver, call.method_id(), args...);
}

// A generated constructor call ("<init>").
template <typename R, typename... Args>
ScopedJavaLocalRef<R> NewJavaObject(JNIEnv* env, jclass clazz, const char* signature,
                                    JavaMethodSlot* slot, Args... args) {
  JniJavaCallContextChecked call;
  call.InitInstance(env, clazz, "<init>", signature, slot);
  return ScopedJavaLocalRef<R>(env,
                               static_cast<R>(env->NewObject(clazz, call.method_id(), args...)));
}

}  // namespace vrtc

#endif  // JNI_JNI_GENERATOR_HELPER_H_
