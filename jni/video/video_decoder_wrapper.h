// A decoder written in Java (a MediaCodec decoder or any other implementation
// of com.norvane.vexo.core.VideoDecoder) as a native vrtc::VideoDecoder.
// Each encoded image goes to Java with a record of its timestamps, the QP
// read from its bitstream and, for H.264, the text of an SEI it carries; Java
// hands decoded frames back through VideoDecoderWrapper.nativeOnDecodedFrame,
// which finds the record by timestamp and delivers the frame with its SEI.
//
//   std::unique_ptr<vrtc::VideoDecoder> decoder =
//       std::make_unique<vrtc::jni::VideoDecoderWrapper>(env, j_decoder);
//   decoder->RegisterDecodeCompleteCallback(&callback);
//   decoder->InitDecode(&codec, /*number_of_cores=*/1);
//   decoder->Decode(image, /*missing_frames=*/false, /*render_time_ms=*/0);
//
// Init, decode and release come from one decoding task queue; decoded frames
// come from the Java decoder's output thread.
#ifndef JNI_VIDEO_VIDEO_DECODER_WRAPPER_H_
#define JNI_VIDEO_VIDEO_DECODER_WRAPPER_H_

#include <jni.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

#include "absl/types/optional.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_decoder.h"
#include "common_video/h264/h264_bitstream_parser.h"
#include "common_video/h265/h265_bitstream_parser.h"
#include "jni/scoped_java_ref.h"

namespace vrtc {
namespace jni {

class VideoDecoderWrapper : public VideoDecoder {
 public:
  VideoDecoderWrapper(JNIEnv* env, const JavaRef<jobject>& j_decoder);
  ~VideoDecoderWrapper() override;

  int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                 int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t Release() override;
  bool PrefersLateDecoding() const override;
  const char* ImplementationName() const override;

  // What Java's callback hands the entry below to name this wrapper.
  jlong java_handle() const { return static_cast<jlong>(live_id_); }

  // The native entry for one decoded Java frame, on Java's output thread:
  // frames for a wrapper that no longer exists are dropped with a warning.
  static void OnDecodedFrameIfAlive(JNIEnv* env, jlong j_wrapper, const JavaRef<jobject>& j_frame,
                                    const JavaRef<jobject>& j_decode_time_ms,
                                    const JavaRef<jobject>& j_qp);

 private:
  void OnDecodedFrame(JNIEnv* env, const JavaRef<jobject>& j_frame,
                      const JavaRef<jobject>& j_decode_time_ms, const JavaRef<jobject>& j_qp);

  // What decode remembers of each frame until Java hands it back.
  struct FrameExtraInfo {
    int64_t timestamp_ns;
    uint32_t timestamp_rtp;
    int64_t timestamp_ntp;
    absl::optional<uint8_t> qp;
    absl::optional<std::string> sei;
  };

  int32_t InitDecodeInternal(JNIEnv* env);
  // A negative Java status asks for software fallback (after a reset try).
  int32_t HandleReturnCode(JNIEnv* env, const JavaRef<jobject>& j_status, const char* method);
  absl::optional<uint8_t> ParseQp(const EncodedImage& image);

  const ScopedJavaGlobalRef<jobject> j_decoder_;
  // What Java's callback names this wrapper by (the registry of live
  // wrappers; an address could be a later wrapper's).
  int64_t live_id_ = 0;
  const std::string implementation_name_;
  VideoCodec codec_settings_{};
  int32_t number_of_cores_ = 0;
  bool initialized_ = false;
  H264BitstreamParser h264_parser_;
  H265BitstreamParser h265_parser_;
  DecodedImageCallback* callback_ = nullptr;
  std::atomic<bool> qp_parsing_enabled_{true};
  std::mutex frame_extra_infos_lock_;
  std::deque<FrameExtraInfo> frame_extra_infos_;
};

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_VIDEO_VIDEO_DECODER_WRAPPER_H_
