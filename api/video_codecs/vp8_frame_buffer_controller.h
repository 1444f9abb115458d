// vrtc::Vp8FrameBufferController: decides, frame by frame, how a VP8 encoder
// uses its reference buffers and temporal layers, and which encoder settings
// go with that (temporal-layer and screen-share controllers implement it).
//
// Every operation but the counting ones takes a stream index first, so one
// controller may serve several simulcast streams.
//
//   vrtc::Vp8FrameConfig config = controller->NextFrameConfig(0, rtp_timestamp);
//   if (config.drop_frame) return;
//   ... encode with config ...
//   controller->OnEncodeDone(0, rtp_timestamp, size, is_key, qp, &codec_info);
#ifndef API_VIDEO_CODECS_VP8_FRAME_BUFFER_CONTROLLER_H_
#define API_VIDEO_CODECS_VP8_FRAME_BUFFER_CONTROLLER_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "absl/types/optional.h"
#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/vp8_frame_config.h"

namespace vrtc {

struct CodecSpecificInfo;

// Encoder settings a controller asks for; unset members stay as they are.
struct Vp8EncoderConfig {
  struct TemporalLayerConfig {
    bool operator==(const TemporalLayerConfig& o) const;
    bool operator!=(const TemporalLayerConfig& o) const { return !(*this == o); }

    static constexpr size_t kMaxPeriodicity = 16;
    static constexpr size_t kMaxLayers = 5;

    uint32_t ts_number_layers = 0;
    uint32_t ts_target_bitrate[kMaxLayers] = {};  // kbps, cumulative
    uint32_t ts_rate_decimator[kMaxLayers] = {};
    uint32_t ts_periodicity = 0;
    uint32_t ts_layer_id[kMaxPeriodicity] = {};
  };

  absl::optional<TemporalLayerConfig> temporal_layer_config;
  absl::optional<uint32_t> rc_target_bitrate;  // kbps
  absl::optional<uint32_t> rc_max_quantizer;
  absl::optional<uint32_t> g_error_resilient;
  // The answer replaces every earlier override instead of merging into them.
  bool reset_previous_configuration_overrides = false;
};

class Vp8FrameBufferController {
 public:
  virtual ~Vp8FrameBufferController() = default;

  virtual void SetQpLimits(size_t stream_index, int min_qp, int max_qp) = 0;
  virtual size_t StreamCount() const = 0;
  // Whether the encoder may drop frames on its own.
  virtual bool SupportsEncoderFrameDropping(size_t stream_index) const = 0;
  virtual void OnRatesUpdated(size_t stream_index, const std::vector<uint32_t>& bitrates_bps,
                              int framerate_fps) = 0;
  virtual Vp8EncoderConfig UpdateConfiguration(size_t stream_index) = 0;
  virtual Vp8FrameConfig NextFrameConfig(size_t stream_index, uint32_t rtp_timestamp) = 0;
  // `size_bytes` 0 means the encoder dropped the frame.
  virtual void OnEncodeDone(size_t stream_index, uint32_t rtp_timestamp, size_t size_bytes,
                            bool is_keyframe, int qp, CodecSpecificInfo* info) = 0;
  virtual void OnFrameDropped(size_t stream_index, uint32_t rtp_timestamp) = 0;

  // Updates that apply to every stream.
  virtual void OnPacketLossRateUpdate(float packet_loss_rate) = 0;
  virtual void OnRttUpdate(int64_t rtt_ms) = 0;
  virtual void OnLossNotification(const VideoEncoder::LossNotification& loss_notification) = 0;
};

}  // namespace vrtc

#endif  // API_VIDEO_CODECS_VP8_FRAME_BUFFER_CONTROLLER_H_
