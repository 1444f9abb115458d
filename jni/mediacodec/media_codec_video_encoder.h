// The hardware video encoder: a vrtc::VideoEncoder whose coding is done by
// the platform codec behind the SDK's Java class
// com.norvane.vexo.core.MediaCodecVideoEncoder. The native side keeps the
// timing and statistics, turns the codec's output buffers into encoded
// images, and decides when to reset the codec or ask its caller for a
// software encoder (VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE).
//
//   // Java: long encoder = MediaCodecVideoEncoder.nativeCreateEncoder(info, hasEglContext);
//   auto* encoder = reinterpret_cast<vrtc::VideoEncoder*>(encoder_address);
//   encoder->RegisterEncodeCompleteCallback(&sink);
//   encoder->InitEncode(&codec_settings, settings);   // on the encoder queue
//   encoder->Encode(frame, &frame_types);              // output polled on that queue
//   encoder->Release();
//   delete encoder;
//
// Every operation runs on one task queue, the caller's; the output polling
// task is posted to the queue current during Encode. No lock is taken.
#ifndef JNI_MEDIACODEC_MEDIA_CODEC_VIDEO_ENCODER_H_
#define JNI_MEDIACODEC_MEDIA_CODEC_VIDEO_ENCODER_H_

#include <jni.h>
#include <stdint.h>

#include <atomic>
#include <list>
#include <memory>
#include <vector>

#include "api/task_queue/queued_task.h"
#include "api/video/video_frame.h"
#include "api/video/video_rotation.h"
#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder.h"
#include "common_video/h264/h264_bitstream_parser.h"
#include "jni/scoped_java_ref.h"
#include "modules/video_coding/codecs/vp9/include/vp9_globals.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/weak_pointer.h"

namespace vrtc {
namespace jni {

class MediaCodecVideoEncoder : public VideoEncoder {
 public:
  // `clock` is the monotonic time of the key-frame forcing, the encoding
  // times and the statistics window (tests move it by hand).
  MediaCodecVideoEncoder(JNIEnv* env, const SdpVideoFormat& format, bool has_egl_context,
                         const rtc::MonotonicClock* clock = rtc::MonotonicClock::System());
  // Releases the Java codec when still initialised, so an owner that forgets
  // Release does not leave the platform codec running.
  ~MediaCodecVideoEncoder() override;

  MediaCodecVideoEncoder(const MediaCodecVideoEncoder&) = delete;
  MediaCodecVideoEncoder& operator=(const MediaCodecVideoEncoder&) = delete;

  int InitEncode(const VideoCodec* codec_settings, const Settings& settings) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  // `frame_types` null counts as one delta frame.
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) override;
  void SetRates(const RateControlParameters& parameters) override;
  EncoderInfo GetEncoderInfo() const override;
  bool isSupportVQC() override;

  // Copies one I420 picture into input buffer `input_buffer` in the codec's
  // layout. False after a Java exception or a buffer that cannot hold it.
  bool FillInputBuffer(JNIEnv* env, int input_buffer, const uint8_t* buffer_y, int stride_y,
                       const uint8_t* buffer_u, int stride_u, const uint8_t* buffer_v,
                       int stride_v);

  // The same from Java direct buffers (nativeFillInputBuffer): false when a
  // plane is not direct or shorter than its rows at its stride.
  bool FillInputBufferFromJava(JNIEnv* env, int input_buffer, jobject j_buffer_y, int stride_y,
                               jobject j_buffer_u, int stride_u, jobject j_buffer_v,
                               int stride_v);

  // Read by tests: the state the Java side cannot show.
  bool inited_for_testing() const { return inited_; }
  bool use_surface_for_testing() const { return use_surface_; }
  bool sw_fallback_required_for_testing() const { return sw_fallback_required_; }
  uint32_t last_set_bitrate_kbps_for_testing() const { return last_set_bitrate_kbps_; }
  uint32_t last_set_fps_for_testing() const { return last_set_fps_; }
  int64_t current_timestamp_us_for_testing() const { return current_timestamp_us_; }
  int frames_received_for_testing() const { return frames_received_; }
  int frames_dropped_for_testing() const { return frames_dropped_media_encoder_; }
  int frames_encoded_for_testing() const { return frames_encoded_; }
  size_t frames_in_flight_for_testing() const { return input_frame_infos_.size(); }
  bool encode_task_parked_for_testing() const { return encode_task_ != nullptr; }
  // Collects finished outputs now, as the polling task does.
  bool DeliverPendingOutputsForTesting();

