// Natives of com.norvane.vexo.jnitest.VideoProbe: drive the video bridge's
// frame conversions from the JVM tests, in the same library as the Java
// buffer classes' own exported natives.
#include <jni.h>
#include <stdint.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>

#include "api/video/i420_buffer.h"
#include "rtc_base/ref_counted_object.h"
#include "jni/java_types.h"
#include "jni/jvm.h"
#include "jni/scoped_java_ref.h"
#include "jni/video/codec_values.h"
#include "jni/video/video_frame.h"

namespace {

using vrtc::JavaParamRef;

// Set when the buffer last handed to Java by nativeI420Frame is destroyed.
std::atomic<bool> g_watched_buffer_destroyed{true};

// An I420 buffer that reports its destruction.
class WatchedI420Buffer : public vrtc::I420BufferInterface {
 public:
  explicit WatchedI420Buffer(rtc::scoped_refptr<vrtc::I420Buffer> planes)
      : planes_(std::move(planes)) {
    g_watched_buffer_destroyed = false;
  }
  int width() const override { return planes_->width(); }
  int height() const override { return planes_->height(); }
  const uint8_t* DataY() const override { return planes_->DataY(); }
  const uint8_t* DataU() const override { return planes_->DataU(); }
  const uint8_t* DataV() const override { return planes_->DataV(); }
  int StrideY() const override { return planes_->StrideY(); }
  int StrideU() const override { return planes_->StrideU(); }
  int StrideV() const override { return planes_->StrideV(); }

 protected:
  ~WatchedI420Buffer() override { g_watched_buffer_destroyed = true; }

 private:
  const rtc::scoped_refptr<vrtc::I420Buffer> planes_;
};

jstring ToJava(JNIEnv* env, const std::string& text) {
  return vrtc::NativeToJavaString(env, text).Release();
}

std::string Describe(const vrtc::VideoFrame& frame) {
  std::ostringstream out;
  const auto& buffer = frame.video_frame_buffer();
  out << (buffer->type() == vrtc::VideoFrameBuffer::Type::kNative ? "native" : "i420") << " "
      << buffer->width() << "x" << buffer->height() << " us=" << frame.timestamp_us()
      << " ntp=" << frame.ntp_time_ms() << " rtp=" << frame.timestamp()
      << " rotation=" << static_cast<int>(frame.rotation());
  return out.str();
}

// Sum of every sample of the I420 view, weighted by position, so a wrong
// plane or stride changes it.
uint64_t Checksum(const vrtc::I420BufferInterface& i420) {
  uint64_t sum = 0;
  for (int row = 0; row < i420.height(); ++row)
    for (int col = 0; col < i420.width(); ++col)
      sum = sum * 31 + i420.DataY()[row * i420.StrideY() + col];
  for (int row = 0; row < i420.ChromaHeight(); ++row)
    for (int col = 0; col < i420.ChromaWidth(); ++col)
      sum = sum * 31 + i420.DataU()[row * i420.StrideU() + col] * 3 +
            i420.DataV()[row * i420.StrideV() + col];
  return sum;
}

}  // namespace

#define VIDEO_PROBE(result, name) \
  extern "C" JNIEXPORT result JNICALL Java_com_norvane_vexo_jnitest_VideoProbe_##name

// The Java frame as native code sees it; the native frame dies on return.
VIDEO_PROBE(jstring, describeJavaFrame)(JNIEnv* env, jclass, jobject j_frame, jint rtp) {
  return ToJava(env, Describe(vrtc::jni::JavaToNativeFrame(
                         env, JavaParamRef<jobject>(env, j_frame), static_cast<uint32_t>(rtp))));
}

// Java -> native -> Java.
VIDEO_PROBE(jobject, roundTrip)(JNIEnv* env, jclass, jobject j_frame, jint rtp) {
  const vrtc::VideoFrame frame = vrtc::jni::JavaToNativeFrame(
      env, JavaParamRef<jobject>(env, j_frame), static_cast<uint32_t>(rtp));
  return vrtc::jni::NativeToJavaVideoFrame(env, frame).Release();
}

