/*
 * Tests the audio processing configuration record and the gain controller 2 experiment that
 * rewrites it. The record is checked for its exact text form, for enum names in that text, and for
 * field-by-field equality. The experiment tests parse trial strings with
 * ParseGainController2ExperimentParams, pass the result to AdjustConfig, and check the resulting
 * record or the error log lines. FullAnalogGainControl supplies the starting record that the
 * switch acts on. The tests that read logs set the threshold to errors, capture Android log
 * entries in scope, count them with CountLogLines and reset the threshold to none at the end.
 */
#include <string>

#include "gtest/gtest.h"
#include "modules/audio_processing/gain_controller2_experiment.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "platform/android/log.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {
namespace {

using Config = AudioProcessing::Config;

// Counts entries whose text contains the substring anywhere; an entry counts once however often
// the text repeats in it, because each bool match is added as 0 or 1.
int CountLogLines(const platform::ScopedAndroidLogCapture& log, const std::string& text) {
  int count = 0;
  for (const auto& entry : log.entries()) count += entry.text.find(text) != std::string::npos;
  return count;
}

// Analog gain controller 1 with the digital adaptive stage on and gain controller 2 off; this is
// the case AdjustConfig moves to gain controller 2 when the trial asks for it.
Config FullAnalogGainControl() {
  Config config;
  config.gain_controller1.enabled = true;
  config.gain_controller1.analog_gain_controller.enabled = true;
  config.gain_controller1.analog_gain_controller.enable_digital_adaptive = true;
  // Set explicitly although the default text form already shows gain_controller2 disabled, so the
  // record does not depend on that default.
  config.gain_controller2.enabled = false;
  return config;
}

// The whole string is compared, so every space and brace counts, including "clipping_predictor:
// {" with two spaces and "input_volume_control : { enabled 0}"; any change to ToString's layout
// must be matched here.
TEST(OveloAudioProcessingConfigTest, DefaultTextForm) {
  EXPECT_EQ(Config().ToString(),
            "AudioProcessing::Config{ pipeline: { maximum_internal_processing_rate: 48000, multi_channel_render: 0, "
            "multi_channel_capture: 0 }, pre_amplifier: { enabled: 0, fixed_gain_factor: 1 },"
            "capture_level_adjustment: { enabled: 0, pre_gain_factor: 1, post_gain_factor: 1, "
            "analog_mic_gain_emulation: { enabled: 0, initial_level: 255 }}, high_pass_filter: { enabled: 0 }, "
            "echo_canceller: { enabled: 0, mobile_mode: 0, enforce_high_pass_filtering: 1 }, "
            "noise_suppression: { enabled: 0, level: Moderate }, transient_suppression: { enabled: 0 }, "
            "gain_controller1: { enabled: 0, mode: AdaptiveAnalog, target_level_dbfs: 3, compression_gain_db: 9, "
            "enable_limiter: 1, analog_gain_controller { enabled: 1, startup_min_volume: 0, clipped_level_min: 70, "
            "enable_digital_adaptive: 1, clipped_level_step: 15, clipped_ratio_threshold: 0.1, "
            "clipped_wait_frames: 300, clipping_predictor:  { enabled: 0, mode: 0, window_length: 5, "
            "reference_window_length: 5, reference_window_delay: 5, clipping_threshold: -1, "
            "crest_factor_margin: 3, use_predicted_step: 1 }}}, gain_controller2: { enabled: 0, "
            "fixed_digital: { gain_db: 0 }, adaptive_digital: { enabled: 0, headroom_db: 6, max_gain_db: 30, "
            "initial_gain_db: 8, max_gain_change_db_per_second: 3, max_output_noise_level_dbfs: -50 }, "
            "input_volume_control : { enabled 0}}");
}

// Enum fields print by name, not number, so searching for the names proves the mapping for these
// two values.
TEST(OveloAudioProcessingConfigTest, TextNamesLevelsAndModes) {
  Config config;
  config.noise_suppression.level = Config::NoiseSuppression::kVeryHigh;
  config.gain_controller1.mode = Config::GainController1::kFixedDigital;
  const std::string text = config.ToString();
  EXPECT_NE(text.find("level: VeryHigh"), std::string::npos);
  EXPECT_NE(text.find("mode: FixedDigital"), std::string::npos);
}

// Each group starts equal, changes one field nested deep in a section, and expects inequality,
// which proves operator== reads that field; "b = a" resets b between checks so only one field
// differs at a time.
TEST(OveloAudioProcessingConfigTest, EqualityCoversEveryListedField) {
  Config a, b;
  EXPECT_EQ(a.gain_controller1, b.gain_controller1);
  b.gain_controller1.analog_gain_controller.clipping_predictor.enabled = true;
  EXPECT_NE(a.gain_controller1, b.gain_controller1);
  b = a;
  b.gain_controller1.analog_gain_controller.clipped_ratio_threshold = 0.2f;
  EXPECT_NE(a.gain_controller1, b.gain_controller1);

  EXPECT_EQ(a.gain_controller2, b.gain_controller2);
  b.gain_controller2.fixed_digital.gain_db = 1.0f;
  EXPECT_NE(a.gain_controller2, b.gain_controller2);
  b = a;
  b.gain_controller2.adaptive_digital.max_output_noise_level_dbfs = -40.0f;
  EXPECT_NE(a.gain_controller2, b.gain_controller2);
  b = a;
  b.gain_controller2.input_volume_control.enabled = true;
  EXPECT_NE(a.gain_controller2, b.gain_controller2);

  EXPECT_EQ(a.capture_level_adjustment, b.capture_level_adjustment);
  b.capture_level_adjustment.analog_mic_gain_emulation.initial_level = 100;
  EXPECT_NE(a.capture_level_adjustment, b.capture_level_adjustment);
}

TEST(OveloGainController2ExperimentTest, EnabledAloneSwitchesFullAnalogControlToAgc2) {
  // A bare "Enabled" trial turns the switch on with every parameter at its default.
  const absl::optional<GainController2ExperimentParams> params = ParseGainController2ExperimentParams("Enabled");
  ASSERT_TRUE(params);
  ASSERT_TRUE(params->agc2_config);
  EXPECT_FALSE(params->disallow_transient_suppressor_usage);
  // The override's input volume defaults are 20 for the minimum volume and -30 dBFS for the top of
  // the target range.
  EXPECT_EQ(params->agc2_config->input_volume_controller.min_input_volume, 20);
  EXPECT_EQ(params->agc2_config->input_volume_controller.target_range_max_dbfs, -30);

  // AdjustConfig turns both gain controller 1 flags off and enables gain controller 2 with input
  // volume control and the adaptive digital stage.
  const Config adjusted = AdjustConfig(FullAnalogGainControl(), params);
  EXPECT_FALSE(adjusted.gain_controller1.enabled);
  EXPECT_FALSE(adjusted.gain_controller1.analog_gain_controller.enabled);
  EXPECT_TRUE(adjusted.gain_controller2.enabled);
  EXPECT_TRUE(adjusted.gain_controller2.input_volume_control.enabled);
  const Config::GainController2::AdaptiveDigital& digital = adjusted.gain_controller2.adaptive_digital;
  EXPECT_TRUE(digital.enabled);
  // These values equal the adaptive_digital defaults in the default text form: headroom 6, max
  // gain 30, initial gain 8, change 3 dB/s, noise -50 dBFS.
  EXPECT_EQ(digital.headroom_db, 6.0f);
  EXPECT_EQ(digital.max_gain_db, 30.0f);
  EXPECT_EQ(digital.initial_gain_db, 8.0f);
  EXPECT_EQ(digital.max_gain_change_db_per_second, 3.0f);
  EXPECT_EQ(digital.max_output_noise_level_dbfs, -50.0f);
}

// An empty string, "Disabled", and "Enabled" with switch_to_agc2:false alone all give no params.
// switch_to_agc2:false plus disallow gives params without an override. A group suffix after
// "Enabled-" still counts as enabled.
TEST(OveloGainController2ExperimentTest, TrialValuesAndTheirEffect) {
  struct Case {
    const char* trial;
    bool params_expected;
    bool agc2_override;
    bool disallow_transient;
  };
  const Case cases[] = {
      {"", false, false, false},
      {"Disabled", false, false, false},
      {"Enabled,switch_to_agc2:false", false, false, false},
      {"Enabled,switch_to_agc2:false,disallow_transient_suppressor_usage:true", true, false, true},
      {"Enabled,disallow_transient_suppressor_usage:true", true, true, true},
      {"Enabled-Group,headroom_db:2", true, true, false},
  };
  for (const Case& c : cases) {
    // Tags any failure inside the loop with the trial string being tested.
    SCOPED_TRACE(c.trial);
    const absl::optional<GainController2ExperimentParams> params = ParseGainController2ExperimentParams(c.trial);
    ASSERT_EQ(params.has_value(), c.params_expected);
    // With no params, AdjustConfig must hand back the record unchanged; comparing the text forms
    // checks every section at once.
    if (!params) {
      const Config config = FullAnalogGainControl();
      EXPECT_EQ(AdjustConfig(config, params).ToString(), config.ToString());
      continue;
    }
    EXPECT_EQ(params->agc2_config.has_value(), c.agc2_override);
    EXPECT_EQ(params->disallow_transient_suppressor_usage, c.disallow_transient);
  }
}

// With the switch off, the disallow flag clears transient suppression and leaves both gain
// controller sections equal to the input.
TEST(OveloGainController2ExperimentTest, DisallowOnlyTurnsTransientSuppressionOff) {
  const auto params =
      ParseGainController2ExperimentParams("Enabled,switch_to_agc2:false,disallow_transient_suppressor_usage:true");
  Config config = FullAnalogGainControl();
  config.transient_suppression.enabled = true;
  const Config adjusted = AdjustConfig(config, params);
  EXPECT_FALSE(adjusted.transient_suppression.enabled);
  EXPECT_EQ(adjusted.gain_controller1, config.gain_controller1);
  EXPECT_EQ(adjusted.gain_controller2, config.gain_controller2);
}

TEST(OveloGainController2ExperimentTest, OutOfBoundsValuesKeepDefaults) {
  const auto params = ParseGainController2ExperimentParams(
      "Enabled,min_input_volume:300,clipped_ratio_threshold:1.5,max_output_noise_level_dbfs:3,"
      "target_range_min_dbfs:-60,speech_ratio_threshold:0.25,initial_gain_db:x");
  ASSERT_TRUE(params && params->agc2_config);
  const InputVolumeController::Config& volume = params->agc2_config->input_volume_controller;
  EXPECT_EQ(volume.min_input_volume, 20);
  EXPECT_EQ(volume.clipped_ratio_threshold, 0.1f);
  EXPECT_EQ(volume.target_range_min_dbfs, -60);
  EXPECT_EQ(volume.speech_ratio_threshold, 0.25f);
  EXPECT_EQ(params->agc2_config->adaptive_digital_controller.max_output_noise_level_dbfs, -50.0f);
  EXPECT_EQ(params->agc2_config->adaptive_digital_controller.initial_gain_db, 8.0f);
}

// Gain controller 2 already has input volume control on next to analog gain controller 1, so two
// input volume controllers are enabled. AdjustConfig logs one summary line and one line per failed
// condition, then returns the record as given.
TEST(OveloGainController2ExperimentTest, FailedPreconditionsLogAndKeepTheConfig) {
  // Error severity lets the capture record the precondition messages. The threshold is set back to
  // LS_NONE at the end of the test.
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_ERROR);
  platform::ScopedAndroidLogCapture log;
  Config config = FullAnalogGainControl();
  config.gain_controller2.enabled = true;
  config.gain_controller2.adaptive_digital.enabled = true;
  config.gain_controller2.input_volume_control.enabled = true;
  const Config adjusted = AdjustConfig(config, ParseGainController2ExperimentParams("Enabled"));
  EXPECT_EQ(adjusted.ToString(), config.ToString());
  EXPECT_EQ(CountLogLines(log, "Cannot adjust AGC config (precondition failed)"), 1);
  EXPECT_EQ(CountLogLines(log, "One and only one input volume controller must be enabled."), 1);
  EXPECT_EQ(CountLogLines(log, "The AGC2 input volume controller must be disabled."), 1);
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_NONE);
}

