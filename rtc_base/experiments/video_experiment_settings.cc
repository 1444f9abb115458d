/*
 * Reads video experiment settings out of named field-trial strings and turns them into typed,
 * range-checked values. Each public reader fetches its trial text through Lookup. Lookup uses the
 * given key-value config, or a freshly built FieldTrialBasedConfig when that is null, so nothing
 * is cached and each call sees the current value. Two text styles are handled: positional lists
 * after "Enabled-", scanned by ScanEnabledValues, and "key:value" lists, parsed by
 * ParseFieldTrialParameters into optional or defaulted parameters. Bad input yields an absent
 * value or a default, usually with a warning in the log.
 */
#include "rtc_base/experiments/video_experiment_settings.h"

#include <string>

#include "absl/strings/match.h"
#include "api/transport/field_trial_based_config.h"
#include "rtc_base/experiments/field_trial_parser.h"
#include "rtc_base/experiments/field_trial_units.h"
#include "rtc_base/experiments/internal/enabled_values_scan.h"
#include "rtc_base/experiments/rate_control_settings.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

constexpr char kQualityScalingTrial[] = "VRTC-Video-QualityScaling";
constexpr char kQualityScalerSettingsTrial[] = "VRTC-Video-QualityScalerSettings";
constexpr char kScreenshareSettingsTrial[] = "VRTC-ExperimentalScreenshareSettings";
constexpr char kStableTargetRateTrial[] = "VRTC-StableTargetRate";
constexpr char kJitterUpperBoundTrial[] = "VRTC-JitterUpperBound";
constexpr char kVp8ForcedFallbackTrial[] = "VRTC-VP8-Forced-Fallback-Encoder-v2";
constexpr char kMinVideoBitrateTrial[] = "VRTC-Video-MinVideoBitrate";

// Highest QP each codec accepts. CheckedThresholds refuses a high threshold above these, so VP8
// 50,127 passes and 50,128 does not.
constexpr int kMaxVp8Qp = 127;
constexpr int kMaxVp9Qp = 255;
constexpr int kMaxH264Qp = 51;
constexpr int kMaxGenericQp = 255;

std::string Lookup(const VrtcKeyValueConfig* config, absl::string_view key) {
  if (config != nullptr) return config->Lookup(key);
  return FieldTrialBasedConfig().Lookup(key);
}

// A prefix test, so "Enabled-30,90,..." and "Enabled,br:100kbps" both count as on, while
// "Disabled-2.5" and an empty value do not.
bool IsEnabled(const VrtcKeyValueConfig* config, absl::string_view key) {
  return absl::StartsWith(Lookup(config, key), "Enabled");
}

// Rejects an inverted pair, a non-positive low and a high beyond the codec's maximum. For example,
// low 0 with high 0 gives none, and H.264 20,52 gives none because 52 exceeds 51.
absl::optional<VideoEncoder::QpThresholds> CheckedThresholds(int low, int high, int max_qp) {
  if (high < low || low <= 0 || high > max_qp) return absl::nullopt;
  RTC_LOG(LS_INFO) << "QP thresholds: low: " << low << ", high: " << high;
  return VideoEncoder::QpThresholds(low, high);
}

}  // namespace

bool QualityScalingExperiment::Enabled(const VrtcKeyValueConfig* config) {
  return IsEnabled(config, kQualityScalingTrial);
}

absl::optional<QualityScalingExperiment::Settings> QualityScalingExperiment::ParseSettings(
    const VrtcKeyValueConfig* config) {
  const std::string group = Lookup(config, kQualityScalingTrial);
  // An empty value returns here without a warning. Every other text that does not give exactly
  // eleven values is refused below with one.
  if (group.empty()) return absl::nullopt;
  Settings s;
  // The eleven outputs follow the text's order, so the ninth and tenth values are alpha_high then
  // alpha_low, and the last is drop. "Enabled-30,90,...,0.9995,0.9999,1" fills alpha_high 0.9995,
  // alpha_low 0.9999 and drop 1. Values after the eleventh do not change the count checked here.
  if (experiments_internal::ScanEnabledValues(
          group, &s.vp8_low, &s.vp8_high, &s.vp9_low, &s.vp9_high, &s.h264_low, &s.h264_high,
          &s.generic_low, &s.generic_high, &s.alpha_high, &s.alpha_low, &s.drop) != 11) {
    RTC_LOG(LS_WARNING) << "Invalid number of parameters provided.";
    return absl::nullopt;
  }
  return s;
}

