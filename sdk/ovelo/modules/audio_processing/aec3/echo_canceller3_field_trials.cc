/*
 * Builds an adjusted copy of the echo canceller settings from the process's field-trial string.
 * Simple switches run first in a fixed order, each forcing fields to fixed values; they are
 * followed by the initial-state and reverb-length trials, then a multi-key suppressor list, then
 * single-value overrides. A later step overwrites an earlier one, so the list and then the
 * single-value overrides win over switches that set the same fields. Every parameter is seeded
 * with the field's incoming value, so a trial that is absent leaves that value in place.
 */
#include "modules/audio_processing/aec3/echo_canceller3_field_trials.h"

#include <cmath>
#include <limits>
#include <string>

#include "absl/strings/match.h"
#include "rtc_base/experiments/field_trial_parser.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {
namespace {

// Enabled means the trial's value starts with "Enabled".
bool TrialEnabled(const char* name) {
  return field_trial::IsEnabled(name);
}

// Enabled and disabled are tested separately, so a trial that is neither changes nothing.
bool TrialDisabled(const char* name) {
  return absl::StartsWith(FindFieldTrialValue(name), "Disabled");
}

// The value of `trial` is one bare number: it replaces `*field` when it lies
// within [lower, upper] and differs from the current value.
void OverrideFloatFromTrial(const char* trial, float lower, float upper, float* field) {
  // The parameter is seeded with the field's current value. An absent or unparseable trial
  // therefore returns that same value, and the inequality test below skips it.
  FieldTrialParameter<double> parameter("", *field);
  ParseFieldTrialParameters({&parameter}, FindFieldTrialValue(trial));
  const float value = static_cast<float>(parameter.Get());
  // The bounds are inclusive, and NaN fails both comparisons. For example, with an upper bound of
  // 10, "10" is taken and "10.5" is ignored.
  if (value >= lower && value <= upper && value != *field) {
    RTC_LOG(LS_INFO) << "Key " << trial << " changing AEC3 parameter value from " << *field
                     << " to " << value;
    *field = value;
  }
}

// Integer fields follow the same rules as OverrideFloatFromTrial.
void OverrideIntFromTrial(const char* trial, int lower, int upper, int* field) {
  FieldTrialParameter<int> parameter("", *field);
  ParseFieldTrialParameters({&parameter}, FindFieldTrialValue(trial));
  const int value = parameter.Get();
  if (value >= lower && value <= upper && value != *field) {
    RTC_LOG(LS_INFO) << "Key " << trial << " changing AEC3 parameter value from " << *field
                     << " to " << static_cast<float>(value);
    *field = value;
  }
}

// Only the first enabled duration counts.
void ApplyInitialStateTrials(EchoCanceller3Config* config) {
  struct Duration {
    const char* trial;
    float seconds;
  };
  // The table is scanned in order, so when several trials are enabled the one listed first wins;
  // the zero duration beats 0.1 s, and so on.
  static constexpr Duration kDurations[] = {
      {"VRTC-Aec3UseZeroInitialStateDuration", 0.f},
      {"VRTC-Aec3UseDot1SecondsInitialStateDuration", .1f},
      {"VRTC-Aec3UseDot2SecondsInitialStateDuration", .2f},
      {"VRTC-Aec3UseDot3SecondsInitialStateDuration", .3f},
      {"VRTC-Aec3UseDot6SecondsInitialStateDuration", .6f},
      {"VRTC-Aec3UseDot9SecondsInitialStateDuration", .9f},
      {"VRTC-Aec3Use1Dot2SecondsInitialStateDuration", 1.2f},
      {"VRTC-Aec3Use1Dot6SecondsInitialStateDuration", 1.6f},
      {"VRTC-Aec3Use2Dot0SecondsInitialStateDuration", 2.0f},
  };
  for (const Duration& duration : kDurations) {
    if (TrialEnabled(duration.trial)) {
      config->filter.initial_state_seconds = duration.seconds;
      return;
    }
  }
}

void ApplyNearendReverbLengthTrial(EchoCanceller3Config* config) {
  // Both lengths come from one trial string as named keys, and each defaults to its current value.
  FieldTrialParameter<double> default_len("default_len", config->ep_strength.default_len);
  FieldTrialParameter<double> nearend_len("nearend_len", config->ep_strength.nearend_len);
  ParseFieldTrialParameters({&default_len, &nearend_len},
                            FindFieldTrialValue("VRTC-Aec3UseNearendReverbLen"));
  const float default_value = static_cast<float>(default_len.Get());
  const float nearend_value = static_cast<float>(nearend_len.Get());
  // Lengths are reverb decay factors: outside (-1, 1) the tail would grow.
  if (default_value > -1.f && default_value < 1.f && nearend_value > -1.f &&
      nearend_value < 1.f) {
    // Both lengths are written or neither is. For example, default_len 0.5 with nearend_len 1.0
    // fails the range test, and the whole trial is ignored.
    config->ep_strength.default_len = default_value;
    config->ep_strength.nearend_len = nearend_value;
  }
}

// The list takes any number, but "nan", "inf" or a value beyond the float
// range would reach the gains as a non-number: such a value is treated as
// one that does not parse.
void WriteBackIfFinite(const FieldTrialParameter<double>& parsed, float* field) {
  const double value = parsed.Get();
  // For example, 1e39 fails the float-range test and leaves the field unchanged, as does "nan".
  if (std::isfinite(value) && std::fabs(value) <= std::numeric_limits<float>::max())
    *field = static_cast<float>(value);
}

void ApplySuppressorTuningOverride(EchoCanceller3Config* config) {
  EchoCanceller3Config::Suppressor& s = config->suppressor;
  auto& nearend = s.nearend_tuning;
  auto& normal = s.normal_tuning;
  auto& dominant = s.dominant_nearend_detection;
  // Seventeen keys are parsed from one trial. Each is seeded from the field it overrides, so keys
  // left out of the string keep their values.
  FieldTrialParameter<double> nearend_lf_transparent("nearend_tuning_mask_lf_enr_transparent",
                                                     nearend.mask_lf.enr_transparent);
  FieldTrialParameter<double> nearend_lf_suppress("nearend_tuning_mask_lf_enr_suppress",
                                                  nearend.mask_lf.enr_suppress);
  FieldTrialParameter<double> nearend_hf_transparent("nearend_tuning_mask_hf_enr_transparent",
                                                     nearend.mask_hf.enr_transparent);
  FieldTrialParameter<double> nearend_hf_suppress("nearend_tuning_mask_hf_enr_suppress",
                                                  nearend.mask_hf.enr_suppress);
  FieldTrialParameter<double> nearend_max_inc("nearend_tuning_max_inc_factor",
                                              nearend.max_inc_factor);
  FieldTrialParameter<double> nearend_max_dec("nearend_tuning_max_dec_factor_lf",
                                              nearend.max_dec_factor_lf);
  FieldTrialParameter<double> normal_lf_transparent("normal_tuning_mask_lf_enr_transparent",
                                                    normal.mask_lf.enr_transparent);
  FieldTrialParameter<double> normal_lf_suppress("normal_tuning_mask_lf_enr_suppress",
                                                 normal.mask_lf.enr_suppress);
  FieldTrialParameter<double> normal_hf_transparent("normal_tuning_mask_hf_enr_transparent",
                                                    normal.mask_hf.enr_transparent);
  FieldTrialParameter<double> normal_hf_suppress("normal_tuning_mask_hf_enr_suppress",
                                                 normal.mask_hf.enr_suppress);
  FieldTrialParameter<double> normal_max_inc("normal_tuning_max_inc_factor",
                                             normal.max_inc_factor);
  FieldTrialParameter<double> normal_max_dec("normal_tuning_max_dec_factor_lf",
                                             normal.max_dec_factor_lf);
  FieldTrialParameter<double> enr_threshold("dominant_nearend_detection_enr_threshold",
                                            dominant.enr_threshold);
  FieldTrialParameter<double> enr_exit_threshold("dominant_nearend_detection_enr_exit_threshold",
                                                 dominant.enr_exit_threshold);
  FieldTrialParameter<double> snr_threshold("dominant_nearend_detection_snr_threshold",
                                            dominant.snr_threshold);
  FieldTrialParameter<int> hold_duration("dominant_nearend_detection_hold_duration",
                                         dominant.hold_duration);
  FieldTrialParameter<int> trigger_threshold("dominant_nearend_detection_trigger_threshold",
                                             dominant.trigger_threshold);
  ParseFieldTrialParameters(
      {&nearend_lf_transparent, &nearend_lf_suppress, &nearend_hf_transparent,
       &nearend_hf_suppress, &nearend_max_inc, &nearend_max_dec, &normal_lf_transparent,
       &normal_lf_suppress, &normal_hf_transparent, &normal_hf_suppress, &normal_max_inc,
       &normal_max_dec, &enr_threshold, &enr_exit_threshold, &snr_threshold, &hold_duration,
       &trigger_threshold},
      FindFieldTrialValue("VRTC-Aec3SuppressorTuningOverride"));
  // No range is enforced here beyond finiteness and float range. AdjustedAndChecked in
  // echo_canceller3.cc runs ValidateEchoCanceller3Config on the result afterwards.
  WriteBackIfFinite(nearend_lf_transparent, &nearend.mask_lf.enr_transparent);
  WriteBackIfFinite(nearend_lf_suppress, &nearend.mask_lf.enr_suppress);
  WriteBackIfFinite(nearend_hf_transparent, &nearend.mask_hf.enr_transparent);
  WriteBackIfFinite(nearend_hf_suppress, &nearend.mask_hf.enr_suppress);
  WriteBackIfFinite(nearend_max_inc, &nearend.max_inc_factor);
  WriteBackIfFinite(nearend_max_dec, &nearend.max_dec_factor_lf);
  WriteBackIfFinite(normal_lf_transparent, &normal.mask_lf.enr_transparent);
  WriteBackIfFinite(normal_lf_suppress, &normal.mask_lf.enr_suppress);
  WriteBackIfFinite(normal_hf_transparent, &normal.mask_hf.enr_transparent);
  WriteBackIfFinite(normal_hf_suppress, &normal.mask_hf.enr_suppress);
  WriteBackIfFinite(normal_max_inc, &normal.max_inc_factor);
  WriteBackIfFinite(normal_max_dec, &normal.max_dec_factor_lf);
  WriteBackIfFinite(enr_threshold, &dominant.enr_threshold);
  WriteBackIfFinite(enr_exit_threshold, &dominant.enr_exit_threshold);
  WriteBackIfFinite(snr_threshold, &dominant.snr_threshold);
  // The two integer fields are written back unconditionally; an absent key writes back the value
  // they already had.
  dominant.hold_duration = hold_duration.Get();
  dominant.trigger_threshold = trigger_threshold.Get();
}

void ApplySingleValueOverrides(EchoCanceller3Config* config) {
  EchoCanceller3Config::Suppressor& s = config->suppressor;
  // Each trial is one bare number, applied only within its bounds: 0 to 10 for the mask
  // thresholds, factors and anti-howling gain, 0 to 100 for the detection thresholds, 0 to 1000
  // for the two counts, and 0 to 1 for the smoothing factors.
  OverrideFloatFromTrial("VRTC-Aec3SuppressorNearendLfMaskTransparentOverride", 0.f, 10.f,
                         &s.nearend_tuning.mask_lf.enr_transparent);
  OverrideFloatFromTrial("VRTC-Aec3SuppressorNearendLfMaskSuppressOverride", 0.f, 10.f,
                         &s.nearend_tuning.mask_lf.enr_suppress);
  OverrideFloatFromTrial("VRTC-Aec3SuppressorNearendHfMaskTransparentOverride", 0.f, 10.f,
                         &s.nearend_tuning.mask_hf.enr_transparent);
  OverrideFloatFromTrial("VRTC-Aec3SuppressorNearendHfMaskSuppressOverride", 0.f, 10.f,
                         &s.nearend_tuning.mask_hf.enr_suppress);
  OverrideFloatFromTrial("VRTC-Aec3SuppressorNearendMaxIncFactorOverride", 0.f, 10.f,
                         &s.nearend_tuning.max_inc_factor);
  OverrideFloatFromTrial("VRTC-Aec3SuppressorNearendMaxDecFactorLfOverride", 0.f, 10.f,
                         &s.nearend_tuning.max_dec_factor_lf);
  OverrideFloatFromTrial("VRTC-Aec3SuppressorNormalLfMaskTransparentOverride", 0.f, 10.f,
                         &s.normal_tuning.mask_lf.enr_transparent);
  OverrideFloatFromTrial("VRTC-Aec3SuppressorNormalLfMaskSuppressOverride", 0.f, 10.f,
                         &s.normal_tuning.mask_lf.enr_suppress);
  OverrideFloatFromTrial("VRTC-Aec3SuppressorNormalHfMaskTransparentOverride", 0.f, 10.f,
                         &s.normal_tuning.mask_hf.enr_transparent);
  OverrideFloatFromTrial("VRTC-Aec3SuppressorNormalHfMaskSuppressOverride", 0.f, 10.f,
                         &s.normal_tuning.mask_hf.enr_suppress);
  OverrideFloatFromTrial("VRTC-Aec3SuppressorNormalMaxIncFactorOverride", 0.f, 10.f,
                         &s.normal_tuning.max_inc_factor);
  OverrideFloatFromTrial("VRTC-Aec3SuppressorNormalMaxDecFactorLfOverride", 0.f, 10.f,
                         &s.normal_tuning.max_dec_factor_lf);
  OverrideFloatFromTrial("VRTC-Aec3SuppressorDominantNearendEnrThresholdOverride", 0.f, 100.f,
                         &s.dominant_nearend_detection.enr_threshold);
  OverrideFloatFromTrial("VRTC-Aec3SuppressorDominantNearendEnrExitThresholdOverride", 0.f,
                         100.f, &s.dominant_nearend_detection.enr_exit_threshold);
  OverrideFloatFromTrial("VRTC-Aec3SuppressorDominantNearendSnrThresholdOverride", 0.f, 100.f,
                         &s.dominant_nearend_detection.snr_threshold);
  OverrideIntFromTrial("VRTC-Aec3SuppressorDominantNearendHoldDurationOverride", 0, 1000,
                       &s.dominant_nearend_detection.hold_duration);
  OverrideIntFromTrial("VRTC-Aec3SuppressorDominantNearendTriggerThresholdOverride", 0, 1000,
                       &s.dominant_nearend_detection.trigger_threshold);
  OverrideFloatFromTrial("VRTC-Aec3SuppressorAntiHowlingGainOverride", 0.f, 10.f,
                         &s.high_bands_suppression.anti_howling_gain);
  // Both smoothing factors are limited to [0, 1].
  OverrideFloatFromTrial("VRTC-Aec3DelayEstimateSmoothingOverride", 0.f, 1.f,
                         &config->delay.delay_estimate_smoothing);
  OverrideFloatFromTrial("VRTC-Aec3DelayEstimateSmoothingDelayFoundOverride", 0.f, 1.f,
                         &config->delay.delay_estimate_smoothing_delay_found);
}

}  // namespace

