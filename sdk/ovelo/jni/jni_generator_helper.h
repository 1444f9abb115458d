// What the audio engine library's native calls of Java methods go through:
// the class, found once through the application's class loader and kept as a
// global reference in a slot private to the call site's file; the method id,
// looked up once; and a check after the call that stops the process when the
// Java method threw (the exception is described and cleared first, and no
// exception text is composed).
//
//   static vrtc::ovelo::JavaClassSlot g_record_class(nullptr);
//   jclass clazz = vrtc::ovelo::LazyGetClass(env, "org/vrtc/audio/VrtcAudioRecord",
//                                            &g_record_class);
//   static vrtc::ovelo::JavaMethodSlot id(nullptr);
//   jint frames = vrtc::ovelo::CallInstanceMethod<jint>(
//       env, clazz, j_record, "initRecording", "(II)I", &id, rate, channels);
#ifndef SDK_OVELO_JNI_JNI_GENERATOR_HELPER_H_
#define SDK_OVELO_JNI_JNI_GENERATOR_HELPER_H_

#include <jni.h>

#include <atomic>
#include <type_traits>

#include "jni/scoped_java_ref.h"
#include "rtc_base/checks.h"

// A failed check whose printed condition is `condition_text`, for checks
// whose condition no longer holds when the report is written (the exception
// was cleared first).
#define OVELO_JNI_CHECK_FAILED(condition_text)                                              \
  ::rtc::ovelo::check_internal::FatalCall(__FILE__, __LINE__, condition_text, false) &     \
      ::rtc::ovelo::log_internal::LogStreamer<>()

namespace vrtc {
namespace ovelo {

using JavaClassSlot = std::atomic<jclass>;
using JavaMethodSlot = std::atomic<jmethodID>;

// The global class reference in `slot`, resolved through GetClass on first
// use ("!clazz.is_null()" is fatal). Racing threads keep one reference.
jclass LazyGetClass(JNIEnv* env, const char* class_path, JavaClassSlot* slot);

enum class MethodKind { kStatic, kInstance };

// The method id in `slot`, looked up on first use; a failed lookup is fatal
// ("error during GetMethodID: <name>, <signature>").
template <MethodKind kind>
jmethodID LazyGetMethodId(JNIEnv* env, jclass clazz, const char* method_name,
                          const char* signature, JavaMethodSlot* slot);

// Stops the process when a Java exception is pending: the exception is
// described and cleared, then the check "!env->ExceptionCheck()" fails.
void CheckNoPendingJavaException(JNIEnv* env);

namespace jni_internal {

template <typename R>
using LocalResult = std::conditional_t<std::is_convertible<R, jobject>::value,
                                       ScopedJavaLocalRef<R>, R>;

template <typename R, typename... Args>
LocalResult<R> Invoke(JNIEnv* env, jclass clazz, jobject receiver, jmethodID id, Args... args) {
  if constexpr (std::is_void<R>::value) {
    receiver ? env->CallVoidMethod(receiver, id, args...)
             : env->CallStaticVoidMethod(clazz, id, args...);
    CheckNoPendingJavaException(env);
  } else if constexpr (std::is_same<R, jboolean>::value) {
    const jboolean result = receiver ? env->CallBooleanMethod(receiver, id, args...)
                                     : env->CallStaticBooleanMethod(clazz, id, args...);
    CheckNoPendingJavaException(env);
    return result;
  } else if constexpr (std::is_same<R, jint>::value) {
    const jint result = receiver ? env->CallIntMethod(receiver, id, args...)
                                 : env->CallStaticIntMethod(clazz, id, args...);
    CheckNoPendingJavaException(env);
    return result;
  } else if constexpr (std::is_same<R, jlong>::value) {
    const jlong result = receiver ? env->CallLongMethod(receiver, id, args...)
                                  : env->CallStaticLongMethod(clazz, id, args...);
    CheckNoPendingJavaException(env);
    return result;
  } else {
    static_assert(std::is_convertible<R, jobject>::value, "unsupported result type");
    jobject result = receiver ? env->CallObjectMethod(receiver, id, args...)
                              : env->CallStaticObjectMethod(clazz, id, args...);
    CheckNoPendingJavaException(env);
    return ScopedJavaLocalRef<R>(env, static_cast<R>(result));
  }
}

}  // namespace jni_internal

template <typename R, typename... Args>
jni_internal::LocalResult<R> CallStaticMethod(JNIEnv* env, jclass clazz, const char* name,
                                              const char* signature, JavaMethodSlot* slot,
                                              Args... args) {
  jmethodID id = LazyGetMethodId<MethodKind::kStatic>(env, clazz, name, signature, slot);
  return jni_internal::Invoke<R>(env, clazz, nullptr, id, args...);
}

// `receiver` is never null.
template <typename R, typename... Args>
jni_internal::LocalResult<R> CallInstanceMethod(JNIEnv* env, jclass clazz, jobject receiver,
                                                const char* name, const char* signature,
                                                JavaMethodSlot* slot, Args... args) {
  jmethodID id = LazyGetMethodId<MethodKind::kInstance>(env, clazz, name, signature, slot);
  return jni_internal::Invoke<R>(env, clazz, receiver, id, args...);
}

template <typename R, typename... Args>
ScopedJavaLocalRef<R> NewJavaObject(JNIEnv* env, jclass clazz, const char* signature,
                                    JavaMethodSlot* slot, Args... args) {
  jmethodID id = LazyGetMethodId<MethodKind::kInstance>(env, clazz, "<init>", signature, slot);
  jobject object = env->NewObject(clazz, id, args...);
  CheckNoPendingJavaException(env);
  return ScopedJavaLocalRef<R>(env, static_cast<R>(object));
}

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_JNI_JNI_GENERATOR_HELPER_H_