// A native I420 frame of w × h whose samples are (row * 3 + col) & 0xFF in
// Y, + 50 in U and + 100 in V, as a Java frame.
VIDEO_PROBE(jobject, nativeI420Frame)(JNIEnv* env, jclass, jint width, jint height,
                                      jint rotation, jlong timestamp_us, jint rtp) {
  rtc::scoped_refptr<vrtc::I420Buffer> buffer = vrtc::I420Buffer::Create(width, height);
  for (int row = 0; row < height; ++row)
    for (int col = 0; col < width; ++col)
      buffer->MutableDataY()[row * buffer->StrideY() + col] = static_cast<uint8_t>(row * 3 + col);
  for (int row = 0; row < buffer->ChromaHeight(); ++row)
    for (int col = 0; col < buffer->ChromaWidth(); ++col) {
      buffer->MutableDataU()[row * buffer->StrideU() + col] = static_cast<uint8_t>(row * 3 + col + 50);
      buffer->MutableDataV()[row * buffer->StrideV() + col] = static_cast<uint8_t>(row * 3 + col + 100);
    }
  const vrtc::VideoFrame frame = vrtc::VideoFrame::Builder()
                                     .set_video_frame_buffer(
                                         rtc::make_ref_counted<WatchedI420Buffer>(buffer))
                                     .set_rotation(static_cast<vrtc::VideoRotation>(rotation))
                                     .set_timestamp_us(timestamp_us)
                                     .set_timestamp_rtp(static_cast<uint32_t>(rtp))
                                     .Build();
  return vrtc::jni::NativeToJavaVideoFrame(env, frame).Release();
}

// True once the last buffer handed out by nativeI420Frame is gone.
VIDEO_PROBE(jboolean, watchedBufferDestroyed)(JNIEnv*, jclass) {
  return g_watched_buffer_destroyed.load();
}

// Converts the Java frame to I420 through Java's toI420() and returns the
// planes' checksum as text; the wrappers die on a native thread of our own,
// which must attach itself to give the Java counts back.
VIDEO_PROBE(jstring, toI420ReleasedOnNativeThread)(JNIEnv* env, jclass, jobject j_frame) {
  vrtc::VideoFrame frame =
      vrtc::jni::JavaToNativeFrame(env, JavaParamRef<jobject>(env, j_frame), 0);
  rtc::scoped_refptr<vrtc::I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
  const std::string text = std::to_string(Checksum(*i420)) + " " + std::to_string(i420->width()) +
                           "x" + std::to_string(i420->height());
  std::thread releaser([frame = std::move(frame), i420 = std::move(i420)]() mutable {
    i420 = nullptr;
    frame = vrtc::VideoFrame::Builder().set_video_frame_buffer(vrtc::I420Buffer::Create(2, 2)).Build();
  });
  releaser.join();
  return ToJava(env, text);
}

// The checksum of an I420 Java buffer's planes, read directly.
VIDEO_PROBE(jstring, checksumOfJavaI420)(JNIEnv* env, jclass, jobject j_buffer) {
  rtc::scoped_refptr<vrtc::jni::AndroidVideoBuffer> buffer =
      vrtc::jni::AndroidVideoBuffer::Create(env, JavaParamRef<jobject>(env, j_buffer));
  rtc::scoped_refptr<vrtc::I420BufferInterface> i420 = buffer->ToI420();
  return ToJava(env, std::to_string(Checksum(*i420)) + " " + std::to_string(i420->width()) + "x" +
                         std::to_string(i420->height()));
}

