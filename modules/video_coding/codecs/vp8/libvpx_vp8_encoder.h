// vrtc::LibvpxVp8Encoder: the software VP8 encoder over libvpx. One instance
// encodes one source as up to four simulcast streams with one
// multi-resolution libvpx encoder (one libvpx context per stream, each lower
// stream scaled from the next higher one). Which reference buffers each
// frame uses and how a stream's bitrate splits over its temporal layers is
// left to a vrtc::Vp8FrameBufferController made at every InitEncode (the
// built-in temporal-layer patterns unless a factory is given).
//
// Indices: a stream index counts streams from the lowest resolution (0); an
// encoder index counts libvpx contexts from the highest (0 is the full-size
// input), so stream s is encoder n-1-s.
//
//   std::unique_ptr<vrtc::VideoEncoder> encoder = vrtc::CreateLibvpxVp8Encoder();
//   encoder->InitEncode(&codec, vrtc::VideoEncoder::Settings(caps, /*cores=*/4, 1200));
//   encoder->RegisterEncodeCompleteCallback(&sink);
//   encoder->SetRates(vrtc::VideoEncoder::RateControlParameters(allocation, 30.0));
//   encoder->Encode(frame, &frame_types);   // sink gets one image per sending stream
//
// Every operation runs on the caller's queue, one at a time; the callback
// runs inside Encode.
#ifndef MODULES_VIDEO_CODING_CODECS_VP8_LIBVPX_VP8_ENCODER_H_
#define MODULES_VIDEO_CODING_CODECS_VP8_LIBVPX_VP8_ENCODER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/transport/vrtc_key_value_config.h"
#include "api/video/encoded_image.h"
#include "api/video/video_frame.h"
#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/vp8_frame_buffer_controller.h"
#include "api/video_codecs/vp8_frame_buffer_controller_factory.h"
#include "modules/video_coding/codecs/vp8/libvpx_interface.h"
#include "modules/video_coding/utility/framerate_controller.h"
#include "modules/video_coding/utility/simulcast_rate_allocator.h"
#include "modules/video_coding/utility/simulcast_utility.h"
#include "rtc_base/experiments/cpu_speed_experiment.h"
#include "rtc_base/experiments/rate_control_settings.h"

namespace vrtc {

std::unique_ptr<VideoEncoder> CreateLibvpxVp8Encoder();
// `factory` may be null (the built-in temporal-layer patterns).
std::unique_ptr<VideoEncoder> CreateLibvpxVp8Encoder(
    std::unique_ptr<Vp8FrameBufferControllerFactory> factory);

class LibvpxVp8Encoder : public VideoEncoder {
 public:
  static constexpr int kMaxStreams = 4;

  // `key_value_config` null: the process field trials. The parameterised
  // trials ("VRTC-VP8-CpuSpeed-Arm", "VRTC-VP8VariableFramerateScreenshare",
  // "VRTC-VideoRateControl", "VRTC-ExperimentalScreenshareSettings") are read
  // once here; it need not outlive the constructor.
  LibvpxVp8Encoder(std::unique_ptr<LibvpxInterface> interface,
                   std::unique_ptr<Vp8FrameBufferControllerFactory> factory,
                   const VrtcKeyValueConfig* key_value_config = nullptr);
  ~LibvpxVp8Encoder() override;

  void SetFecControllerOverride(FecControllerOverride* fec_controller_override) override;
  int InitEncode(const VideoCodec* codec_settings, const Settings& settings) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  // A frame of another size than the codec's is refused with
  // VRTC_VIDEO_CODEC_ERR_PARAMETER before libvpx sees it.
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) override;
  void SetRates(const RateControlParameters& parameters) override;
  void OnPacketLossRateUpdate(float packet_loss_rate) override;
  void OnRttUpdate(int64_t rtt_ms) override;
  void OnLossNotification(const LossNotification& loss_notification) override;
  EncoderInfo GetEncoderInfo() const override;
  bool isSupportVQC() override;

  struct VariableFramerateExperiment {
    bool enabled = false;
    float framerate_limit = 5.0f;  // frames per second
    int steady_state_qp = 15;
    int steady_state_undershoot_percentage = 30;
  };
  const VariableFramerateExperiment& variable_framerate_experiment() const {
    return variable_framerate_experiment_;
  }

  // The rate-control values written when "vp8_dynamic_rate" is on, for a
  // bandwidth-to-target ratio `headroom`.
  struct HeadroomSettings {
    unsigned int undershoot_pct;
    unsigned int overshoot_pct;
    unsigned int buf_sz;
    unsigned int buf_optimal_sz;
    unsigned int dropframe_thresh;
  };
  static HeadroomSettings ComputeHeadroomSettings(double headroom);

 private:
  int NumberOfThreads(int width, int height, int cores) const;
  int GetCpuSpeed(int width, int height) const;
  void SetStreamState(bool send_stream, int stream_idx);
  bool UpdateVpxConfiguration(size_t stream_index);
  uint32_t FrameDropThreshold(size_t stream_index) const;
  size_t SteadyStateSize(int stream_idx, int temporal_idx) const;
  int GetEncodedPartitions(uint32_t rtp_timestamp, bool retransmission_allowed);

  const std::unique_ptr<LibvpxInterface> libvpx_;
  const absl::optional<std::vector<CpuSpeedExperiment::Config>> experimental_cpu_speed_config_;
  const RateControlSettings rate_control_settings_;
  const absl::optional<int> screenshare_max_qp_;

  EncodedImageCallback* encoded_complete_callback_ = nullptr;
  VideoCodec codec_;
  bool inited_ = false;
  bool force_partition_resilience_ = false;
  int64_t timestamp_ = 0;
  int qp_max_ = 56;
  int number_of_cores_ = 0;
  uint32_t rc_max_intra_target_ = 0;

  const std::unique_ptr<Vp8FrameBufferControllerFactory> frame_buffer_controller_factory_;
  std::unique_ptr<Vp8FrameBufferController> frame_buffer_controller_;
  FecControllerOverride* fec_controller_override_ = nullptr;

  std::vector<bool> key_frame_request_;
  std::vector<bool> send_stream_;
  std::vector<int> cpu_speed_;
  std::vector<vpx_image_t> raw_images_;
  std::vector<EncodedImage> encoded_images_;
  std::vector<vpx_codec_ctx_t> encoders_;
  std::vector<vpx_codec_enc_cfg_t> vpx_configs_;
  std::vector<Vp8EncoderConfig> config_overrides_;
  std::vector<vpx_rational_t> downsampling_factors_;

  VariableFramerateExperiment variable_framerate_experiment_;
  // The frame-rate controller's fixed-rate mode (0): at most the limit over
  // any second, frames no closer than 85 % of the interval.
  FramerateController framerate_controller_;
  int num_steady_state_frames_ = 0;
  // One frame's packets, gathered before they become the image's data.
  std::vector<uint8_t> bytes_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_CODECS_VP8_LIBVPX_VP8_ENCODER_H_
