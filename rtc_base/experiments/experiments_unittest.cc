/*
 * Tests trial-driven experiment settings against two sources: the process-wide trial store, which
 * hands back only the bare on/off word, and a FixedConfig that can carry full parameter texts. The
 * fixture empties the store before and after each test. ALR settings come from a built-in default
 * when the screenshare trial is absent, and fail for any configured trial. RttMult and
 * NormalizeSimulcastSize get no number from an enabled trial, and FieldTrialBasedConfig reports
 * the stored word.
 */
#include <string>

#include "api/transport/field_trial_based_config.h"
#include "gtest/gtest.h"
#include "rtc_base/experiments/alr_experiment.h"
#include "rtc_base/experiments/normalize_simulcast_size_experiment.h"
#include "rtc_base/experiments/rtt_mult_experiment.h"
#include "system_wrappers/include/field_trial.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// A configuration answering fixed values, for the parameter texts a trial
// lookup can no longer give.
class FixedConfig : public VrtcKeyValueConfig {
 public:
  FixedConfig(std::string key, std::string value) : key_(std::move(key)), value_(std::move(value)) {}
  std::string Lookup(absl::string_view key) const override {
    // Any other key answers the empty string, as an absent trial does.
    return key == key_ ? value_ : std::string();
  }

 private:
  std::string key_;
  std::string value_;
};

class ExperimentsTest : public ::testing::Test {
 protected:
  // Starting and ending with an empty store keeps one test's trials from reaching the next.
  void SetUp() override { ReplaceFieldTrials(""); }
  void TearDown() override { ReplaceFieldTrials(""); }
};

TEST_F(ExperimentsTest, AlrSettingsFromTrials) {
  const char* kScreenshare = AlrExperimentSettings::kScreenshareProbingBweExperimentName;
  const char* kStrict = AlrExperimentSettings::kStrictPacingAndProbingExperimentName;
  // Neither ALR trial has a value yet, so at most one is enabled.
  EXPECT_TRUE(AlrExperimentSettings::MaxOneFieldTrialEnabled());
  {
    // An absent screenshare trial gives the built-in default.
    test::ScopedLogCapture log(rtc::LS_INFO);
    // The default gives 1.0, 2875, 80, 40, -60 and group 3, and logs them at info level.
    auto settings = AlrExperimentSettings::ParseFromTrial(kScreenshare);
    ASSERT_TRUE(settings);
    EXPECT_FLOAT_EQ(settings->pacing_factor, 1.0f);
    EXPECT_EQ(settings->max_paced_queue_time, 2875);
    EXPECT_EQ(settings->alr_bandwidth_usage_percent, 80);
    EXPECT_EQ(settings->alr_start_budget_level_percent, 40);
    EXPECT_EQ(settings->alr_stop_budget_level_percent, -60);
    EXPECT_EQ(settings->group_id, 3);
    EXPECT_TRUE(log.Contains(
        "Using ALR experiment settings: pacing factor: 1, max pacer queue length: 2875, ALR "
        "bandwidth usage percent: 80, ALR start budget level percent: 40, ALR end budget level "
        "percent: -60, ALR experiment group ID: 3"));
  }
  // Only the screenshare trial has a default, so an absent strict trial gives none.
  EXPECT_FALSE(AlrExperimentSettings::ParseFromTrial(kStrict));

  // Both trials now have a value; one is Disabled, but having a value is enough to fail the check.
  ReplaceFieldTrials("VRTC-StrictPacingAndProbing/Enabled/VRTC-ProbingScreenshareBwe/Disabled/");
  EXPECT_FALSE(AlrExperimentSettings::MaxOneFieldTrialEnabled());
  {
    // A configured trial reads as a bare word and fails to parse.
    test::ScopedLogCapture log(rtc::LS_INFO);
    // The lookup yields the bare word Enabled rather than six numbers.
    EXPECT_FALSE(AlrExperimentSettings::ParseFromTrial(kStrict));
    EXPECT_TRUE(log.Contains("Failed to parse ALR experiment: VRTC-StrictPacingAndProbing"));
  }
  ReplaceFieldTrials("VRTC-StrictPacingAndProbing/Enabled/");
  EXPECT_TRUE(AlrExperimentSettings::MaxOneFieldTrialEnabled());
}

