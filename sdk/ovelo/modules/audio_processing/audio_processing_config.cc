// The processing configuration's text form and equality, and the gain
// controller 2 experiment that rewrites configurations.
#include <algorithm>
#include <string>

#include "modules/audio_processing/gain_controller2_experiment.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "rtc_base/experiments/field_trial_parser.h"
#include "rtc_base/strings/append_format.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {
namespace {

// ToString cuts its text to one less than this, which is 2047 characters.
constexpr size_t kConfigTextCapacity = 2048;

const char* NoiseSuppressionLevelName(AudioProcessing::Config::NoiseSuppression::Level level) {
  switch (level) {
    case AudioProcessing::Config::NoiseSuppression::kLow:
      return "Low";
    case AudioProcessing::Config::NoiseSuppression::kModerate:
      return "Moderate";
    case AudioProcessing::Config::NoiseSuppression::kHigh:
      return "High";
    case AudioProcessing::Config::NoiseSuppression::kVeryHigh:
      return "VeryHigh";
  }
  // Only reachable through a cast; ClampConfigRanges keeps the module's own
  // copy in range.
  return "";
}

// An unlisted mode gives an empty name. ClampConfigRanges limits the module's copy to 0..2.
const char* GainController1ModeName(AudioProcessing::Config::GainController1::Mode mode) {
  switch (mode) {
    case AudioProcessing::Config::GainController1::kAdaptiveAnalog:
      return "AdaptiveAnalog";
    case AudioProcessing::Config::GainController1::kAdaptiveDigital:
      return "AdaptiveDigital";
    case AudioProcessing::Config::GainController1::kFixedDigital:
      return "FixedDigital";
  }
  return "";
}

}  // namespace

bool AudioProcessing::Config::CaptureLevelAdjustment::AnalogMicGainEmulation::operator==(
    const AnalogMicGainEmulation& other) const {
  return enabled == other.enabled && initial_level == other.initial_level;
}

bool AudioProcessing::Config::CaptureLevelAdjustment::operator==(const CaptureLevelAdjustment& other) const {
  return enabled == other.enabled && pre_gain_factor == other.pre_gain_factor &&
         post_gain_factor == other.post_gain_factor &&
         analog_mic_gain_emulation == other.analog_mic_gain_emulation;
}

// Equality is checked field by field across the section, its analog controller and the clipping
// predictor. A field missing from this list cannot make two configurations compare unequal.
bool AudioProcessing::Config::GainController1::operator==(const GainController1& other) const {
  const AnalogGainController& a = analog_gain_controller;
  const AnalogGainController& b = other.analog_gain_controller;
  const AnalogGainController::ClippingPredictor& pa = a.clipping_predictor;
  const AnalogGainController::ClippingPredictor& pb = b.clipping_predictor;
  return enabled == other.enabled && mode == other.mode && target_level_dbfs == other.target_level_dbfs &&
         compression_gain_db == other.compression_gain_db && enable_limiter == other.enable_limiter &&
         a.enabled == b.enabled && a.startup_min_volume == b.startup_min_volume &&
         a.clipped_level_min == b.clipped_level_min && a.enable_digital_adaptive == b.enable_digital_adaptive &&
         a.clipped_level_step == b.clipped_level_step && a.clipped_ratio_threshold == b.clipped_ratio_threshold &&
         a.clipped_wait_frames == b.clipped_wait_frames && pa.enabled == pb.enabled && pa.mode == pb.mode &&
         pa.window_length == pb.window_length && pa.reference_window_length == pb.reference_window_length &&
         pa.reference_window_delay == pb.reference_window_delay &&
         pa.clipping_threshold == pb.clipping_threshold && pa.crest_factor_margin == pb.crest_factor_margin &&
         pa.use_predicted_step == pb.use_predicted_step;
}

bool AudioProcessing::Config::GainController2::AdaptiveDigital::operator==(const AdaptiveDigital& other) const {
  return enabled == other.enabled && headroom_db == other.headroom_db && max_gain_db == other.max_gain_db &&
         initial_gain_db == other.initial_gain_db &&
         max_gain_change_db_per_second == other.max_gain_change_db_per_second &&
         max_output_noise_level_dbfs == other.max_output_noise_level_dbfs;
}

