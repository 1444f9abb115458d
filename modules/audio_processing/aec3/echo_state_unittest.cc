/*
 * Drives EchoState through the harness with loud or near-silent noise render and hand-set
 * subtractor errors. The tests check delays and linear usability with the filter off and on, when
 * transparency begins, how early convergence delays it, the end of the initial phase and the
 * default residual echo scaling. Several loops count only the blocks that Step reports as active
 * at delay 0, because the render history lags the newest render at first.
 */
#include "modules/audio_processing/aec3/echo_state.h"

#include "gtest/gtest.h"
#include "modules/audio_processing/aec3/echo_state_test_harness.h"

namespace vrtc {
namespace {

using aec3_test::EchoStateHarness;

constexpr float kLoud = 3000.f;  // well above the active render limit

TEST(EchoStateTest, WithoutLinearFilterDelaysStayZeroAndLinearEstimateNeverUsable) {
  Aec3Settings settings;
  settings.filter.use_linear_filter = false;
  // With the filter on, 128 / 64 = 2 headroom blocks are used, because 200 blocks is still below
  // the 500 adapted blocks after which filter-shape delays take over.
  settings.delay.delay_headroom_samples = 128;  // would give 2 blocks with the filter on
  EchoStateHarness h(settings);
  for (int i = 0; i < 1000; ++i) {
    h.Step(kLoud, /*converged=*/true, /*delay_given=*/true);
    ASSERT_EQ(h.state().MinDirectPathFilterDelay(), 0);
    ASSERT_FALSE(h.state().UsableLinearEstimate());
  }

  // The same drive with the filter on does become usable.
  settings.filter.use_linear_filter = true;
  EchoStateHarness with_filter(settings);
  for (int i = 0; i < 200; ++i)
    with_filter.Step(kLoud, true, true);
  EXPECT_TRUE(with_filter.state().UsableLinearEstimate());
  EXPECT_EQ(with_filter.state().MinDirectPathFilterDelay(), 2);
}

TEST(EchoStateTest, TransparentOnlyAfterSixSecondsOfActiveRenderWithoutConvergence) {
  EchoStateHarness h((Aec3Settings()));
  // The loop advances only on active blocks. 1500 active blocks is 6 s at 250 blocks per second,
  // and the next active block turns transparency on.
  for (int active = 0; active < 1500;) {
    active += h.Step(kLoud, /*converged=*/false);
    ASSERT_FALSE(h.state().TransparentModeActive()) << "active block " << active;
  }
  ASSERT_TRUE(h.Step(kLoud, false));
  EXPECT_TRUE(h.state().TransparentModeActive());
  EXPECT_FALSE(h.state().UsableLinearEstimate());

  // Silent render does not count towards the 6 s.
  EchoStateHarness quiet((Aec3Settings()));
  // Render with amplitude 1 is expected to stay below the active limit, so no activity counter
  // advances.
  for (int i = 0; i < 3000; ++i)
    quiet.Step(1.f, false);
  EXPECT_FALSE(quiet.state().TransparentModeActive());

  // A bounded echo return loss never goes transparent.
  Aec3Settings bounded;
  bounded.ep_strength.bounded_erl = true;
  EchoStateHarness b(bounded);
  for (int i = 0; i < 2000; ++i)
    b.Step(kLoud, false);
  EXPECT_FALSE(b.state().TransparentModeActive());
}

TEST(EchoStateTest, FiftyOneConvergedBlocksHoldOffTransparencyFor15000ActiveBlocks) {
  EchoStateHarness h((Aec3Settings()));
  // The 51 converged blocks set convergence_seen_, and the test expects transparency to be held
  // off for exactly 15000 further active blocks.
  for (int i = 0; i < 51; ++i)
    h.Step(kLoud, /*converged=*/true);
  for (int i = 0; i < 15000; ++i) {
    h.Step(kLoud, /*converged=*/false);
    ASSERT_FALSE(h.state().TransparentModeActive()) << "non-converged block " << i;
  }
  h.Step(kLoud, false);
  EXPECT_TRUE(h.state().TransparentModeActive());
}

TEST(EchoStateTest, InitialPhaseEndsAfterConfiguredSecondsOfActiveRender) {
  EchoStateHarness h((Aec3Settings()));
  int transitions = 0;
  // 625 active blocks is 2.5 s, and exactly one block must report the transition. The delay change
  // that follows restores the initial state through ResetAfterDelayChange.
  for (int active = 0; active < 625;) {
    ASSERT_TRUE(h.state().InitialState());
    active += h.Step(kLoud, false);
    transitions += h.state().TransitionTriggered();
  }
  EXPECT_FALSE(h.state().InitialState());
  EXPECT_EQ(transitions, 1);
  h.state().HandleEchoPathChange(EchoPathChange(
      false, EchoPathChange::DelayAdjustment::kNewDelay, false));
  EXPECT_TRUE(h.state().InitialState());
}

TEST(EchoStateTest, ResidualEchoScalingIsOnesWithoutStationarity) {
  EchoStateHarness h((Aec3Settings()));
  h.Step(kLoud, false);
  std::array<float, kFftLengthBy2Plus1> scaling;
  // Filled with zeros first, so the check only passes if every entry is written with 1.
  scaling.fill(0.f);
  h.state().GetResidualEchoScaling(absl::MakeSpan(scaling));
  for (float s : scaling)
    EXPECT_EQ(s, 1.f);
}

}  // namespace
}  // namespace vrtc
