// vrtc::RateControlSettings: the rate-control settings read from field
// trials: the congestion window and its pushback, and the video rate-control
// options read by the video send stream and the encoders (pacing factor, ALR
// probing, VP8/VP9 rate-control trust, simulcast up-switch hysteresis).
//
//   vrtc::RateControlSettings settings =
//       vrtc::RateControlSettings::ParseFromKeyValueConfig(&field_trials);
//   if (settings.UseCongestionWindowPushback())
//     pushback = std::make_unique<vrtc::CongestionWindowPushbackController>(...);
//
// "VRTC-CongestionWindow" and "VRTC-VideoRateControl" are struct-parameter
// texts ("QueueSize:350,MinBitrate:30000"); the process's trial store only
// answers "Enabled", "Disabled" or "", so in production these keep their
// defaults and only an injected lookup changes them.
#ifndef RTC_BASE_EXPERIMENTS_RATE_CONTROL_SETTINGS_H_
#define RTC_BASE_EXPERIMENTS_RATE_CONTROL_SETTINGS_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "absl/types/optional.h"
#include "api/transport/vrtc_key_value_config.h"
#include "rtc_base/experiments/struct_parameters_parser.h"

namespace vrtc {

struct CongestionWindowConfig {
  static constexpr char kKey[] = "VRTC-CongestionWindow";
  absl::optional<int> queue_size_ms;
  absl::optional<int> min_bitrate_bps;
  std::unique_ptr<StructParametersParser> Parser();
  static CongestionWindowConfig Parse(const std::string& config);
};

struct VideoRateControlConfig {
  static constexpr char kKey[] = "VRTC-VideoRateControl";
  absl::optional<double> pacing_factor;
  bool alr_probing = false;
  absl::optional<int> vp8_qp_max;
  absl::optional<int> vp8_min_pixels;
  bool trust_vp8 = false;
  bool trust_vp9 = false;
  double video_hysteresis = 1.0;
  // Screen content changes resolution in steps; switching up needs more
  // headroom than camera video.
  double screenshare_hysteresis = 1.35;
  bool probe_max_allocation = true;
  bool bitrate_adjuster = false;
  bool adjuster_use_headroom = false;
  bool vp8_s0_boost = true;
  bool vp8_dynamic_rate = false;
  bool vp9_dynamic_rate = false;
  std::unique_ptr<StructParametersParser> Parser();
};

class RateControlSettings final {
 public:
  RateControlSettings(RateControlSettings&&);
  ~RateControlSettings();

  static RateControlSettings ParseFromFieldTrials();
  // `key_value_config` null: the process field trials.
  static RateControlSettings ParseFromKeyValueConfig(const VrtcKeyValueConfig* key_value_config);

  bool UseCongestionWindow() const;
  int64_t GetCongestionWindowAdditionalTimeMs() const;
  bool UseCongestionWindowPushback() const;
  uint32_t CongestionWindowMinPushbackTargetBitrateBps() const;

  absl::optional<double> GetPacingFactor() const { return video_config_.pacing_factor; }
  bool UseAlrProbing() const { return video_config_.alr_probing; }
  // The configured VP8 QP maximum when within 0..63.
  absl::optional<int> LibvpxVp8QpMax() const;
  absl::optional<int> LibvpxVp8MinPixels() const;
  bool LibvpxVp8TrustedRateController() const { return video_config_.trust_vp8; }
  bool Vp8BoostBaseLayerQuality() const { return video_config_.vp8_s0_boost; }
  bool Vp8DynamicRateSettings() const { return video_config_.vp8_dynamic_rate; }
  bool LibvpxVp9TrustedRateController() const { return video_config_.trust_vp9; }
  bool Vp9DynamicRateSettings() const { return video_config_.vp9_dynamic_rate; }
  double GetSimulcastHysteresisFactor(bool screenshare) const;
  bool TriggerProbeOnMaxAllocatedBitrateChange() const {
    return video_config_.probe_max_allocation;
  }
  bool UseEncoderBitrateAdjuster() const { return video_config_.bitrate_adjuster; }
  bool BitrateAdjusterCanUseNetworkHeadroom() const {
    return video_config_.adjuster_use_headroom;
  }

 private:
  explicit RateControlSettings(const VrtcKeyValueConfig* key_value_config);

  CongestionWindowConfig congestion_window_config_;
  VideoRateControlConfig video_config_;
};

// 1 + percent / 100 when `trial_value` holds a percentage >= 0, else
// `default_factor`.
double HysteresisFactorFromTrial(const std::string& trial_value, double default_factor);

}  // namespace vrtc

#endif  // RTC_BASE_EXPERIMENTS_RATE_CONTROL_SETTINGS_H_