// The adaptive digital section is compared through its own operator==, while the input volume and
// fixed digital sections each contribute one field.
bool AudioProcessing::Config::GainController2::operator==(const GainController2& other) const {
  return enabled == other.enabled && input_volume_control.enabled == other.input_volume_control.enabled &&
         adaptive_digital == other.adaptive_digital && fixed_digital.gain_db == other.fixed_digital.gain_db;
}

// Builds a single line. The noise suppression level and AGC1 mode print by name, the clipping
// predictor mode prints as an int, and bools print as 0 or 1 through %d.
std::string AudioProcessing::Config::ToString() const {
  const GainController1::AnalogGainController& analog = gain_controller1.analog_gain_controller;
  const GainController1::AnalogGainController::ClippingPredictor& predictor = analog.clipping_predictor;
  std::string text;
  // Arguments must match the format specifiers one for one and in order, so a field added to the
  // text needs both a specifier and an argument.
  rtc::ovelo::AppendFormat(
      &text,
      "AudioProcessing::Config{ pipeline: { maximum_internal_processing_rate: %d, multi_channel_render: %d, "
      "multi_channel_capture: %d }, pre_amplifier: { enabled: %d, fixed_gain_factor: %g },"
      "capture_level_adjustment: { enabled: %d, pre_gain_factor: %g, post_gain_factor: %g, "
      "analog_mic_gain_emulation: { enabled: %d, initial_level: %d }}, high_pass_filter: { enabled: %d }, "
      "echo_canceller: { enabled: %d, mobile_mode: %d, enforce_high_pass_filtering: %d }, "
      "noise_suppression: { enabled: %d, level: %s }, transient_suppression: { enabled: %d }, "
      "gain_controller1: { enabled: %d, mode: %s, target_level_dbfs: %d, compression_gain_db: %d, "
      "enable_limiter: %d, analog_gain_controller { enabled: %d, startup_min_volume: %d, "
      "clipped_level_min: %d, enable_digital_adaptive: %d, clipped_level_step: %d, "
      "clipped_ratio_threshold: %g, clipped_wait_frames: %d, clipping_predictor:  { enabled: %d, mode: %d, "
      "window_length: %d, reference_window_length: %d, reference_window_delay: %d, clipping_threshold: %g, "
      "crest_factor_margin: %g, use_predicted_step: %d }}}, gain_controller2: { enabled: %d, "
      "fixed_digital: { gain_db: %g }, adaptive_digital: { enabled: %d, headroom_db: %g, max_gain_db: %g, "
      "initial_gain_db: %g, max_gain_change_db_per_second: %g, max_output_noise_level_dbfs: %g }, "
      "input_volume_control : { enabled %d}}",
      pipeline.maximum_internal_processing_rate, pipeline.multi_channel_render, pipeline.multi_channel_capture,
      pre_amplifier.enabled, static_cast<double>(pre_amplifier.fixed_gain_factor),
      capture_level_adjustment.enabled, static_cast<double>(capture_level_adjustment.pre_gain_factor),
      static_cast<double>(capture_level_adjustment.post_gain_factor),
      capture_level_adjustment.analog_mic_gain_emulation.enabled,
      capture_level_adjustment.analog_mic_gain_emulation.initial_level, high_pass_filter.enabled,
      echo_canceller.enabled, echo_canceller.mobile_mode, echo_canceller.enforce_high_pass_filtering,
      noise_suppression.enabled, NoiseSuppressionLevelName(noise_suppression.level),
      transient_suppression.enabled, gain_controller1.enabled, GainController1ModeName(gain_controller1.mode),
      gain_controller1.target_level_dbfs, gain_controller1.compression_gain_db, gain_controller1.enable_limiter,
      analog.enabled, analog.startup_min_volume, analog.clipped_level_min, analog.enable_digital_adaptive,
      analog.clipped_level_step, static_cast<double>(analog.clipped_ratio_threshold), analog.clipped_wait_frames,
      predictor.enabled, static_cast<int>(predictor.mode), predictor.window_length,
      predictor.reference_window_length, predictor.reference_window_delay,
      static_cast<double>(predictor.clipping_threshold), static_cast<double>(predictor.crest_factor_margin),
      predictor.use_predicted_step, gain_controller2.enabled,
      static_cast<double>(gain_controller2.fixed_digital.gain_db), gain_controller2.adaptive_digital.enabled,
      static_cast<double>(gain_controller2.adaptive_digital.headroom_db),
      static_cast<double>(gain_controller2.adaptive_digital.max_gain_db),
      static_cast<double>(gain_controller2.adaptive_digital.initial_gain_db),
      static_cast<double>(gain_controller2.adaptive_digital.max_gain_change_db_per_second),
      static_cast<double>(gain_controller2.adaptive_digital.max_output_noise_level_dbfs),
      gain_controller2.input_volume_control.enabled);
  if (text.size() > kConfigTextCapacity - 1) text.resize(kConfigTextCapacity - 1);
  return text;
}