// Fixed digital gain controller 1 without the analog controller gives the switch nothing to
// replace, so the record passes through unchanged.
TEST(OveloGainController2ExperimentTest, WithoutAnalogControlNothingSwitches) {
  Config config;
  config.gain_controller1.enabled = true;
  config.gain_controller1.mode = Config::GainController1::kFixedDigital;
  config.gain_controller1.analog_gain_controller.enabled = false;
  const Config adjusted = AdjustConfig(config, ParseGainController2ExperimentParams("Enabled"));
  EXPECT_EQ(adjusted.ToString(), config.ToString());
}

// Level 7 clamps to kVeryHigh, mode -2 clamps to kAdaptiveAnalog and clipped_level_min 300 clamps
// to 254. Each clamp writes one log entry, which makes three.
TEST(OveloAudioProcessingConfigTest, ClampsFieldsOutsideTheirRanges) {
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_ERROR);
  platform::ScopedAndroidLogCapture log;
  Config config;
  config.noise_suppression.level = static_cast<Config::NoiseSuppression::Level>(7);
  config.gain_controller1.mode = static_cast<Config::GainController1::Mode>(-2);
  config.gain_controller1.analog_gain_controller.clipped_level_min = 300;
  const Config clamped = ClampConfigRanges(config);
  EXPECT_EQ(clamped.noise_suppression.level, Config::NoiseSuppression::kVeryHigh);
  EXPECT_EQ(clamped.gain_controller1.mode, Config::GainController1::kAdaptiveAnalog);
  EXPECT_EQ(clamped.gain_controller1.analog_gain_controller.clipped_level_min, 254);
  EXPECT_EQ(log.entries().size(), 3u);
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_NONE);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
