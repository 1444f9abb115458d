// The field-trial adjustment of the echo canceller's settings: each kind of
// trial (switches, the initial-state ladder, parameter lists, range-checked
// single values) and the precedence between them.
#include "modules/audio_processing/aec3/echo_canceller3_field_trials.h"

#include <functional>
#include <string>

#include "api/audio/echo_canceller3_config.h"
#include "gtest/gtest.h"
#include "platform/android/log.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {
namespace {

// Installs the given trial text for the life of the object and resets it on destruction, so each
// case sees only its own trials. The text is kept in a member so the pointer handed over stays
// valid while the object lives.
class ScopedAec3Trials {
 public:
  explicit ScopedAec3Trials(const std::string& text) : text_(text) {
    field_trial::SetFieldTrialTextForTesting(text_.c_str());
  }
  // Resetting with nullptr when the scope ends keeps one case's trials from reaching the next case
  // or test.
  ~ScopedAec3Trials() { field_trial::SetFieldTrialTextForTesting(nullptr); }

 private:
  const std::string text_;
};

// Counts captured entries that contain the text as a substring. An entry counts once even if the
// text appears in it twice, so the result is a number of lines, not of matches.
int CountLogLines(const platform::ScopedAndroidLogCapture& capture, const std::string& text) {
  int count = 0;
  for (const auto& entry : capture.entries()) {
    if (entry.text.find(text) != std::string::npos)
      ++count;
  }
  return count;
}

// The four non-default values show that the record passes through the adjustment rather than being
// rebuilt from defaults. The JSON comparison checks every field at once, including fields the test
// never set.
TEST(OveloAec3FieldTrialsTest, NoTrialLeavesTheRecordUnchanged) {
  EchoCanceller3Config config;
  config.delay.num_filters = 6;
  config.suppressor.normal_tuning.max_inc_factor = 3.5f;
  config.ep_strength.use_conservative_tail_frequency_response = false;
  config.multi_channel.stereo_detection_hysteresis_seconds = 0.25f;
  EXPECT_EQ(Aec3ConfigToJson(ApplyFieldTrialsToConfig(config)), Aec3ConfigToJson(config));
  // Unrelated or malformed trials change nothing either.
  ScopedAec3Trials trials(
      "VRTC-Aec3SomethingElse/Enabled/VRTC-Aec3UseNearendReverbLen/garbage/"
      "VRTC-Aec3SuppressorNormalMaxIncFactorOverride/abc/");
  // "garbage" is not a key:value list and "abc" is not a number, so both trials are refused, and a
  // trial name the adjustment does not know is ignored.
  EXPECT_EQ(Aec3ConfigToJson(ApplyFieldTrialsToConfig(config)), Aec3ConfigToJson(config));
}

TEST(OveloAec3FieldTrialsTest, SwitchesLaddersListsAndOverrides) {
  // Each case has the trial text, a step that may alter the fresh record before adjustment, and
  // the checks on the adjusted result.
  struct Case {
    const char* trials;
    std::function<void(EchoCanceller3Config*)> prepare;
    std::function<void(const EchoCanceller3Config&)> check;
  };
  // Leaves the record as constructed, so the check sees the trial's effect on a fresh record.
  const auto nothing = [](EchoCanceller3Config*) {};
  // The three initial-state cases show the ladder. With zero and 0.9 s both enabled, the shortest
  // wins (0). A group name that only starts with "Enabled" still counts, so 0.9 beats 2.0.
  // Lower-case "enabled" does not count, and the fresh 2.5 stays.
  const Case cases[] = {
      {"VRTC-Aec3UseZeroInitialStateDuration/Enabled/"
       "VRTC-Aec3UseDot9SecondsInitialStateDuration/Enabled/",
       nothing, [](const EchoCanceller3Config& c) { EXPECT_EQ(c.filter.initial_state_seconds, 0.f); }},
      {"VRTC-Aec3UseDot9SecondsInitialStateDuration/Enabled-with-suffix/"
       "VRTC-Aec3Use2Dot0SecondsInitialStateDuration/Enabled/",
       nothing,
       [](const EchoCanceller3Config& c) { EXPECT_EQ(c.filter.initial_state_seconds, 0.9f); }},
      {"VRTC-Aec3UseDot9SecondsInitialStateDuration/enabled/", nothing,
       [](const EchoCanceller3Config& c) { EXPECT_EQ(c.filter.initial_state_seconds, 2.5f); }},
      {"VRTC-Aec3AntiHowlingMinimizationKillSwitch/Enabled/"
       "VRTC-Aec3TransparentAntiHowlingGain/Enabled/",
       nothing,
       [](const EchoCanceller3Config& c) {
         // With the kill switch and the transparent gain both enabled, the activation threshold is
         // 25 and the gain 1.
         EXPECT_EQ(c.suppressor.high_bands_suppression.anti_howling_activation_threshold, 25.f);
         EXPECT_EQ(c.suppressor.high_bands_suppression.anti_howling_gain, 1.f);
       }},
      {"VRTC-Aec3AntiHowlingMinimizationKillSwitch/Enabled/", nothing,
       [](const EchoCanceller3Config& c) {
         // Without the transparent trial, the kill switch alone gives a gain of 0.01, so the gain
         // of 1 above comes from the transparent trial.
         EXPECT_EQ(c.suppressor.high_bands_suppression.anti_howling_gain, 0.01f);
       }},
      {"VRTC-Aec3ConservativeTailFreqResponse/Enabled/",
       [](EchoCanceller3Config* c) {
         // Set to false first, so that the Enabled group visibly turns it on.
         c->ep_strength.use_conservative_tail_frequency_response = false;
       },
       [](const EchoCanceller3Config& c) {
         EXPECT_TRUE(c.ep_strength.use_conservative_tail_frequency_response);
       }},
      {"VRTC-Aec3ConservativeTailFreqResponse/Disabled/", nothing,
       [](const EchoCanceller3Config& c) {
         // The Disabled group gives false, starting from a fresh record.
         EXPECT_FALSE(c.ep_strength.use_conservative_tail_frequency_response);
       }},
      {"VRTC-Aec3ConservativeTailFreqResponse/Control/",
       [](EchoCanceller3Config* c) {
         c->ep_strength.use_conservative_tail_frequency_response = false;
       },
       [](const EchoCanceller3Config& c) {
         // Control is neither on nor off: the prepared false survives.
         EXPECT_FALSE(c.ep_strength.use_conservative_tail_frequency_response);
       }},
      {"VRTC-Aec3SuppressorDominantNearendHoldDurationOverride/1000/", nothing,
       [](const EchoCanceller3Config& c) {
         // 1000 lies inside the field's range and is taken.
         EXPECT_EQ(c.suppressor.dominant_nearend_detection.hold_duration, 1000);
       }},
      {"VRTC-Aec3SuppressorDominantNearendHoldDurationOverride/-1/", nothing,
       [](const EchoCanceller3Config& c) {
         // -1 lies below the range, so the override is refused and the record keeps 50.
         EXPECT_EQ(c.suppressor.dominant_nearend_detection.hold_duration, 50);
       }},
      {"VRTC-Aec3SuppressorDominantNearendHoldDurationOverride/1001/", nothing,
       [](const EchoCanceller3Config& c) {
         // 1001 lies just above the range, so the top end of the range is 1000 inclusive.
         EXPECT_EQ(c.suppressor.dominant_nearend_detection.hold_duration, 50);
       }},
      {"VRTC-Aec3UseNearendReverbLen/default_len:0.5,nearend_len:1/", nothing,
       [](const EchoCanceller3Config& c) {
         // nearend_len:1 makes the whole list be refused: even the acceptable default_len:0.5 is
         // not taken, and both lengths keep 0.83.
         EXPECT_EQ(c.ep_strength.default_len, 0.83f);
         EXPECT_EQ(c.ep_strength.nearend_len, 0.83f);
       }},
      {"VRTC-Aec3UseNearendReverbLen/default_len:0.5,nearend_len:-0.3/", nothing,
       [](const EchoCanceller3Config& c) {
         // With nearend_len:-0.3 the list passes and both values are written as given.
         EXPECT_EQ(c.ep_strength.default_len, 0.5f);
         EXPECT_EQ(c.ep_strength.nearend_len, -0.3f);
       }},
      {"VRTC-Aec3RenderDelayEstimationLeftRightPrioritizationKillSwitch/Enabled/",
       [](EchoCanceller3Config* c) {
         // Set to true first, so that the kill switch visibly clears the capture-side preference.
         c->delay.capture_alignment_mixing.prefer_first_two_channels = true;
       },
       [](const EchoCanceller3Config& c) {
         EXPECT_FALSE(c.delay.capture_alignment_mixing.prefer_first_two_channels);
         // The render-side flag still comes out true with this kill switch enabled.
         EXPECT_TRUE(c.delay.render_alignment_mixing.prefer_first_two_channels);
       }},
      {"VRTC-Aec3SensitiveDominantNearendActivation/Enabled/"
       "VRTC-Aec3VerySensitiveDominantNearendActivation/Enabled/",
       nothing,
       [](const EchoCanceller3Config& c) {
         // With both the sensitive and the very sensitive activation enabled, the threshold comes
         // out 0.5.
         EXPECT_EQ(c.suppressor.dominant_nearend_detection.enr_threshold, 0.5f);
       }},
      {"VRTC-Aec3EnforceVeryLowActiveRenderLimit/Enabled/", nothing,
       [](const EchoCanceller3Config& c) {
         // The Enforce trial writes the fixed limit of 30.
         EXPECT_EQ(c.render_levels.active_render_limit, 30.f);
       }},
      {"VRTC-Aec3DelayEstimateSmoothingOverride/50%/", nothing,
       [](const EchoCanceller3Config& c) { EXPECT_EQ(c.delay.delay_estimate_smoothing, 0.5f); }},
      // The list has no range check; the single override after it wins.
      {"VRTC-Aec3SuppressorTuningOverride/normal_tuning_max_inc_factor:40,"
       "dominant_nearend_detection_hold_duration:-7,nearend_tuning_mask_hf_enr_suppress:0.6/"
       "VRTC-Aec3EnforceRapidlyAdjustingNormalSuppressorTunings/Enabled/"
       "VRTC-Aec3SuppressorNearendHfMaskSuppressOverride/0.7/",
       nothing,
       [](const EchoCanceller3Config& c) {
         // The list writes 40 with no range check, and the Enforce trial named with it leaves that
         // value as it is.
         EXPECT_EQ(c.suppressor.normal_tuning.max_inc_factor, 40.f);
         // A negative hold duration from the list is taken as it is; only validation repairs it
         // later.
         EXPECT_EQ(c.suppressor.dominant_nearend_detection.hold_duration, -7);
         // The list sets 0.6; the single-value override, applied after the list, replaces it with
         // 0.7.
         EXPECT_EQ(c.suppressor.nearend_tuning.mask_hf.enr_suppress, 0.7f);
       }},
      // Non-numbers and values beyond the float range would reach the gains
      // as non-numbers: they count as text that does not parse.
      {"VRTC-Aec3SuppressorTuningOverride/normal_tuning_max_inc_factor:nan,"
       "nearend_tuning_max_dec_factor_lf:1e39,dominant_nearend_detection_snr_threshold:-inf,"
       "normal_tuning_max_dec_factor_lf:0.125/",
       nothing,
       [](const EchoCanceller3Config& c) {
         // nan is refused, so the fresh 2 stays.
         EXPECT_EQ(c.suppressor.normal_tuning.max_inc_factor, 2.f);
         // 1e39 exceeds the largest float (about 3.4e38), so the entry is refused and the fresh
         // 0.25 stays.
         EXPECT_EQ(c.suppressor.nearend_tuning.max_dec_factor_lf, 0.25f);
         // -inf is refused like nan, so the fresh 30 stays.
         EXPECT_EQ(c.suppressor.dominant_nearend_detection.snr_threshold, 30.f);
         // The valid entry in the same list is still taken: refusal here is per entry, unlike the
         // reverb-length list above.
         EXPECT_EQ(c.suppressor.normal_tuning.max_dec_factor_lf, 0.125f);
       }},
      {"VRTC-Aec3StereoContentDetectionKillSwitch/Enabled/"
       "VRTC-Aec3HighPassFilterEchoReference/Enabled/VRTC-Aec3ShortHeadroomKillSwitch/Enabled/",
       nothing,
       [](const EchoCanceller3Config& c) {
         EXPECT_FALSE(c.multi_channel.detect_stereo_content);
         EXPECT_TRUE(c.filter.high_pass_filter_echo_reference);
         // The short-headroom kill switch sets the headroom to 128 samples.
         EXPECT_EQ(c.delay.delay_headroom_samples, 128u);
       }},
  };
  // Each case gets fresh trials and a fresh record, so no case depends on what an earlier one set.
  for (const Case& c : cases) {
    // Puts the trial text in any failure message from this iteration.
    SCOPED_TRACE(c.trials);
    ScopedAec3Trials trials(c.trials);
    EchoCanceller3Config config;
    // Runs before the adjustment, so the check sees how the trial treats a value that differs from
    // the fresh one.
    c.prepare(&config);
    c.check(ApplyFieldTrialsToConfig(config));
  }
}

// The fresh max_inc_factor is 2. An override that changes it logs one line with the old and new
// value; one that is refused or equal to the current value logs none.
TEST(OveloAec3FieldTrialsTest, SingleOverridesLogOnlyWhatTheyChange) {
  // The threshold is saved so the INFO level set next can be undone at the end of the test.
  const int32_t threshold = rtc::ovelo::GetLogSeverityThreshold();
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_INFO);
  // The expected line up to the new value; the value is appended when the line is checked for the
  // exact new value.
  const std::string line = "Key VRTC-Aec3SuppressorNormalMaxIncFactorOverride changing AEC3 parameter value from 2 to ";
  struct Case {
    const char* value;
    float expected;
    int lines;
  };
  // 12 is out of range and kept at 2 with no line. 3 and 10 are taken and logged once each. 2
  // equals the current value, so nothing is logged. The top of the range therefore lies at or
  // above 10 and below 12.
  const Case cases[] = {{"12", 2.f, 0}, {"3", 3.f, 1}, {"2", 2.f, 0}, {"10", 10.f, 1}};
  for (const Case& c : cases) {
    ScopedAec3Trials trials(std::string("VRTC-Aec3SuppressorNormalMaxIncFactorOverride/") +
                            c.value + "/");
    // A fresh capture per case keeps one case's log lines out of the next count.
    platform::ScopedAndroidLogCapture log;
    const EchoCanceller3Config adjusted = ApplyFieldTrialsToConfig(EchoCanceller3Config());
    EXPECT_EQ(adjusted.suppressor.normal_tuning.max_inc_factor, c.expected) << c.value;
    EXPECT_EQ(CountLogLines(log, line), c.lines) << c.value;
    if (c.lines) {
      // The exact new value appears in exactly one line.
      EXPECT_EQ(CountLogLines(log, line + c.value), 1) << c.value;
    }
  }
  // Puts back the threshold saved at the start, so later tests log as before.
  rtc::ovelo::SetLogSeverityThreshold(threshold);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