// Reads the "VRTC-Audio-GainController2" field trial and passes its value to the string overload.
absl::optional<GainController2ExperimentParams> ParseGainController2ExperimentParams() {
  return ParseGainController2ExperimentParams(FindFieldTrialValue("VRTC-Audio-GainController2"));
}

absl::optional<GainController2ExperimentParams> ParseGainController2ExperimentParams(
    absl::string_view trial_value) {
  // Any value not starting with "Enabled", including an empty one, gives nullopt before anything
  // is parsed. For example, "Enabled,headroom_db:4" gets through.
  if (trial_value.substr(0, 7) != "Enabled") return absl::nullopt;

  FieldTrialFlag enabled("Enabled", false);
  FieldTrialParameter<bool> switch_to_agc2("switch_to_agc2", true);
  // Constrained parameters take lower and upper bounds, and absl::nullopt leaves that side open.
  FieldTrialConstrained<int> min_input_volume("min_input_volume", 20, 0, 255);
  FieldTrialConstrained<int> clipped_level_min("clipped_level_min", 70, 0, 255);
  FieldTrialConstrained<int> clipped_level_step("clipped_level_step", 15, 0, 255);
  FieldTrialConstrained<double> clipped_ratio_threshold("clipped_ratio_threshold", 0.1f, 0, 1);
  FieldTrialConstrained<int> clipped_wait_frames("clipped_wait_frames", 300, 0, absl::nullopt);
  FieldTrialParameter<bool> enable_clipping_predictor("enable_clipping_predictor", true);
  FieldTrialConstrained<int> target_range_max_dbfs("target_range_max_dbfs", -30, -90, 30);
  FieldTrialConstrained<int> target_range_min_dbfs("target_range_min_dbfs", -50, -90, 30);
  FieldTrialConstrained<int> update_input_volume_wait_frames("update_input_volume_wait_frames", 100, 0,
                                                             absl::nullopt);
  FieldTrialConstrained<double> speech_probability_threshold("speech_probability_threshold", 0.7f, 0, 1);
  FieldTrialConstrained<double> speech_ratio_threshold("speech_ratio_threshold", 0.6f, 0, 1);
  FieldTrialConstrained<double> headroom_db("headroom_db", 6.0, 0, absl::nullopt);
  FieldTrialConstrained<double> max_gain_db("max_gain_db", 30.0, 0, absl::nullopt);
  FieldTrialConstrained<double> initial_gain_db("initial_gain_db", 8.0, 0, absl::nullopt);
  FieldTrialConstrained<double> max_gain_change_db_per_second("max_gain_change_db_per_second", 3.0, 0,
                                                              absl::nullopt);
  FieldTrialConstrained<double> max_output_noise_level_dbfs("max_output_noise_level_dbfs", -50.0, absl::nullopt,
                                                            0);
  FieldTrialParameter<bool> disallow_transient_suppressor_usage("disallow_transient_suppressor_usage", false);

  // Fills each listed parameter from the key:value pairs in trial_value. Keys that are absent keep
  // the defaults above.
  ParseFieldTrialParameters(
      {&enabled, &switch_to_agc2, &min_input_volume, &clipped_level_min, &clipped_level_step,
       &clipped_ratio_threshold, &clipped_wait_frames, &enable_clipping_predictor, &target_range_max_dbfs,
       &target_range_min_dbfs, &update_input_volume_wait_frames, &speech_probability_threshold,
       &speech_ratio_threshold, &headroom_db, &max_gain_db, &initial_gain_db, &max_gain_change_db_per_second,
       &max_output_noise_level_dbfs, &disallow_transient_suppressor_usage},
      trial_value);

  GainController2ExperimentParams params;
  // switch_to_agc2 defaults to true, so "Enabled" alone produces an agc2_config filled with every
  // default, such as min_input_volume 20 and headroom_db 6.
  if (switch_to_agc2.Get()) {
    GainController2ExperimentParams::Agc2Config agc2;
    InputVolumeController::Config& volume = agc2.input_volume_controller;
    volume.min_input_volume = min_input_volume.Get();
    volume.clipped_level_min = clipped_level_min.Get();
    volume.clipped_level_step = clipped_level_step.Get();
    volume.clipped_ratio_threshold = static_cast<float>(clipped_ratio_threshold.Get());
    volume.clipped_wait_frames = clipped_wait_frames.Get();
    volume.enable_clipping_predictor = enable_clipping_predictor.Get();
    volume.target_range_max_dbfs = target_range_max_dbfs.Get();
    volume.target_range_min_dbfs = target_range_min_dbfs.Get();
    volume.update_input_volume_wait_frames = update_input_volume_wait_frames.Get();
    volume.speech_probability_threshold = static_cast<float>(speech_probability_threshold.Get());
    volume.speech_ratio_threshold = static_cast<float>(speech_ratio_threshold.Get());
    AudioProcessing::Config::GainController2::AdaptiveDigital& digital = agc2.adaptive_digital_controller;
    // The adaptive digital controller is stored as disabled here, and AdjustConfig turns it on
    // when copying it.
    digital.enabled = false;
    digital.headroom_db = static_cast<float>(headroom_db.Get());
    digital.max_gain_db = static_cast<float>(max_gain_db.Get());
    digital.initial_gain_db = static_cast<float>(initial_gain_db.Get());
    digital.max_gain_change_db_per_second = static_cast<float>(max_gain_change_db_per_second.Get());
    digital.max_output_noise_level_dbfs = static_cast<float>(max_output_noise_level_dbfs.Get());
    params.agc2_config = agc2;
  }
  params.disallow_transient_suppressor_usage = disallow_transient_suppressor_usage.Get();
  // The result is returned only when it would change something. For example,
  // "Enabled,switch_to_agc2:false" with the transient suppressor allowed gives nullopt.
  if (!params.agc2_config && !params.disallow_transient_suppressor_usage) return absl::nullopt;
  return params;
}