absl::optional<VideoEncoder::QpThresholds> QualityScalingExperiment::GetQpThresholds(
    VideoCodecType codec_type, const VrtcKeyValueConfig* config) {
  // The whole text is parsed on each call, so a malformed value in any field refuses the
  // thresholds of every codec, not only the one it belongs to.
  const absl::optional<Settings> settings = ParseSettings(config);
  if (!settings) return absl::nullopt;
  switch (codec_type) {
    case kVideoCodecVP8:
      return CheckedThresholds(settings->vp8_low, settings->vp8_high, kMaxVp8Qp);
    case kVideoCodecVP9:
      return CheckedThresholds(settings->vp9_low, settings->vp9_high, kMaxVp9Qp);
    case kVideoCodecH264:
      return CheckedThresholds(settings->h264_low, settings->h264_high, kMaxH264Qp);
    case kVideoCodecGeneric:
      return CheckedThresholds(settings->generic_low, settings->generic_high, kMaxGenericQp);
    // Codecs without a pair in Settings, such as H.265, get no thresholds even when the text is
    // valid.
    default:
      return absl::nullopt;
  }
}

QualityScalingExperiment::Config QualityScalingExperiment::GetConfig(
    const VrtcKeyValueConfig* config) {
  const absl::optional<Settings> settings = ParseSettings(config);
  Config result;
  // Without valid settings the default Config is returned unchanged, and no alpha warning is
  // logged.
  if (!settings) return result;
  // alpha_high must be non-negative and alpha_low must be at least alpha_high; 0.9,0.8 fails and
  // keeps both defaults. The two alphas are taken or dropped together.
  if (settings->alpha_high < 0 || settings->alpha_low < settings->alpha_high) {
    RTC_LOG(LS_WARNING) << "Invalid alpha value provided, using default.";
  } else {
    result.alpha_high = settings->alpha_high;
    result.alpha_low = settings->alpha_low;
  }
  // This is set apart from the alpha check, so a text with bad alphas still turns drop reasons on:
  // "-0.1,0.8,3" keeps the default alphas but sets use_all_drop_reasons.
  result.use_all_drop_reasons = settings->drop > 0;
  return result;
}

QualityScalerSettings QualityScalerSettings::ParseFromFieldTrials(
    const VrtcKeyValueConfig* config) {
  // Each key is optional with no default, so a key absent from the text stays unset and its
  // accessor returns none. A bare "Enabled" value sets none of them.
  FieldTrialOptional<int> min_frames("min_frames");
  FieldTrialOptional<double> initial_scale_factor("initial_scale_factor");
  FieldTrialOptional<double> scale_factor("scale_factor");
  FieldTrialOptional<int> initial_bitrate_interval_ms("initial_bitrate_interval_ms");
  FieldTrialOptional<double> initial_bitrate_factor("initial_bitrate_factor");
  ParseFieldTrialParameters({&min_frames, &initial_scale_factor, &scale_factor,
                             &initial_bitrate_interval_ms, &initial_bitrate_factor},
                            Lookup(config, kQualityScalerSettingsTrial));
  QualityScalerSettings settings;
  settings.min_frames_ = min_frames.GetOptional();
  settings.initial_scale_factor_ = initial_scale_factor.GetOptional();
  settings.scale_factor_ = scale_factor.GetOptional();
  settings.initial_bitrate_interval_ms_ = initial_bitrate_interval_ms.GetOptional();
  settings.initial_bitrate_factor_ = initial_bitrate_factor.GetOptional();
  return settings;
}