EchoCanceller3Config ApplyFieldTrialsToConfig(const EchoCanceller3Config& config) {
  // Works on a copy; the caller's record is left unchanged.
  EchoCanceller3Config adjusted = config;

  if (TrialEnabled("VRTC-Aec3StereoContentDetectionKillSwitch"))
    adjusted.multi_channel.detect_stereo_content = false;
  // Both anti-howling values are set together. The transparent-gain switch and the single-value
  // gain override come later and can still replace the gain.
  if (TrialEnabled("VRTC-Aec3AntiHowlingMinimizationKillSwitch")) {
    adjusted.suppressor.high_bands_suppression.anti_howling_activation_threshold = 25.f;
    adjusted.suppressor.high_bands_suppression.anti_howling_gain = 0.01f;
  }
  if (TrialEnabled("VRTC-Aec3UseShortConfigChangeDuration"))
    adjusted.filter.config_change_duration_blocks = 10;
  // The initial-state duration comes from the first enabled trial in the table.
  ApplyInitialStateTrials(&adjusted);
  if (TrialEnabled("VRTC-Aec3HighPassFilterEchoReference"))
    adjusted.filter.high_pass_filter_echo_reference = true;
  if (TrialEnabled("VRTC-Aec3EchoSaturationDetectionKillSwitch"))
    adjusted.ep_strength.echo_can_saturate = false;
  ApplyNearendReverbLengthTrial(&adjusted);
  // Enabled and Disabled are tested on the same name; with neither, the field keeps its incoming
  // value.
  if (TrialEnabled("VRTC-Aec3ConservativeTailFreqResponse"))
    adjusted.ep_strength.use_conservative_tail_frequency_response = true;
  if (TrialDisabled("VRTC-Aec3ConservativeTailFreqResponse"))
    adjusted.ep_strength.use_conservative_tail_frequency_response = false;
  if (TrialEnabled("VRTC-Aec3ShortHeadroomKillSwitch"))
    adjusted.delay.delay_headroom_samples = 128;
  if (TrialEnabled("VRTC-Aec3ClampInstQualityToZeroKillSwitch"))
    adjusted.erle.clamp_quality_estimate_to_zero = false;
  if (TrialEnabled("VRTC-Aec3ClampInstQualityToOneKillSwitch"))
    adjusted.erle.clamp_quality_estimate_to_one = false;
  if (TrialEnabled("VRTC-Aec3OnsetDetectionKillSwitch"))
    adjusted.erle.onset_detection = false;
  // The switch sets both fields together, forcing downmixing and turning off adaptive selection.
  if (TrialEnabled("VRTC-Aec3EnforceRenderDelayEstimationDownmixing")) {
    adjusted.delay.render_alignment_mixing.downmix = true;
    adjusted.delay.render_alignment_mixing.adaptive_selection = false;
  }
  if (TrialEnabled("VRTC-Aec3EnforceCaptureDelayEstimationDownmixing")) {
    adjusted.delay.capture_alignment_mixing.downmix = true;
    adjusted.delay.capture_alignment_mixing.adaptive_selection = false;
  }
  if (TrialEnabled("VRTC-Aec3EnforceCaptureDelayEstimationLeftRightPrioritization"))
    adjusted.delay.capture_alignment_mixing.prefer_first_two_channels = true;
  // The render-side kill switch acts on the capture-side field: that is the
  // switch's established effect, and render prioritisation keeps its value.
  if (TrialEnabled("VRTC-Aec3RenderDelayEstimationLeftRightPrioritizationKillSwitch"))
    adjusted.delay.capture_alignment_mixing.prefer_first_two_channels = false;
  if (TrialEnabled("VRTC-Aec3DelayEstimatorDetectPreEcho"))
    adjusted.delay.detect_pre_echo = true;
  if (TrialDisabled("VRTC-Aec3DelayEstimatorDetectPreEcho"))
    adjusted.delay.detect_pre_echo = false;
  // The sensitive switch takes precedence; the very-sensitive one is consulted only when the first
  // is not enabled.
  if (TrialEnabled("VRTC-Aec3SensitiveDominantNearendActivation")) {
    adjusted.suppressor.dominant_nearend_detection.enr_threshold = 0.5f;
  } else if (TrialEnabled("VRTC-Aec3VerySensitiveDominantNearendActivation")) {
    adjusted.suppressor.dominant_nearend_detection.enr_threshold = 0.75f;
  }
  if (TrialEnabled("VRTC-Aec3TransparentAntiHowlingGain"))
    adjusted.suppressor.high_bands_suppression.anti_howling_gain = 1.f;
  // The four mask switches set low- and high-frequency threshold pairs; the suppressor list and
  // the single-value overrides applied at the end can replace them.
  if (TrialEnabled("VRTC-Aec3EnforceMoreTransparentNormalSuppressorTuning")) {
    adjusted.suppressor.normal_tuning.mask_lf.enr_transparent = 0.4f;
    adjusted.suppressor.normal_tuning.mask_lf.enr_suppress = 0.5f;
  }
  if (TrialEnabled("VRTC-Aec3EnforceMoreTransparentNearendSuppressorTuning")) {
    adjusted.suppressor.nearend_tuning.mask_lf.enr_transparent = 1.29f;
    adjusted.suppressor.nearend_tuning.mask_lf.enr_suppress = 1.3f;
  }
  if (TrialEnabled("VRTC-Aec3EnforceMoreTransparentNormalSuppressorHfTuning")) {
    adjusted.suppressor.normal_tuning.mask_hf.enr_transparent = 0.3f;
    adjusted.suppressor.normal_tuning.mask_hf.enr_suppress = 0.4f;
  }
  if (TrialEnabled("VRTC-Aec3EnforceMoreTransparentNearendSuppressorHfTuning")) {
    adjusted.suppressor.nearend_tuning.mask_hf.enr_transparent = 1.09f;
    adjusted.suppressor.nearend_tuning.mask_hf.enr_suppress = 1.1f;
  }
  // These four switches each set one factor to a fixed value; later overrides can still replace
  // them.
  if (TrialEnabled("VRTC-Aec3EnforceRapidlyAdjustingNormalSuppressorTunings"))
    adjusted.suppressor.normal_tuning.max_inc_factor = 2.5f;
  if (TrialEnabled("VRTC-Aec3EnforceRapidlyAdjustingNearendSuppressorTunings"))
    adjusted.suppressor.nearend_tuning.max_inc_factor = 2.5f;
  if (TrialEnabled("VRTC-Aec3EnforceSlowlyAdjustingNormalSuppressorTunings"))
    adjusted.suppressor.normal_tuning.max_dec_factor_lf = 0.2f;
  if (TrialEnabled("VRTC-Aec3EnforceSlowlyAdjustingNearendSuppressorTunings"))
    adjusted.suppressor.nearend_tuning.max_dec_factor_lf = 0.2f;
  if (TrialEnabled("VRTC-Aec3EnforceConservativeHfSuppression"))
    adjusted.suppressor.conservative_hf_suppression = true;
  if (TrialEnabled("VRTC-Aec3EnforceStationarityProperties"))
    adjusted.echo_audibility.use_stationarity_properties = true;
  if (TrialEnabled("VRTC-Aec3EnforceStationarityPropertiesAtInit"))
    adjusted.echo_audibility.use_stationarity_properties_at_init = true;
  // The low limit takes precedence over the very low one, as with the sensitivity pair.
  if (TrialEnabled("VRTC-Aec3EnforceLowActiveRenderLimit")) {
    adjusted.render_levels.active_render_limit = 50.f;
  } else if (TrialEnabled("VRTC-Aec3EnforceVeryLowActiveRenderLimit")) {
    adjusted.render_levels.active_render_limit = 30.f;
  }
  if (TrialEnabled("VRTC-Aec3NonlinearModeReverbKillSwitch"))
    adjusted.echo_model.model_reverb_in_nonlinear_mode = false;
  // The list runs before the single-value overrides, so for a field set by both, the single-value
  // trial wins when its value is within bounds.
  ApplySuppressorTuningOverride(&adjusted);
  ApplySingleValueOverrides(&adjusted);
  return adjusted;
}

}  // namespace ovelo
}  // namespace vrtc
