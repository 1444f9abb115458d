/*
 * Copies a Java VideoFrame into a native VideoFrame. The Java buffer is converted with toI420, and
 * its three planes are read through direct ByteBuffers and copied with libyuv into a newly
 * allocated I420Buffer. Rotation and timestamp are then read and the frame is built. Every Java
 * call goes through helpers that look up the class and method anew and stop the process if the
 * getter throws.
 */
#include "jni/sdk/java_video_frame.h"

#include <string.h>

#include "api/video/i420_buffer.h"
#include "jni/scoped_java_ref.h"
#include "libyuv/planar_functions.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace jni {
namespace {

// The frame's getters are the SDK's own and do not throw; one that does is
// a broken build, stopped here rather than run on with the exception pending.
void CheckNoException(JNIEnv* env, const char* method) {
  // ExceptionCheck must come before anything else touches JNI, because most JNI calls are not
  // allowed while an exception is pending.
  if (!env->ExceptionCheck()) return;
  env->ExceptionDescribe();
  env->ExceptionClear();
  RTC_CHECK(false) << "VideoFrame." << method << " threw";
}

jint CallInt(JNIEnv* env, jobject object, const char* name) {
  ScopedJavaLocalRef<jclass> clazz(env, env->GetObjectClass(object));
  // The method ID is looked up on each call, with no caching across frames.
  const jint value = env->CallIntMethod(object, env->GetMethodID(clazz.obj(), name, "()I"));
  CheckNoException(env, name);
  return value;
}

ScopedJavaLocalRef<jobject> CallObject(JNIEnv* env, jobject object, const char* name,
                                       const char* signature) {
  ScopedJavaLocalRef<jclass> clazz(env, env->GetObjectClass(object));
  ScopedJavaLocalRef<jobject> value(
      env, env->CallObjectMethod(object, env->GetMethodID(clazz.obj(), name, signature)));
  CheckNoException(env, name);
  return value;
}

const uint8_t* Plane(JNIEnv* env, jobject i420, const char* name) {
  ScopedJavaLocalRef<jobject> plane = CallObject(env, i420, name, "()Ljava/nio/ByteBuffer;");
  // GetDirectBufferAddress gives the plane's memory without copying, so the plane must be a direct
  // ByteBuffer.
  return static_cast<const uint8_t*>(env->GetDirectBufferAddress(plane.obj()));
}

}  // namespace

VideoFrame JavaFrameToNative(JNIEnv* env, jobject j_video_frame, uint32_t timestamp_rtp) {
  ScopedJavaLocalRef<jobject> buffer =
      CallObject(env, j_video_frame, "getBuffer", "()Lcom/norvane/vexo/core/VideoFrame$Buffer;");
  ScopedJavaLocalRef<jobject> i420 =
      CallObject(env, buffer.obj(), "toI420", "()Lcom/norvane/vexo/core/VideoFrame$I420Buffer;");
  const int width = CallInt(env, i420.obj(), "getWidth");
  const int height = CallInt(env, i420.obj(), "getHeight");
  // The planes are copied into a native buffer of the same size, so the returned frame does not
  // refer to Java memory.
  rtc::scoped_refptr<I420Buffer> copy = I420Buffer::Create(width, height);
  // Source strides come from Java and may exceed the width; the destination uses the new buffer's
  // own strides.
  libyuv::I420Copy(Plane(env, i420.obj(), "getDataY"), CallInt(env, i420.obj(), "getStrideY"),
                   Plane(env, i420.obj(), "getDataU"), CallInt(env, i420.obj(), "getStrideU"),
                   Plane(env, i420.obj(), "getDataV"), CallInt(env, i420.obj(), "getStrideV"),
                   copy->MutableDataY(), copy->StrideY(), copy->MutableDataU(),
                   copy->StrideU(), copy->MutableDataV(), copy->StrideV(), width, height);
  // Any rotation other than 90, 180 or 270 becomes kVideoRotation_0 below; for example, 45 gives
  // 0.
  const jint rotation = CallInt(env, j_video_frame, "getRotation");
  ScopedJavaLocalRef<jclass> frame_class(env, env->GetObjectClass(j_video_frame));
  // The nanosecond value is divided into microseconds with truncation, so 1,999 ns gives 1 us.
  const jlong timestamp_ns = env->CallLongMethod(
      j_video_frame, env->GetMethodID(frame_class.obj(), "getTimestamp", "()J"));
  CheckNoException(env, "getTimestamp");
  return VideoFrame::Builder()
      .set_video_frame_buffer(copy)
      .set_timestamp_rtp(timestamp_rtp)
      .set_timestamp_us(timestamp_ns / 1000)
      .set_rotation(rotation == 90 || rotation == 180 || rotation == 270
                        ? static_cast<VideoRotation>(rotation)
                        : kVideoRotation_0)
      .Build();
}

}  // namespace jni
}  // namespace vrtc
