// The hardware video decoder: a vrtc::VideoDecoder whose decoding is done by
// the platform codec behind the SDK's Java class
// com.norvane.vexo.core.MediaCodecVideoDecoder. It owns the codec thread
// "MediaCodecVideoDecoder": every Java call and every change of the codec's
// state happens there; the public operations hand their work over and wait.
// Decoded frames are polled every 10 ms and delivered on the codec thread.
//
//   // Java: long decoder = MediaCodecVideoDecoder.nativeCreateDecoder("H264", useSurface);
//   auto* decoder = reinterpret_cast<vrtc::VideoDecoder*>(decoder_address);
//   decoder->RegisterDecodeCompleteCallback(&sink);
//   decoder->InitDecode(&codec_settings, 1);
//   decoder->Decode(encoded_image, false, 0);   // sink.Decoded(...) on the codec thread
//   decoder->Release();
//   delete decoder;
//
// Errors the hardware reports restart an H.264 decoder in place; every other
// codec switches to VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE for good.
#ifndef JNI_MEDIACODEC_MEDIA_CODEC_VIDEO_DECODER_H_
#define JNI_MEDIACODEC_MEDIA_CODEC_VIDEO_DECODER_H_

#include <jni.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/video/encoded_image.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_decoder.h"
#include "common_video/h264/h264_bitstream_parser.h"
#include "jni/scoped_java_ref.h"
#include "modules/video_coding/i420_buffer_pool.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/thread.h"

namespace vrtc {
namespace jni {

class MediaCodecVideoDecoder : public VideoDecoder, public rtc::MessageHandler {
 public:
  MediaCodecVideoDecoder(JNIEnv* env, VideoCodecType codec_type, bool use_surface);
  ~MediaCodecVideoDecoder() override;

  MediaCodecVideoDecoder(const MediaCodecVideoDecoder&) = delete;
  MediaCodecVideoDecoder& operator=(const MediaCodecVideoDecoder&) = delete;

  int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                 int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t Release() override;
  bool PrefersLateDecoding() const override { return true; }
  const char* ImplementationName() const override { return "MediaCodec"; }

  // The polling step, on the codec thread.
  void OnMessage(rtc::Message* msg) override;

  // Read by tests (a consistent view: taken on the codec thread).
  struct Counters {
    int frames_received = 0;
    int frames_decoded = 0;
    size_t pending_frame_qps = 0;
    int max_pending_frames = 0;
    bool inited = false;
    bool key_frame_required = false;
    bool sw_fallback_required = false;
  };
  Counters CountersForTesting();
  rtc::Thread* codec_thread_for_testing() { return codec_thread_.get(); }

 private:
  int32_t InitDecodeOnCodecThread();
  int32_t ReleaseOnCodecThread();
  int32_t ResetDecodeOnCodecThread();
  void ResetVariables();
  int32_t ProcessHWErrorOnCodecThread();
  void EnableFrameLogOnWarning();
  void CheckOnCodecThread();
  int32_t DecodeOnCodecThread(const EncodedImage& input_image);
  bool DeliverPendingOutputs(JNIEnv* env, int dequeue_timeout_ms);
  jclass DecoderClass(JNIEnv* env) const;
  // The settings' copy, read from either thread.
  VideoCodec codec() const;

  const VideoCodecType codec_type_;
  const bool use_surface_;
  // Set on the caller's thread and the codec thread alike.
  std::atomic<bool> key_frame_required_{true};
  std::atomic<bool> inited_{false};
  std::atomic<bool> sw_fallback_required_{false};
  mutable std::mutex codec_lock_;
  VideoCodec codec_;  // under codec_lock_
  std::atomic<DecodedImageCallback*> callback_{nullptr};

  // Codec thread only.
  I420BufferPool decoded_frame_pool_;
  int frames_received_ = 0;
  int frames_decoded_ = 0;
  int frames_decoded_logged_ = 10;
  int64_t start_time_ms_ = 0;
  int current_frames_ = 0;
  int current_bytes_ = 0;
  int current_decoding_time_ms_ = 0;
  int current_delay_time_ms_ = 0;
  int max_pending_frames_ = 0;
  H264BitstreamParser h264_bitstream_parser_;
  std::deque<absl::optional<uint8_t>> pending_frame_qps_;
  std::vector<ScopedJavaGlobalRef<jobject>> input_buffers_;

  std::unique_ptr<rtc::Thread> codec_thread_;
  ScopedJavaGlobalRef<jobject> j_media_codec_video_decoder_;
};

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_MEDIACODEC_MEDIA_CODEC_VIDEO_DECODER_H_