absl::optional<int> QualityScalerSettings::MinFrames() const {
  // Values under 10 are refused when read, not when parsed, so the raw number stays stored and
  // each call logs the warning again.
  if (min_frames_ && *min_frames_ < 10) {
    RTC_LOG(LS_WARNING) << "Unsupported min_frames value, ignored.";
    return absl::nullopt;
  }
  return min_frames_;
}

absl::optional<double> QualityScalerSettings::InitialScaleFactor() const {
  // Written as a negated >= so that NaN, which fails every comparison, is refused along with
  // values under 0.01.
  if (initial_scale_factor_ && !(*initial_scale_factor_ >= 0.01)) {
    RTC_LOG(LS_WARNING) << "Unsupported initial_scale_factor value, ignored.";
    return absl::nullopt;
  }
  return initial_scale_factor_;
}

absl::optional<double> QualityScalerSettings::ScaleFactor() const {
  if (scale_factor_ && !(*scale_factor_ >= 0.01)) {
    RTC_LOG(LS_WARNING) << "Unsupported scale_factor value, ignored.";
    return absl::nullopt;
  }
  return scale_factor_;
}

absl::optional<int> QualityScalerSettings::InitialBitrateIntervalMs() const {
  // Zero is accepted; only negative intervals are refused.
  if (initial_bitrate_interval_ms_ && *initial_bitrate_interval_ms_ < 0) {
    RTC_LOG(LS_WARNING) << "Unsupported bitrate_interval value, ignored.";
    return absl::nullopt;
  }
  return initial_bitrate_interval_ms_;
}

absl::optional<double> QualityScalerSettings::InitialBitrateFactor() const {
  if (initial_bitrate_factor_ && !(*initial_bitrate_factor_ >= 0.01)) {
    RTC_LOG(LS_WARNING) << "Unsupported initial_bitrate_factor value, ignored.";
    return absl::nullopt;
  }
  return initial_bitrate_factor_;
}

ExperimentalScreenshareSettings ExperimentalScreenshareSettings::ParseFromFieldTrials(
    const VrtcKeyValueConfig* config) {
  // Unlike the scaler settings, no range checks are applied; each accessor returns the parsed
  // value as it stands.
  FieldTrialOptional<int> max_qp("max_qp");
  FieldTrialOptional<bool> default_tl_in_base_layer("default_tl_in_base_layer");
  FieldTrialOptional<int> base_layer_max_bitrate("base_layer_max_bitrate");
  FieldTrialOptional<int> top_layer_max_bitrate("top_layer_max_bitrate");
  ParseFieldTrialParameters(
      {&max_qp, &default_tl_in_base_layer, &base_layer_max_bitrate, &top_layer_max_bitrate},
      Lookup(config, kScreenshareSettingsTrial));
  ExperimentalScreenshareSettings settings;
  settings.max_qp_ = max_qp.GetOptional();
  settings.default_tl_in_base_layer_ = default_tl_in_base_layer.GetOptional();
  settings.base_layer_max_bitrate_ = base_layer_max_bitrate.GetOptional();
  settings.top_layer_max_bitrate_ = top_layer_max_bitrate.GetOptional();
  return settings;
}

StableTargetRateExperiment StableTargetRateExperiment::ParseFromFieldTrials(
    const VrtcKeyValueConfig* config) {
  // The rate-control settings are read from the same config first, because their simulcast
  // hysteresis factors are the defaults for the two factors below when the text omits them.
  const RateControlSettings rate_control = RateControlSettings::ParseFromKeyValueConfig(config);
  // The key is lower-case "enabled", so a value of plain "Enabled" leaves this false.
  FieldTrialParameter<bool> enabled("enabled", false);
  FieldTrialParameter<double> video_hysteresis_factor(
      "video_hysteresis_factor", rate_control.GetSimulcastHysteresisFactor(false));
  FieldTrialParameter<double> screenshare_hysteresis_factor(
      "screenshare_hysteresis_factor", rate_control.GetSimulcastHysteresisFactor(true));
  ParseFieldTrialParameters({&enabled, &video_hysteresis_factor, &screenshare_hysteresis_factor},
                            Lookup(config, kStableTargetRateTrial));
  StableTargetRateExperiment experiment;
  experiment.enabled_ = enabled.Get();
  experiment.video_hysteresis_factor_ = video_hysteresis_factor.Get();
  experiment.screenshare_hysteresis_factor_ = screenshare_hysteresis_factor.Get();
  return experiment;
}