TEST_F(ExperimentsTest, AlrSettingsFromAGivenConfiguration) {
  // Six comma-separated values are given, and the trailing _Dogfood is cut from the group id,
  // leaving 2.
  FixedConfig config("VRTC-X", "1.5,100,70,30,-20,2_Dogfood");
  auto settings = AlrExperimentSettings::ParseFromTrial(config, "VRTC-X");
  ASSERT_TRUE(settings);
  EXPECT_FLOAT_EQ(settings->pacing_factor, 1.5f);
  EXPECT_EQ(settings->max_paced_queue_time, 100);
  EXPECT_EQ(settings->group_id, 2);
  // Two values are too few.
  EXPECT_FALSE(AlrExperimentSettings::ParseFromTrial(FixedConfig("VRTC-X", "1.5,100"), "VRTC-X"));
  // Only a suffix at the very end is cut.
  EXPECT_FALSE(
      AlrExperimentSettings::ParseFromTrial(FixedConfig("VRTC-X", "_Dogfood_Dogfoodx"), "VRTC-X"));
  // Cutting the suffix leaves nothing to parse.
  EXPECT_FALSE(AlrExperimentSettings::ParseFromTrial(FixedConfig("VRTC-X", "_Dogfood"), "VRTC-X"));
}

TEST_F(ExperimentsTest, RttMultEndsInInvalidParameters) {
  EXPECT_FALSE(RttMultExperiment::IsEnabled());
  EXPECT_FALSE(RttMultExperiment::GetSettings());
  // A parameterised Enabled value reads as off. The bare word below enables the trial but carries
  // no parameters, so GetSettings warns and gives none.
  ReplaceFieldTrials("VRTC-RttMult/Enabled-0.5,100/");  // stored as off
  EXPECT_FALSE(RttMultExperiment::IsEnabled());
  ReplaceFieldTrials("VRTC-RttMult/Enabled/");
  EXPECT_TRUE(RttMultExperiment::IsEnabled());
  test::ScopedLogCapture log(rtc::LS_INFO);
  EXPECT_FALSE(RttMultExperiment::GetSettings());
  EXPECT_TRUE(log.Contains("Invalid number of parameters provided.", rtc::LS_WARNING));
}

TEST_F(ExperimentsTest, NormalizeSimulcastSizeReadsItsExponent) {
  struct Case {
    const char* value;
    absl::optional<int> exponent;
    const char* warning;
  };
  // Exponents 0 to 5 are accepted with nothing logged. Values outside that range, or no number at
  // all, give none with a warning.
  const Case cases[] = {
      {"Enabled-3", 3, nullptr},
      {"Enabled-0", 0, nullptr},
      {"Enabled-5", 5, nullptr},
      {"Enabled-6", absl::nullopt, "Unsupported exp value provided, value ignored."},
      {"Enabled--1", absl::nullopt, "Unsupported exp value provided, value ignored."},
      {"Enabled", absl::nullopt, "No parameter provided."},
  };
  for (const Case& c : cases) {
    test::ScopedLogCapture log(rtc::LS_INFO);
    EXPECT_EQ(NormalizeSimulcastSizeExperiment::ParseBase2Exponent(c.value), c.exponent)
        << c.value;
    if (c.warning != nullptr) {
      EXPECT_TRUE(log.Contains(c.warning, rtc::LS_WARNING)) << c.value;
    } else {
      EXPECT_TRUE(log.lines().empty()) << c.value;
    }
  }
}

TEST_F(ExperimentsTest, NormalizeSimulcastSizeFollowsTheTrial) {
  {
    test::ScopedLogCapture log(rtc::LS_INFO);
    // Absent and Disabled trials give none without the no-parameter warning; that warning appears
    // only once the trial is enabled.
    EXPECT_FALSE(NormalizeSimulcastSizeExperiment::GetBase2Exponent());
    ReplaceFieldTrials("VRTC-NormalizeSimulcastResolution/Disabled/");
    EXPECT_FALSE(NormalizeSimulcastSizeExperiment::GetBase2Exponent());
    EXPECT_FALSE(log.Contains("No parameter provided."));
  }
  // An enabled trial carries no number in the on/off store.
  ReplaceFieldTrials("VRTC-NormalizeSimulcastResolution/Enabled/");
  test::ScopedLogCapture log(rtc::LS_INFO);
  EXPECT_FALSE(NormalizeSimulcastSizeExperiment::GetBase2Exponent());
  EXPECT_TRUE(log.Contains("No parameter provided.", rtc::LS_WARNING));
}

TEST_F(ExperimentsTest, FieldTrialBasedConfigAnswersFromTheStore) {
  // Lookup returns the stored word, or the empty string for a trial not in the store.
  ReplaceFieldTrials("VRTC-A/Enabled/VRTC-B/Disabled/");
  FieldTrialBasedConfig config;
  EXPECT_EQ(config.Lookup("VRTC-A"), "Enabled");
  EXPECT_EQ(config.Lookup("VRTC-B"), "Disabled");
  EXPECT_EQ(config.Lookup("VRTC-C"), "");
}

}  // namespace
}  // namespace vrtc
