// Calls of the Java MediaCodec classes that may leave an exception pending
// for the native side, and the exception test that clears it.
//
//   jboolean ok = vrtc::jni::mediacodec_internal::CallTolerant<jboolean>(
//       env, clazz, j_encoder, "setRates", "(II)Z", &slot, kbps, fps);
//   if (vrtc::jni::mediacodec_internal::CheckException(env) || !ok) ...
//
// Strict calls use CallInstanceMethod/CallStaticMethod of
// jni/jni_generator_helper.h, where a pending exception is fatal.
#ifndef JNI_MEDIACODEC_INTERNAL_JAVA_CALLS_H_
#define JNI_MEDIACODEC_INTERNAL_JAVA_CALLS_H_

#include <jni.h>

#include "jni/jni_generator_helper.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace jni {
namespace mediacodec_internal {

// An instance call whose exception stays pending for the caller to test.
template <typename R, typename... Args>
vrtc::jni_internal::LocalResult<R> CallTolerant(JNIEnv* env, jclass clazz, jobject receiver,
                                                const char* name, const char* signature,
                                                JavaMethodSlot* slot, Args... args) {
  JniJavaCallContextUnchecked call;
  call.InitInstance(env, clazz, name, signature, slot);
  return vrtc::jni_internal::Invoke<R>(env, clazz, receiver, call.method_id(), args...);
}

// True when a Java exception was pending: it is logged, described and cleared.
inline bool CheckException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  RTC_LOG_TAG(LS_ERROR, "MediaCodecVideo") << "Java JNI exception.";
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

}  // namespace mediacodec_internal
}  // namespace jni
}  // namespace vrtc

#endif  // JNI_MEDIACODEC_INTERNAL_JAVA_CALLS_H_
