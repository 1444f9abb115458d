// The engine's echo path state: the end of the initial phase, render
// activity and echo saturation limits, the direct-path delay from the
// headroom, the kill-switch trials on a delay change and the residual echo
// scaling's wait for strong render.
#include "sdk/ovelo/modules/audio_processing/aec3/echo_path_state.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "absl/types/span.h"
#include "api/audio/echo_canceller3_config.h"
#include "gtest/gtest.h"
#include "sdk/ovelo/modules/audio_processing/aec3/test/echo_path_driver.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {
namespace {

using aec3_test_rings::EchoPathDriver;

class ScopedEchoPathTrials {
 public:
  explicit ScopedEchoPathTrials(const char* text) {
    field_trial::SetFieldTrialTextForTesting(text);
  }
  ~ScopedEchoPathTrials() { field_trial::SetFieldTrialTextForTesting(nullptr); }
};

const EchoPathChange kDelayChange(false, EchoPathChange::DelayAdjustment::kNewDelay, false);

TEST(OveloEchoPathStateTest, InitialPhaseEndsAt625GoodBlocks) {
  EchoCanceller3Config config;
  EchoPathDriver driver(config, 1);
  int left_now_blocks = 0;
  for (int block = 1; block <= 700; ++block) {
    // A saturated capture block is not a good block.
    driver.Step(driver.NoiseBlock(1000.f), /*capture_saturated=*/block % 10 == 0);
    const int good_blocks = block - block / 10;
    EXPECT_EQ(driver.state().InInitialState(), good_blocks < 625) << block;
    if (driver.state().LeftInitialStateNow()) {
      ++left_now_blocks;
      EXPECT_EQ(good_blocks, 625);
    }
  }
  EXPECT_EQ(left_now_blocks, 1);
}

TEST(OveloEchoPathStateTest, ConservativeInitialPhaseLastsFiveSeconds) {
  EchoCanceller3Config config;
  config.filter.conservative_initial_phase = true;
  EchoPathDriver driver(config, 1);
  driver.Steps(1249, 1000.f);
  EXPECT_TRUE(driver.state().InInitialState());
  driver.Steps(1, 1000.f);
  EXPECT_FALSE(driver.state().InInitialState());
  EXPECT_TRUE(driver.state().LeftInitialStateNow());
}

TEST(OveloEchoPathStateTest, ActiveRenderNeedsMoreThanTheLimitSquaredTimes64) {
  struct Case {
    float level;
    size_t render_channels;
    size_t expected_active;
  };
  // 100 on every sample gives exactly 100^2 * 64; the second channel alone
  // may carry the activity.
  for (const Case& c : {Case{100.f, 1, 0}, Case{100.01f, 1, 1}, Case{99.f, 2, 0}}) {
    EchoCanceller3Config config;
    EchoPathDriver driver(config, 1, c.render_channels);
    auto block = driver.ConstantBlock(c.level);
    driver.Step(block);
    EXPECT_EQ(driver.state().active_render_blocks(), c.expected_active) << c.level;
    EXPECT_EQ(driver.state().strong_render_blocks(), c.expected_active) << c.level;
  }
  EchoCanceller3Config config;
  EchoPathDriver driver(config, 1, 2);
  auto block = driver.ConstantBlock(0.f);
  block[1].fill(101.f);
  driver.Step(block);
  EXPECT_EQ(driver.state().active_render_blocks(), 1u);
}

TEST(OveloEchoPathStateTest, NonLinearEchoSaturationAbove32000) {
  struct Case {
    float peak;
    bool capture_saturated;
    bool echo_can_saturate;
    bool expected;
  };
  // With idle filters the echo path gain is the default gain, 1.
  for (const Case& c : {Case{3200.f, true, true, false}, Case{3201.f, true, true, true},
                        Case{3201.f, false, true, false}, Case{3201.f, true, false, false}}) {
    EchoCanceller3Config config;
    config.ep_strength.echo_can_saturate = c.echo_can_saturate;
    EchoPathDriver driver(config, 1);
    auto block = driver.ConstantBlock(10.f);
    block[0][17] = -c.peak;
    driver.Step(block, c.capture_saturated);
    EXPECT_FALSE(driver.state().LinearEstimateUsable());
    EXPECT_EQ(driver.state().EchoSaturated(), c.expected) << c.peak;
    EXPECT_EQ(driver.state().CaptureSaturated(), c.capture_saturated);
    // The flag is decided anew in every block.
    driver.Step(block, /*capture_saturated=*/false);
    EXPECT_FALSE(driver.state().EchoSaturated());
  }
}

TEST(OveloEchoPathStateTest, LinearEchoSaturationFromTheSubtractorOutput) {
  EchoCanceller3Config config;
  EchoPathDriver driver(config, 2);
  const EchoDelayEstimate delay(EchoDelayEstimate::Quality::kRefined, 5);
  // More than 100 good blocks with an external delay make the linear
  // estimate usable.
  driver.Steps(100, 1000.f, false, delay);
  EXPECT_FALSE(driver.state().LinearEstimateUsable());
  driver.Steps(1, 1000.f, false, delay);
  EXPECT_TRUE(driver.state().LinearEstimateUsable());
  EXPECT_TRUE(driver.state().ExternalDelaySeen());
  EXPECT_EQ(driver.state().LinearOutputsUsable(), std::vector<bool>({true, true}));

  driver.outputs()[1].s_coarse_max_abs = 20000.f;
  driver.Steps(1, 1000.f, /*capture_saturated=*/true, delay);
  EXPECT_FALSE(driver.state().EchoSaturated());
  driver.outputs()[1].s_coarse_max_abs = 20001.f;
  driver.Steps(1, 1000.f, /*capture_saturated=*/true, delay);
  EXPECT_TRUE(driver.state().EchoSaturated());
  // Without an external delay in this call and no convergence seen, the
  // linear estimate is not usable any more.
  driver.Steps(1, 1000.f, false);
  EXPECT_FALSE(driver.state().LinearEstimateUsable());
}

TEST(OveloEchoPathStateTest, DirectPathDelayStartsAtTheHeadroom) {
  EchoCanceller3Config config;
  config.delay.delay_headroom_samples = 3 * 64 + 10;
  EchoPathDriver driver(config, 2);
  EXPECT_EQ(driver.state().MinFilterDelayBlocks(), 3);
  EXPECT_EQ(driver.state().FilterDelaysBlocks(), std::vector<int>({3, 3}));
  const EchoDelayEstimate delay(EchoDelayEstimate::Quality::kRefined, 5);
  // While the filters have had less than two seconds of strong render, an
  // external delay keeps the direct path at the headroom.
  // (The render three blocks back is what counts; the first three are
  // silent.)
  driver.Steps(3, 1000.f, false, delay);
  EXPECT_EQ(driver.state().strong_render_blocks(), 0u);
  driver.Steps(500, 1000.f, false, delay);
  EXPECT_EQ(driver.state().strong_render_blocks(), 500u);
  EXPECT_EQ(driver.state().MinFilterDelayBlocks(), 3);
  // Then the (idle) filters' own peak at 0 takes over.
  driver.Steps(1, 1000.f, false, delay);
  EXPECT_EQ(driver.state().MinFilterDelayBlocks(), 0);

  // Without an external delay the filters' delays are used at once.
  EchoPathDriver no_external(config, 1);
  no_external.Steps(1, 1000.f);
  EXPECT_EQ(no_external.state().MinFilterDelayBlocks(), 0);
  EXPECT_FALSE(no_external.state().ExternalDelaySeen());

  // Without the linear filter the delay stays where it was.
  config.filter.use_linear_filter = false;
  EchoPathDriver no_linear(config, 1);
  no_linear.Steps(3, 1000.f, false, delay);
  EXPECT_EQ(no_linear.state().MinFilterDelayBlocks(), 3);
  EXPECT_FALSE(no_linear.state().ExternalDelaySeen());
  EXPECT_FALSE(no_linear.state().LinearEstimateUsable());
}

TEST(OveloEchoPathStateTest, DelayChangeResetsUnlessTheKillSwitchesSayOtherwise) {
  struct Case {
    const char* trials;
    bool resets_counts;
    bool back_to_initial_state;
  };
  const Case cases[] = {
      {"", true, true},
      {"VRTC-Aec3AecStateFullResetKillSwitch/Enabled/", false, false},
      {"VRTC-Aec3DeactivateInitialStateResetKillSwitch/Enabled/", true, false},
  };
  for (const Case& c : cases) {
    ScopedEchoPathTrials trials(c.trials);
    EchoCanceller3Config config;
    EchoPathDriver driver(config, 1);
    const EchoDelayEstimate delay(EchoDelayEstimate::Quality::kRefined, 5);
    driver.Steps(700, 1000.f, false, delay);
    ASSERT_FALSE(driver.state().InInitialState());
    ASSERT_TRUE(driver.state().LinearEstimateUsable());
    driver.state().SetCaptureSaturation(true);

    driver.state().OnEchoPathChange(kDelayChange);
    EXPECT_EQ(driver.state().strong_render_blocks(), c.resets_counts ? 0u : 700u) << c.trials;
    EXPECT_EQ(driver.state().active_render_blocks(), c.resets_counts ? 0u : 700u) << c.trials;
    EXPECT_EQ(driver.state().LinearEstimateUsable(), !c.resets_counts) << c.trials;
    EXPECT_EQ(driver.state().CaptureSaturated(), !c.resets_counts) << c.trials;
    EXPECT_EQ(driver.state().InInitialState(), c.back_to_initial_state) << c.trials;

    // A gain change alone touches none of these.
    driver.state().OnEchoPathChange(
        EchoPathChange(true, EchoPathChange::DelayAdjustment::kNoChange, false));
    EXPECT_EQ(driver.state().InInitialState(), c.back_to_initial_state) << c.trials;

    // Linear usability comes back after more than 50 good blocks since the
    // reset (more than 100 since the start have been seen).
    driver.Steps(51, 1000.f, false, delay);
    EXPECT_TRUE(driver.state().LinearEstimateUsable()) << c.trials;
  }
}

TEST(OveloEchoPathStateTest, TransparentModeTurnsTheLinearEstimateOff) {
  struct Case {
    const char* trials;
    bool bounded_erl;
    bool expected_transparent;
  };
  // Render without any filter ever converging: the echo path looks absent.
  const Case cases[] = {
      {"", false, true},
      {"VRTC-Aec3TransparentModeHmm/Enabled/", false, true},
      {"VRTC-Aec3TransparentModeKillSwitch/Enabled/", false, false},
      {"", true, false},
  };
  for (const Case& c : cases) {
    ScopedEchoPathTrials trials(c.trials);
    EchoCanceller3Config config;
    config.ep_strength.bounded_erl = c.bounded_erl;
    EchoPathDriver driver(config, 1);
    const EchoDelayEstimate delay(EchoDelayEstimate::Quality::kRefined, 5);
    driver.Steps(200, 1000.f, false, delay);
    ASSERT_TRUE(driver.state().LinearEstimateUsable()) << c.trials;
    ASSERT_FALSE(driver.state().TransparentModeOn()) << c.trials;
    driver.Steps(2800, 1000.f, false, delay);
    EXPECT_EQ(driver.state().TransparentModeOn(), c.expected_transparent) << c.trials;
    EXPECT_EQ(driver.state().LinearEstimateUsable(), !c.expected_transparent) << c.trials;
  }
}

TEST(OveloEchoPathStateTest, ResidualEchoScalingWaitsForStrongRender) {
  struct Case {
    bool conservative;
    bool at_init;
    int ones_until;  // strong render blocks
  };
  for (const Case& c : {Case{false, false, 199}, Case{true, false, 374}, Case{false, true, 0}}) {
    EchoCanceller3Config config;
    config.filter.conservative_initial_phase = c.conservative;
    config.echo_audibility.use_stationarity_properties = true;
    config.echo_audibility.use_stationarity_properties_at_init = c.at_init;
    EchoPathDriver driver(config, 1);
    std::array<float, kFftLengthBy2Plus1> scaling;
    int first_zero_block = -1;
    // The render's stationarity is tracked once an external delay came; its
    // noise floor learns only when render content came before that delay.
    const EchoDelayEstimate delay(EchoDelayEstimate::Quality::kRefined, 5);
    for (int block = 1; block <= 500 && first_zero_block < 0; ++block) {
      driver.Steps(1, 1000.f, false,
                    block <= 2 ? absl::nullopt : absl::optional<EchoDelayEstimate>(delay));
      driver.state().ComputeResidualEchoScaling(absl::MakeSpan(scaling));
      if (std::find(scaling.begin(), scaling.end(), 0.f) != scaling.end())
        first_zero_block = block;
    }
    // Stationary render noise zeroes its bins once the filter had time.
    ASSERT_GT(first_zero_block, 0) << c.conservative << c.at_init;
    EXPECT_GT(first_zero_block, c.ones_until) << c.conservative << c.at_init;
    if (!c.at_init) {
      EXPECT_EQ(first_zero_block, c.ones_until + 1) << c.conservative;
    }
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