 private:
  class EncodeTask : public QueuedTask {
   public:
    explicit EncodeTask(rtc::WeakPointer<MediaCodecVideoEncoder> encoder);
    bool Run() override;

   private:
    rtc::WeakPointer<MediaCodecVideoEncoder> encoder_;
  };

  struct InputFrameInfo {
    int64_t encode_start_time;
    uint32_t frame_timestamp;
    int64_t frame_render_time_ms;
    VideoRotation rotation;
  };

  int32_t InitEncodeInternal(int width, int height, int kbps, int fps, bool use_surface);
  // Whether the codec is usable again: false after a software fallback or a
  // failed reset.
  bool ProcessHWErrorOnCodecThread(bool reset_if_fallback_unavailable);
  int32_t ProcessHWErrorOnEncode();
  bool ResetCodec();
  bool IsTextureFrame(JNIEnv* env, const VideoFrame& frame);
  // VRTC_VIDEO_CODEC_OK, or the failure of the re-initialisation.
  int32_t MaybeReconfigureEncoder(JNIEnv* env, const VideoFrame& frame, bool texture);
  bool EncodeByteBuffer(JNIEnv* env, bool key_frame, const VideoFrame& frame, int input_buffer);
  bool EncodeJavaFrame(JNIEnv* env, bool key_frame, const VideoFrame& frame, int input_buffer);
  bool DeliverPendingOutputs(JNIEnv* env);
  // One output handed out by the Java side; false for a stop that ends the loop.
  enum class OutputStep { kDelivered, kStopOk, kStopError };
  OutputStep DeliverOneOutput(JNIEnv* env);
  void LogStatistics(bool force);
  VideoCodecType codec_type() const;
  jclass EncoderClass(JNIEnv* env) const;

  const SdpVideoFormat format_;
  const rtc::MonotonicClock* const clock_;
  EncodedImageCallback* callback_ = nullptr;
  ScopedJavaGlobalRef<jobject> j_media_codec_video_encoder_;

  int width_ = 0;
  int height_ = 0;
  bool inited_ = false;
  bool use_surface_ = false;
  uint32_t encoder_fourcc_ = 0;
  uint32_t last_set_bitrate_kbps_ = 0;
  uint32_t last_set_fps_ = 0;
  int64_t current_timestamp_us_ = 0;
  int frames_received_ = 0;
  int frames_encoded_ = 0;
  int frames_dropped_media_encoder_ = 0;
  int consecutive_full_queue_frame_drops_ = 0;
  int64_t stat_start_time_ms_ = 0;
  int current_frames_ = 0;
  int current_bytes_ = 0;
  int current_acc_qp_ = 0;
  int current_encoding_time_ms_ = 0;
  int64_t last_input_timestamp_ms_ = -1;
  int64_t last_output_timestamp_ms_ = -1;
  std::unique_ptr<EncodeTask> encode_task_;
  std::list<InputFrameInfo> input_frame_infos_;
  uint32_t output_timestamp_ = 0;
  int64_t output_render_time_ms_ = 0;
  VideoRotation output_rotation_ = kVideoRotation_0;
  int yuv_size_ = 0;
  bool drop_next_input_frame_ = false;
  bool scale_ = false;
  int profile_ = 1;
  std::vector<ScopedJavaGlobalRef<jobject>> input_buffers_;
  H264BitstreamParser h264_bitstream_parser_;
  GofInfoVP9 gof_;
  size_t gof_idx_ = 0;
  const bool has_egl_context_;
  EncoderInfo encoder_info_;
  int64_t last_frame_received_ms_ = -1;
  int frames_received_since_last_key_ = 6;
  VideoCodecMode codec_mode_ = VideoCodecMode::kRealtimeVideo;
  bool sw_fallback_required_ = false;
  // Made at each initialisation; its end invalidates the polling task's
  // weak pointer. Last member, so it goes first.
  std::unique_ptr<rtc::WeakPointerFactory<MediaCodecVideoEncoder>> weak_factory_;
};

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_MEDIACODEC_MEDIA_CODEC_VIDEO_ENCODER_H_