absl::optional<double> GetJitterUpperBoundSigmas(const VrtcKeyValueConfig* config) {
  // The trial is looked up twice, once for the prefix test and once for its text. "Disabled-2.5"
  // stops here without a warning.
  if (!IsEnabled(config, kJitterUpperBoundTrial)) return absl::nullopt;
  const std::string group = Lookup(config, kJitterUpperBoundTrial);
  double sigmas = 0;
  // Exactly one value must follow "Enabled-"; "Enabled" alone, or a piece that does not scan as a
  // number, gives a different count.
  if (experiments_internal::ScanEnabledValues(group, &sigmas) != 1) {
    RTC_LOG(LS_WARNING) << "Invalid number of parameters provided.";
    return absl::nullopt;
  }
  // Zero passes. "Enabled--1" scans to -1 and is refused here, with the value in the warning.
  if (sigmas < 0.0) {
    RTC_LOG(LS_WARNING) << "Invalid jitter upper bound sigmas, must be >= 0.0: " << sigmas;
    return absl::nullopt;
  }
  return sigmas;
}

absl::optional<DataRate> GetExperimentalMinVideoBitrate(VideoCodecType codec_type,
                                                        const VrtcKeyValueConfig* config) {
  // The VP8 forced-fallback trial is tried first, and only for VP8. Its third value, a rate in
  // bits per second, wins when the text has exactly three values and that rate is at least 1.
  // "Enabled-1,2,45000" gives 45000 bps, while "Enabled-1,2,0" or a two-value text falls through
  // to the next trial.
  if (codec_type == kVideoCodecVP8 && IsEnabled(config, kVp8ForcedFallbackTrial)) {
    const std::string group = Lookup(config, kVp8ForcedFallbackTrial);
    int min_pixels = 0;
    int max_pixels = 0;
    int min_bps = 0;
    if (experiments_internal::ScanEnabledValues(group, &min_pixels, &max_pixels, &min_bps) == 3 &&
        min_bps >= 1) {
      return DataRate::BitsPerSec(min_bps);
    }
  }
  // Checked before parsing, so a "Disabled" value yields none even when it carries rates.
  if (!IsEnabled(config, kMinVideoBitrateTrial)) return absl::nullopt;

  // The flag is listed for the leading "Enabled" piece of the text; its value is not read
  // afterwards.
  FieldTrialFlag enabled("Enabled");
  FieldTrialOptional<DataRate> min_video_bitrate("br");
  FieldTrialOptional<DataRate> min_vp8_bitrate("vp8_br");
  FieldTrialOptional<DataRate> min_vp9_bitrate("vp9_br");
  FieldTrialOptional<DataRate> min_h264_bitrate("h264_br");
  ParseFieldTrialParameters(
      {&enabled, &min_video_bitrate, &min_vp8_bitrate, &min_vp9_bitrate, &min_h264_bitrate},
      Lookup(config, kMinVideoBitrateTrial));

  // A global "br" applies to every codec type and overrides the per-codec keys. If any per-codec
  // key is also present, the result is the same but a warning is logged. For example,
  // "br:100kbps,vp8_br:200kbps" gives 100000 bps for VP8.
  if (min_video_bitrate) {
    if (min_vp8_bitrate || min_vp9_bitrate || min_h264_bitrate) {
      RTC_LOG(LS_WARNING) << "Self-contradictory experiment config.";
    }
    return *min_video_bitrate.GetOptional();
  }
  switch (codec_type) {
    case kVideoCodecVP8:
      return min_vp8_bitrate.GetOptional();
    case kVideoCodecVP9:
      return min_vp9_bitrate.GetOptional();
    case kVideoCodecH264:
      return min_h264_bitrate.GetOptional();
    // Generic and any other type have no per-codec key, so only a global "br" gives them a rate.
    default:
      return absl::nullopt;
  }
}

}  // namespace vrtc
