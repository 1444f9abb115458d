// vrtc::ScreenshareLayers: the frame-buffer controller of the lowest stream
// of conference-mode screen sharing. Screen content comes in bursts, so
// instead of a fixed pattern each of the two layers keeps a byte debt that
// leaks at the layer's target rate; a frame goes into the base layer while
// its debt allows, else into the enhancement layer, else it is dropped. It
// also caps the encoded frame rate, raises the base-layer rate the encoder
// sees, lowers the maximum QP for the frame after a drop and issues
// enhancement-layer sync frames.
//
//   vrtc::ScreenshareLayers layers(/*num_temporal_layers=*/2);
//   layers.SetQpLimits(0, 12, 56);
//   layers.OnRatesUpdated(0, {200000, 800000}, 5);
//   vrtc::Vp8EncoderConfig config = layers.UpdateConfiguration(0);  // 500 kbps
//   vrtc::Vp8FrameConfig frame = layers.NextFrameConfig(0, rtp_timestamp);
//
// Used from the encoder's queue only; `clock` (default: the system clock)
// must outlive the controller.
#ifndef MODULES_VIDEO_CODING_CODECS_VP8_SCREENSHARE_LAYERS_H_
#define MODULES_VIDEO_CODING_CODECS_VP8_SCREENSHARE_LAYERS_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "absl/types/optional.h"
#include "api/video_codecs/vp8_frame_buffer_controller.h"
#include "modules/video_coding/codecs/vp8/default_temporal_layers.h"
#include "rtc_base/rate_statistics.h"
#include "rtc_base/timestamp_unwrapper.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

class ScreenshareLayers final : public Vp8FrameBufferController {
 public:
  static constexpr int64_t kMaxFrameIntervalMs = 2750;
  static constexpr int kMinTl1BitrateForQpBoostKbps = 500;

  explicit ScreenshareLayers(int num_temporal_layers, Clock* clock = Clock::SystemInstance());
  // Records the statistics histograms.
  ~ScreenshareLayers() override;

  // Only the first call counts.
  void SetQpLimits(size_t stream_index, int min_qp, int max_qp) override;
  size_t StreamCount() const override;
  bool SupportsEncoderFrameDropping(size_t stream_index) const override;
  void OnRatesUpdated(size_t stream_index, const std::vector<uint32_t>& bitrates_bps,
                      int framerate_fps) override;
  // Before SetQpLimits: no enhanced QPs and no maximum quantizer.
  Vp8EncoderConfig UpdateConfiguration(size_t stream_index) override;
  Vp8FrameConfig NextFrameConfig(size_t stream_index, uint32_t rtp_timestamp) override;
  void OnEncodeDone(size_t stream_index, uint32_t rtp_timestamp, size_t size_bytes,
                    bool is_keyframe, int qp, CodecSpecificInfo* info) override;
  void OnFrameDropped(size_t stream_index, uint32_t rtp_timestamp) override;
  void OnPacketLossRateUpdate(float packet_loss_rate) override;
  void OnRttUpdate(int64_t rtt_ms) override;
  void OnLossNotification(const VideoEncoder::LossNotification& loss_notification) override;

  // The histogram samples the destructor records, as of now (empty before
  // 9.5 s of frames).
  std::vector<std::pair<std::string, int>> StatisticsSamples() const;

 private:
  enum class LayerState { kNormal, kDropped, kReencoded, kQualityBoost, kKeyFrame };
  struct Layer {
    LayerState state = LayerState::kNormal;
    int enhanced_max_qp = -1;
    int last_qp = -1;
    uint32_t debt_bytes = 0;
    uint32_t target_rate_kbps = 0;
  };
  struct Stats {
    int64_t first_frame_time_ms = -1;
    int64_t num_tl0_frames = 0;
    int64_t num_tl1_frames = 0;
    int64_t num_dropped_frames = 0;
    int64_t num_overshoots = 0;
    int64_t tl0_qp_sum = 0;
    int64_t tl1_qp_sum = 0;
    int64_t tl0_target_bitrate_sum = 0;
    int64_t tl1_target_bitrate_sum = 0;
  };

  bool TimeToSync(int64_t unwrapped_timestamp) const;
  uint32_t GetCodecTargetBitrateKbps() const;

  Clock* const clock_;
  const int number_of_temporal_layers_;
  absl::optional<int> min_qp_;
  absl::optional<int> max_qp_;
  int active_layer_ = -1;
  int64_t last_timestamp_ = -1;
  int64_t last_sync_timestamp_ = -1;
  int64_t last_base_layer_sync_ = -1;  // last TL0 frame
  int64_t last_frame_time_ms_ = -1;
  rtc::TimestampUnwrapper time_wrap_handler_;
  uint32_t max_debt_bytes_ = 0;
  std::map<uint32_t, DefaultTemporalLayers::DependencyInfo> pending_frame_configs_;
  absl::optional<uint32_t> target_framerate_;
  absl::optional<uint32_t> capture_framerate_;
  RateStatistics encode_framerate_;
  bool bitrate_updated_ = false;
  Layer layers_[2];
  Stats stats_;
  Vp8EncoderConfig encoder_config_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_CODECS_VP8_SCREENSHARE_LAYERS_H_
