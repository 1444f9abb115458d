// Typed settings of the video send and receive paths, read from named field
// trials: quality-scaling QP thresholds and smoothing, quality-scaler
// settings, experimental screenshare settings, stable target rate, the jitter
// upper bound and the experimental minimum video bitrate.
//
// Every reader looks its trial up again on each call and keeps no state. Each
// takes an optional key-value configuration to read from; null means the
// process-wide field trials (which only ever answer "Enabled", "Disabled" or
// "", so the texts with numbers come from configurations handed in).
//
//   if (auto thresholds = vrtc::QualityScalingExperiment::GetQpThresholds(vrtc::kVideoCodecVP8))
//     scaler.SetThresholds(*thresholds);
//   absl::optional<double> sigmas = vrtc::GetJitterUpperBoundSigmas();
//   absl::optional<vrtc::DataRate> min_rate =
//       vrtc::GetExperimentalMinVideoBitrate(vrtc::kVideoCodecH264, &my_config);
#ifndef RTC_BASE_EXPERIMENTS_VIDEO_EXPERIMENT_SETTINGS_H_
#define RTC_BASE_EXPERIMENTS_VIDEO_EXPERIMENT_SETTINGS_H_

#include "absl/types/optional.h"
#include "api/transport/vrtc_key_value_config.h"
#include "api/units/data_rate.h"
#include "api/video/video_codec_type.h"
#include "api/video_codecs/video_encoder.h"

namespace vrtc {

class QualityScalingExperiment {
 public:
  // The "VRTC-Video-QualityScaling" text, all eleven values.
  struct Settings {
    int vp8_low = 0;
    int vp8_high = 0;
    int vp9_low = 0;
    int vp9_high = 0;
    int h264_low = 0;
    int h264_high = 0;
    int generic_low = 0;
    int generic_high = 0;
    float alpha_high = 0;
    float alpha_low = 0;
    int drop = 0;
  };

  // How the quality scaler smooths QP.
  struct Config {
    float alpha_high = 0.9995f;
    float alpha_low = 0.9999f;
    // Count every frame drop as a sign of overuse, not only rate drops.
    bool use_all_drop_reasons = false;
  };

  // The trial's value starts with "Enabled".
  static bool Enabled(const VrtcKeyValueConfig* config = nullptr);
  // The parsed text; none when empty or without exactly eleven values.
  static absl::optional<Settings> ParseSettings(const VrtcKeyValueConfig* config = nullptr);
  // The pair for `codec_type`, when it is sane for that codec's QP range.
  static absl::optional<VideoEncoder::QpThresholds> GetQpThresholds(
      VideoCodecType codec_type, const VrtcKeyValueConfig* config = nullptr);
  static Config GetConfig(const VrtcKeyValueConfig* config = nullptr);
};

// "VRTC-Video-QualityScalerSettings"; each accessor refuses values below its
// lower bound with a warning.
class QualityScalerSettings {
 public:
  static QualityScalerSettings ParseFromFieldTrials(const VrtcKeyValueConfig* config = nullptr);

  absl::optional<int> MinFrames() const;
  absl::optional<double> InitialScaleFactor() const;
  absl::optional<double> ScaleFactor() const;
  absl::optional<int> InitialBitrateIntervalMs() const;
  absl::optional<double> InitialBitrateFactor() const;

 private:
  QualityScalerSettings() = default;

  absl::optional<int> min_frames_;
  absl::optional<double> initial_scale_factor_;
  absl::optional<double> scale_factor_;
  absl::optional<int> initial_bitrate_interval_ms_;
  absl::optional<double> initial_bitrate_factor_;
};

// "VRTC-ExperimentalScreenshareSettings".
class ExperimentalScreenshareSettings {
 public:
  static ExperimentalScreenshareSettings ParseFromFieldTrials(
      const VrtcKeyValueConfig* config = nullptr);

  absl::optional<int> MaxQp() const { return max_qp_; }
  absl::optional<bool> DefaultTlInBaseLayer() const { return default_tl_in_base_layer_; }
  absl::optional<int> BaseLayerMaxBitrate() const { return base_layer_max_bitrate_; }
  absl::optional<int> TopLayerMaxBitrate() const { return top_layer_max_bitrate_; }

 private:
  ExperimentalScreenshareSettings() = default;

  absl::optional<int> max_qp_;
  absl::optional<bool> default_tl_in_base_layer_;
  absl::optional<int> base_layer_max_bitrate_;
  absl::optional<int> top_layer_max_bitrate_;
};

// "VRTC-StableTargetRate". The factors default to the rate-control
// settings' simulcast hysteresis.
class StableTargetRateExperiment {
 public:
  static StableTargetRateExperiment ParseFromFieldTrials(
      const VrtcKeyValueConfig* config = nullptr);

  bool IsEnabled() const { return enabled_; }
  double GetVideoHysteresisFactor() const { return video_hysteresis_factor_; }
  double GetScreenshareHysteresisFactor() const { return screenshare_hysteresis_factor_; }

 private:
  StableTargetRateExperiment() = default;

  bool enabled_ = false;
  double video_hysteresis_factor_ = 1.0;
  double screenshare_hysteresis_factor_ = 1.35;
};

// "VRTC-JitterUpperBound": how many standard deviations of frame-size noise
// the video jitter estimate may add at most. None when off or malformed.
absl::optional<double> GetJitterUpperBoundSigmas(const VrtcKeyValueConfig* config = nullptr);

// The experimental minimum send bitrate for `codec_type`, from the VP8
// forced-fallback trial or "VRTC-Video-MinVideoBitrate".
absl::optional<DataRate> GetExperimentalMinVideoBitrate(
    VideoCodecType codec_type, const VrtcKeyValueConfig* config = nullptr);

}  // namespace vrtc

#endif  // RTC_BASE_EXPERIMENTS_VIDEO_EXPERIMENT_SETTINGS_H_
