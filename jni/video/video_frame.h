// Video frames across the Java boundary: the native buffer that wraps a Java
// VideoFrame.Buffer without copying it, and the conversions between
// vrtc::VideoFrame and com.norvane.vexo.core.VideoFrame both ways.
//
//   // A captured or decoded Java frame entering native code:
//   vrtc::VideoFrame frame = vrtc::jni::JavaToNativeFrame(env, j_frame, rtp_timestamp);
//
//   // A native frame going to a Java encoder or renderer:
//   ScopedJavaLocalRef<jobject> j_frame = vrtc::jni::NativeToJavaVideoFrame(env, frame);
//   ...
//   vrtc::jni::ReleaseJavaVideoFrame(env, j_frame);
//
// Every wrapper holds exactly one Java reference count on the buffer it
// wraps and gives it back with release() when the last native reference
// goes, on whatever thread that is (the thread is attached to the VM first).
#ifndef JNI_VIDEO_VIDEO_FRAME_H_
#define JNI_VIDEO_VIDEO_FRAME_H_

#include <jni.h>
#include <stdint.h>

#include "api/scoped_refptr.h"
#include "api/video/video_frame.h"
#include "api/video/video_frame_buffer.h"
#include "jni/scoped_java_ref.h"

namespace vrtc {
namespace jni {

// A Java VideoFrame.Buffer (texture, NV12, I420, ...) seen as a native
// buffer. Pixels stay in Java until ToI420() asks Java's toI420() for them.
class AndroidVideoBuffer : public VideoFrameBuffer {
 public:
  // Wraps `j_video_frame_buffer`, taking a new Java reference (retain()).
  static rtc::scoped_refptr<AndroidVideoBuffer> Create(JNIEnv* env,
                                                       const JavaRef<jobject>& j_video_frame_buffer);
  // Wraps it, taking over the reference count the caller already holds.
  static rtc::scoped_refptr<AndroidVideoBuffer> Adopt(JNIEnv* env,
                                                      const JavaRef<jobject>& j_video_frame_buffer);

  const ScopedJavaGlobalRef<jobject>& video_frame_buffer() const { return j_video_frame_buffer_; }

  Type type() const override { return Type::kNative; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  // Null, with a warning, when Java's toI420() gives no buffer or planes that
  // are not direct buffers holding the rows of width() x height(): the
  // caller drops the frame.
  rtc::scoped_refptr<I420BufferInterface> ToI420() override;

 protected:
  AndroidVideoBuffer(JNIEnv* env, const JavaRef<jobject>& j_video_frame_buffer);
  ~AndroidVideoBuffer() override;

 private:
  const int width_;
  const int height_;
  const ScopedJavaGlobalRef<jobject> j_video_frame_buffer_;
};

// The Java frame's buffer (retained), its rotation and its time: the
// timestamp in whole milliseconds (as µs), the NTP time from getTimestamp()
// and `timestamp_rtp`.
VideoFrame JavaToNativeFrame(JNIEnv* env, const JavaRef<jobject>& j_video_frame,
                             uint32_t timestamp_rtp);

// A new Java VideoFrame for `frame`. A buffer wrapping a Java buffer goes
// back as that Java buffer (one more retain()); any other buffer as a
// WrappedNativeI420Buffer over its I420 planes holding one native reference.
// The RTP timestamp travels in setTimetamp().
ScopedJavaLocalRef<jobject> NativeToJavaVideoFrame(JNIEnv* env, const VideoFrame& frame);

void ReleaseJavaVideoFrame(JNIEnv* env, const JavaRef<jobject>& j_video_frame);

// A Java WrappedNativeI420Buffer reading `buffer`'s planes in place; it
// holds one reference on `buffer` until Java releases it.
ScopedJavaLocalRef<jobject> NativeToJavaI420Buffer(
    JNIEnv* env, const rtc::scoped_refptr<I420BufferInterface>& buffer);

int64_t GetJavaVideoFrameTimestampNs(JNIEnv* env, const JavaRef<jobject>& j_video_frame);

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_VIDEO_VIDEO_FRAME_H_
