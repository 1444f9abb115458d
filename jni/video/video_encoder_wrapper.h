// An encoder written in Java (a MediaCodec encoder or any other implementation
// of com.norvane.vexo.core.VideoEncoder) as a native vrtc::VideoEncoder.
// Init describes every simulcast layer to Java, frames and rates go to Java as
// they come, and Java hands each encoded frame back through
// VideoEncoderWrapper.nativeOnEncodedFrame, which adds what the packetizer
// needs (NAL-unit fragments, the QP read from the bitstream when Java has
// none, VP8/VP9 payload facts) and passes it to the encode-complete callback.
//
//   std::unique_ptr<vrtc::VideoEncoder> encoder =
//       std::make_unique<vrtc::jni::VideoEncoderWrapper>(env, j_encoder);
//   encoder->RegisterEncodeCompleteCallback(&callback);
//   encoder->InitEncode(&codec, vrtc::VideoEncoder::Settings(caps, /*cores=*/2, 1200));
//   encoder->SetRates(vrtc::VideoEncoder::RateControlParameters(allocation, 30.0));
//   encoder->Encode(frame, &frame_types);
//
// Init, encode, set rates and release come from the stream's encoder queue;
// encoded frames come from the Java encoder's output thread. What both sides
// share (the codec settings, the per-layer parsers, the VP9 group-of-frames
// position) is guarded by one mutex that is never held across a Java call.
// OnActiveSimulcastUpdate and isSupportVQC only ask Java, from any thread.
#ifndef JNI_VIDEO_VIDEO_ENCODER_WRAPPER_H_
#define JNI_VIDEO_VIDEO_ENCODER_WRAPPER_H_

#include <jni.h>
#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <vector>

#include "absl/types/optional.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder.h"
#include "jni/scoped_java_ref.h"
#include "jni/video/encoded_frame_parsing.h"
#include "modules/video_coding/codecs/vp9/include/vp9_globals.h"

namespace vrtc {
namespace jni {

class VideoEncoderWrapper : public VideoEncoder {
 public:
  // Reads the Java encoder's resolution bitrate limits once, here.
  VideoEncoderWrapper(JNIEnv* env, const JavaRef<jobject>& j_encoder);
  ~VideoEncoderWrapper() override;

  int InitEncode(const VideoCodec* codec_settings, const Settings& settings) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) override;
  void SetRates(const RateControlParameters& parameters) override;
  void OnActiveSimulcastUpdate(const std::vector<bool>& active_streams) override;
  EncoderInfo GetEncoderInfo() const override;
  bool isSupportVQC() override;

  // What Java's callback hands the entry below to name this wrapper.
  jlong java_handle() const { return static_cast<jlong>(live_id_); }

  // The native entry for one encoded Java image, on Java's output thread:
  // images for a wrapper that no longer exists are dropped with a warning.
  static void OnEncodedFrameIfAlive(JNIEnv* env, jlong j_wrapper, const JavaRef<jobject>& j_image);

 private:
  void OnEncodedFrame(JNIEnv* env, const JavaRef<jobject>& j_image);

  int32_t InitEncodeInternal(JNIEnv* env);
  ScopedJavaLocalRef<jobject> NewJavaSettings(JNIEnv* env, const VideoCodec& codec, int layers,
                                              bool automatic_resize);
  ScalingSettings GetScalingSettingsInternal(JNIEnv* env, VideoCodecType codec_type) const;
  // A negative Java status asks for software fallback, or for one reset.
  int32_t HandleReturnCode(JNIEnv* env, const JavaRef<jobject>& j_status, const char* method);

  const ScopedJavaGlobalRef<jobject> j_encoder_;
  // What Java's callback names this wrapper by (the registry of live
  // wrappers; an address could be a later wrapper's).
  int64_t live_id_ = 0;
  const ScopedJavaGlobalRef<jclass> int_array_class_;
  bool initialized_ = false;
  EncodedImageCallback* callback_ = nullptr;
  int32_t number_of_cores_ = 0;
  absl::optional<Capabilities> capabilities_;

  // Written on the encoder queue at init, read on Java's output thread.
  mutable std::mutex lock_;
  VideoCodec codec_settings_{};
  EncoderInfo encoder_info_;
  EncodedFrameQpParser qp_parser_;
  GofInfoVP9 gof_;
  size_t gof_idx_ = 0;
};

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_VIDEO_VIDEO_ENCODER_WRAPPER_H_