AudioProcessing::Config AdjustConfig(const AudioProcessing::Config& config,
                                     const absl::optional<GainController2ExperimentParams>& params) {
  // Without params, or with params that change nothing, the input comes back unchanged.
  if (!params || (!params->agc2_config && !params->disallow_transient_suppressor_usage)) return config;

  AudioProcessing::Config adjusted = config;
  // Disabling transient suppression does not depend on the AGC switch below and holds for every
  // return after this point.
  if (params->disallow_transient_suppressor_usage) adjusted.transient_suppression.enabled = false;

  const AudioProcessing::Config::GainController1& agc1 = config.gain_controller1;
  const AudioProcessing::Config::GainController2& agc2 = config.gain_controller2;
  // AGC1 counts as analog when it is enabled and either its mode is adaptive analog or its analog
  // controller is on.
  const bool agc1_analog =
      agc1.enabled && (agc1.mode == AudioProcessing::Config::GainController1::kAdaptiveAnalog ||
                       agc1.analog_gain_controller.enabled);
  // Without analog AGC1 or an agc2_config, only the transient suppression change, if any, applies.
  if (!agc1_analog || !params->agc2_config) return adjusted;

  const bool hybrid = agc1.analog_gain_controller.enabled && !agc1.analog_gain_controller.enable_digital_adaptive &&
                      agc2.enabled && agc2.adaptive_digital.enabled;
  const bool full = agc1.analog_gain_controller.enabled && agc1.analog_gain_controller.enable_digital_adaptive &&
                    !agc2.enabled;
  // hybrid needs enable_digital_adaptive off and full needs it on, so both cannot be true at once,
  // and this is true when exactly one holds. For example, analog with digital adaptive on plus
  // AGC2 enabled matches neither.
  const bool exactly_one = hybrid != full;
  const bool agc2_volume_control = agc2.enabled && agc2.input_volume_control.enabled;
  // On a failed precondition, the returned config still carries the transient suppression change
  // rather than the original.
  if (!exactly_one || agc2_volume_control) {
    RTC_LOG(LS_ERROR) << "Cannot adjust AGC config (precondition failed)";
    if (!exactly_one) RTC_LOG(LS_ERROR) << "One and only one input volume controller must be enabled.";
    if (agc2_volume_control) RTC_LOG(LS_ERROR) << "The AGC2 input volume controller must be disabled.";
    return adjusted;
  }

  // AGC1 is switched off completely, and AGC2 takes over input volume control and adaptive digital
  // gain using the experiment's values. The fixed digital gain stays as configured.
  adjusted.gain_controller1.enabled = false;
  adjusted.gain_controller1.analog_gain_controller.enabled = false;
  adjusted.gain_controller2.enabled = true;
  adjusted.gain_controller2.input_volume_control.enabled = true;
  adjusted.gain_controller2.adaptive_digital = params->agc2_config->adaptive_digital_controller;
  adjusted.gain_controller2.adaptive_digital.enabled = true;
  return adjusted;
}

