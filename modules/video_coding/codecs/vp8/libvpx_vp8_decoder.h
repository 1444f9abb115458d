// vrtc::LibvpxVp8Decoder: the software VP8 decoder over libvpx. After
// initialisation it waits for a complete key frame; after a loss it counts
// the frames decoded on possibly damaged references and, on the 31st,
// answers VRTC_VIDEO_CODEC_ERROR once so that the caller asks the sender for
// a key frame. With the trial "VRTC-VP8-Postproc-Config-Arm" it applies
// libvpx post-processing whose deblocking follows a smoothed QP at small
// sizes. Pictures go out in pooled I420 buffers (at most 300 held at once).
// Key frames above 3840x2160 pixels are refused.
//
//   std::unique_ptr<vrtc::VideoDecoder> decoder = vrtc::CreateLibvpxVp8Decoder();
//   decoder->InitDecode(&codec, /*number_of_cores=*/1);
//   decoder->RegisterDecodeCompleteCallback(&sink);
//   decoder->Decode(encoded_image, /*missing_frames=*/false, /*render_time_ms=*/0);
//
// Used from one decoding thread at a time; output buffers may be released on
// any thread.
#ifndef MODULES_VIDEO_CODING_CODECS_VP8_LIBVPX_VP8_DECODER_H_
#define MODULES_VIDEO_CODING_CODECS_VP8_LIBVPX_VP8_DECODER_H_

#include <stdint.h>

#include <memory>

#include "absl/types/optional.h"
#include "api/transport/vrtc_key_value_config.h"
#include "api/video_codecs/video_decoder.h"
#include "modules/video_coding/i420_buffer_pool.h"
#include "rtc_base/numerics/exp_filter.h"
#include "system_wrappers/include/clock.h"

struct vpx_codec_ctx;
struct vp8_postproc_cfg;

namespace vrtc {

// `key_value_config` null: the process field trials (which cannot carry the
// post-processing parameters, so the defaults apply there). `clock` must
// outlive the decoder.
std::unique_ptr<VideoDecoder> CreateLibvpxVp8Decoder(
    const VrtcKeyValueConfig* key_value_config = nullptr, Clock* clock = Clock::SystemInstance());

class LibvpxVp8Decoder : public VideoDecoder {
 public:
  static constexpr int kMaxPendingFrames = 300;
  // Frames decoded since a loss before a key frame is asked for.
  static constexpr int kMaxPropagationFrames = 31;
  // Key frames declaring more pixels (3840x2160, the largest size the system
  // sends) are refused: a few bytes would otherwise cost a huge picture.
  static constexpr uint32_t kMaxPicturePixels = 3840 * 2160;

  struct DeblockParams {
    int max_level = 6;   // deblocking strength at and above degrade_qp
    int degrade_qp = 1;  // below this QP the strength falls off linearly
    int min_qp = 0;      // at or below this QP no deblocking
  };
  // What post-processing does for the last picture's size and smoothed QP
  // (-1: none yet).
  struct PostProcSettings {
    int flags = 0;  // vp8_postproc_level bits
    int deblocking_level = 0;
  };
  static PostProcSettings ComputePostProc(const DeblockParams& params, uint32_t last_width,
                                          uint32_t last_height, float smoothed_qp);

  LibvpxVp8Decoder(const VrtcKeyValueConfig* key_value_config, Clock* clock);
  ~LibvpxVp8Decoder() override;

  int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                 int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t Release() override;
  const char* ImplementationName() const override;

  bool post_processing_enabled() const { return use_postproc_; }
  const DeblockParams& deblock_params() const { return deblock_params_; }

 private:
  class QpSmoother {
   public:
    explicit QpSmoother(Clock* clock);
    float GetAvg() const { return smoother_.filtered(); }
    void Add(float sample);
    void Reset() { smoother_.Reset(kAlpha); }

   private:
    static constexpr float kAlpha = 0.95f;
    Clock* const clock_;
    int64_t last_sample_ms_;
    rtc::ExponentialFilter smoother_;
  };

  int32_t FailDecode();

  Clock* const clock_;
  const bool use_postproc_;
  // Replaced on Release so pooled buffers are freed; held ones live on.
  std::unique_ptr<I420BufferPool> buffer_pool_;
  DecodedImageCallback* decode_complete_callback_ = nullptr;
  vpx_codec_ctx* decoder_ = nullptr;
  bool inited_ = false;
  int propagation_cnt_ = -1;
  uint32_t last_frame_width_ = 0;
  uint32_t last_frame_height_ = 0;
  bool key_frame_required_ = true;
  DeblockParams deblock_params_;
  std::unique_ptr<QpSmoother> qp_smoother_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_CODECS_VP8_LIBVPX_VP8_DECODER_H_