// What native code gets of the Java buffer's pixels: "checksum WxH", or
// "dropped" when its to-I420 view is refused.
VIDEO_PROBE(jstring, i420OrDropped)(JNIEnv* env, jclass, jobject j_buffer) {
  rtc::scoped_refptr<vrtc::jni::AndroidVideoBuffer> buffer =
      vrtc::jni::AndroidVideoBuffer::Create(env, JavaParamRef<jobject>(env, j_buffer));
  rtc::scoped_refptr<vrtc::I420BufferInterface> i420 = buffer->ToI420();
  if (!i420) return ToJava(env, "dropped");
  return ToJava(env, std::to_string(Checksum(*i420)) + " " + std::to_string(i420->width()) + "x" +
                         std::to_string(i420->height()));
}

// ---- codec values ------------------------------------------------------------

// The codec description through native and back.
VIDEO_PROBE(jobject, codecInfoRoundTrip)(JNIEnv* env, jclass, jobject j_info) {
  const vrtc::SdpVideoFormat format =
      vrtc::jni::VideoCodecInfoToSdpVideoFormat(env, JavaParamRef<jobject>(env, j_info));
  return vrtc::jni::SdpVideoFormatToVideoCodecInfo(env, format).Release();
}

VIDEO_PROBE(jint, codecStatusNumber)(JNIEnv* env, jclass, jobject j_status) {
  return vrtc::jni::JavaToNativeVideoCodecStatus(env, JavaParamRef<jobject>(env, j_status));
}

VIDEO_PROBE(jobjectArray, frameTypes)(JNIEnv* env, jclass) {
  return vrtc::jni::NativeToJavaFrameTypeArray(
             env, {vrtc::VideoFrameType::kVideoFrameKey, vrtc::VideoFrameType::kEmptyFrame,
                   vrtc::VideoFrameType::kVideoFrameDelta})
      .Release();
}

// The native image held between calls, as an encoder's output would be.
vrtc::EncodedImage g_held_image;

// Takes the Java image into g_held_image and describes it.
VIDEO_PROBE(jstring, holdJavaImage)(JNIEnv* env, jclass, jobject j_image) {
  g_held_image = vrtc::jni::JavaToNativeEncodedImage(env, JavaParamRef<jobject>(env, j_image));
  std::ostringstream out;
  out << "size=" << g_held_image.size() << " " << g_held_image._encodedWidth << "x"
      << g_held_image._encodedHeight << " qp=" << g_held_image.qp_
      << " type=" << static_cast<int>(g_held_image._frameType)
      << " rotation=" << static_cast<int>(g_held_image.rotation_)
      << " complete=" << g_held_image._completeFrame
      << " spatial=" << g_held_image.SpatialIndex().value_or(-99) << " bytes=";
  for (size_t i = 0; i < g_held_image.size(); ++i) out << static_cast<int>(g_held_image.data()[i]) << ",";
  return ToJava(env, out.str());
}

// The held image's bytes now, then the image is dropped on a native thread.
VIDEO_PROBE(jstring, dropHeldImageOnNativeThread)(JNIEnv* env, jclass) {
  std::ostringstream out;
  for (size_t i = 0; i < g_held_image.size(); ++i) out << static_cast<int>(g_held_image.data()[i]) << ",";
  std::thread dropper([] { g_held_image = vrtc::EncodedImage(); });
  dropper.join();
  return ToJava(env, out.str());
}

// A native image of 3 bytes with `qp` to Java.
VIDEO_PROBE(jobject, nativeImageToJava)(JNIEnv* env, jclass, jint qp) {
  static const uint8_t kBytes[] = {7, 8, 9};
  g_held_image = vrtc::EncodedImage();
  g_held_image.SetEncodedData(vrtc::EncodedImageBuffer::Create(kBytes, sizeof(kBytes)));
  g_held_image._encodedWidth = 320;
  g_held_image._encodedHeight = 180;
  g_held_image.capture_time_ms_ = 42;
  g_held_image._frameType = vrtc::VideoFrameType::kVideoFrameKey;
  g_held_image.rotation_ = vrtc::kVideoRotation_90;
  g_held_image._completeFrame = true;
  g_held_image.qp_ = qp;
  return vrtc::jni::NativeToJavaEncodedImage(env, g_held_image).Release();
}