// Copies the config, pulling values cast from out-of-range ints back into range and logging each
// one. For example, level 7 becomes 3, mode -1 becomes 0, and clipped_level_min 300 becomes 254.
// All other fields are copied unchanged.
AudioProcessing::Config ClampConfigRanges(const AudioProcessing::Config& config) {
  AudioProcessing::Config clamped = config;
  const int level = static_cast<int>(config.noise_suppression.level);
  if (level < 0 || level > 3) {
    RTC_LOG(LS_ERROR) << "Noise suppression level " << level << " outside 0..3; clamped.";
    clamped.noise_suppression.level =
        static_cast<AudioProcessing::Config::NoiseSuppression::Level>(std::min(std::max(level, 0), 3));
  }
  const int mode = static_cast<int>(config.gain_controller1.mode);
  if (mode < 0 || mode > 2) {
    RTC_LOG(LS_ERROR) << "Gain control mode " << mode << " outside 0..2; clamped.";
    clamped.gain_controller1.mode =
        static_cast<AudioProcessing::Config::GainController1::Mode>(std::min(std::max(mode, 0), 2));
  }
  int& clipped_level_min = clamped.gain_controller1.analog_gain_controller.clipped_level_min;
  if (clipped_level_min < 0 || clipped_level_min > 254) {
    RTC_LOG(LS_ERROR) << "Clipped level minimum " << clipped_level_min << " outside 0..254; clamped.";
    clipped_level_min = std::min(std::max(clipped_level_min, 0), 254);
  }
  return clamped;
}

// Copies the section field by field. input_volume_control.enabled maps to
// input_volume_controller.enabled, and any field not assigned here keeps GainController2Config's
// default.
GainController2Config ToGainController2Config(const AudioProcessing::Config::GainController2& section) {
  GainController2Config converted;
  converted.enabled = section.enabled;
  converted.fixed_digital.gain_db = section.fixed_digital.gain_db;
  converted.adaptive_digital.enabled = section.adaptive_digital.enabled;
  converted.adaptive_digital.headroom_db = section.adaptive_digital.headroom_db;
  converted.adaptive_digital.max_gain_db = section.adaptive_digital.max_gain_db;
  converted.adaptive_digital.initial_gain_db = section.adaptive_digital.initial_gain_db;
  converted.adaptive_digital.max_gain_change_db_per_second =
      section.adaptive_digital.max_gain_change_db_per_second;
  converted.adaptive_digital.max_output_noise_level_dbfs = section.adaptive_digital.max_output_noise_level_dbfs;
  converted.input_volume_controller.enabled = section.input_volume_control.enabled;
  return converted;
}

}  // namespace ovelo
}  // namespace vrtc
