// The engine's residual echo power estimator: saturation, the non-linear
// model's early-reflection gains (default, low-reflection trial,
// transparent mode), the ERLE choice under a dominant nearend, the render
// noise floor and its window at the start of the ring.
#include "sdk/ovelo/modules/audio_processing/aec3/residual_echo_estimator.h"

#include <algorithm>
#include <array>
#include <vector>

#include "absl/types/span.h"
#include "api/audio/echo_canceller3_config.h"
#include "gtest/gtest.h"
#include "sdk/ovelo/modules/audio_processing/aec3/test/echo_path_driver.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {
namespace {

using aec3_test_rings::EchoPathDriver;
using Spectrum = ResidualEchoPowerEstimator::Spectrum;

// Sets the field-trial text for its lifetime and clears it on destruction. Estimators read trials
// only when constructed, so they must be built while this object is alive.
class ScopedResidualEchoTrials {
 public:
  explicit ScopedResidualEchoTrials(const char* text) {
    field_trial::SetFieldTrialTextForTesting(text);
  }
  ~ScopedResidualEchoTrials() { field_trial::SetFieldTrialTextForTesting(nullptr); }
};

// Gates off: the non-linear residual echo is the gain times the largest
// render power in the window.
EchoCanceller3Config UngatedConfig() {
  EchoCanceller3Config config;
  config.echo_model.noise_gate_power = 0.f;
  config.echo_model.stationary_gate_slope = 0.f;
  config.echo_model.model_reverb_in_nonlinear_mode = false;
  return config;
}

// A reference per-bin maximum over channel-0 render offsets first..last, matching
// EchoGeneratingPower for a single render channel when the bounds match its window.
Spectrum WindowMax(const RenderHistoryView& render, int first, int last) {
  Spectrum x2{};
  for (int d = first; d <= last; ++d) {
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
      x2[k] = std::max(x2[k], render.Spectrum(d)[0][k]);
  }
  return x2;
}

struct Outputs {
  std::vector<Spectrum> R2;
  std::vector<Spectrum> R2_unbounded;
};

// Output vectors are sized from S2, so the S2 passed in sets the capture channel count. State,
// render and Y2 come from the same driver.
Outputs Estimate(ResidualEchoPowerEstimator* estimator, EchoPathDriver* driver,
                 const std::vector<Spectrum>& S2, bool dominant_nearend) {
  Outputs out{std::vector<Spectrum>(S2.size()), std::vector<Spectrum>(S2.size())};
  estimator->Estimate(driver->state(), driver->render(), S2, driver->Y2(), dominant_nearend,
                      absl::MakeSpan(out.R2), absl::MakeSpan(out.R2_unbounded));
  return out;
}

TEST(OveloResidualEchoTest, NonLinearEarlyReflectionGain) {
  struct Case {
    const char* trials;
    float default_gain;
    float expected_gain;
  };
  // The expected gain is the square of the amplitude gain: 1 gives 1, 0.5 gives 0.25, and the
  // enabled trial's 0.1 gives 0.01. A disabled trial falls back to the config gain.
  const Case cases[] = {
      {"", 1.f, 1.f},
      {"", 0.5f, 0.25f},
      {"VRTC-Aec3UseLowEarlyReflectionsDefaultGain/Enabled/", 1.f, 0.01f},
      {"VRTC-Aec3UseLowEarlyReflectionsDefaultGain/Disabled/", 0.5f, 0.25f},
  };
  for (const Case& c : cases) {
    ScopedResidualEchoTrials trials(c.trials);
    EchoCanceller3Config config = UngatedConfig();
    config.ep_strength.default_gain = c.default_gain;
    // The driver has two capture channels, while the estimator has one render channel.
    EchoPathDriver driver(config, 2);
    ResidualEchoPowerEstimator estimator(config, 1);
    driver.Steps(10, 1000.f);
    // This assert guarantees that the non-linear branch, which the expectation models, is the one
    // taken.
    ASSERT_FALSE(driver.state().LinearEstimateUsable());
    const Outputs out = Estimate(&estimator, &driver, std::vector<Spectrum>(2), false);
    const int d = driver.state().MinFilterDelayBlocks();
    const Spectrum x2 = WindowMax(driver.render(), std::max(0, d - 1), d + 1);
    for (size_t ch = 0; ch < 2; ++ch) {
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
        EXPECT_FLOAT_EQ(out.R2[ch][k], c.expected_gain * x2[k]) << c.trials << " " << k;
        // Exact equality holds because both outputs are assigned the same product in the
        // non-linear branch.
        EXPECT_EQ(out.R2_unbounded[ch][k], out.R2[ch][k]);
      }
    }
  }
}

TEST(OveloResidualEchoTest, TransparentModeGainWithoutTail) {
  EchoCanceller3Config config = UngatedConfig();
  // The tail is enabled here, so a match with no added tail shows that transparent mode skips it.
  config.echo_model.model_reverb_in_nonlinear_mode = true;
  EchoPathDriver driver(config, 1);
  ResidualEchoPowerEstimator estimator(config, 1);
  // The shared counter rule: active render with filters that never converge
  // for more than 1500 blocks.
  for (int block = 0; block < 1700 && !driver.state().TransparentModeOn(); ++block) {
    driver.Steps(1, 1000.f);
    Estimate(&estimator, &driver, std::vector<Spectrum>(1), false);
  }
  ASSERT_TRUE(driver.state().TransparentModeOn());
  const Outputs out = Estimate(&estimator, &driver, std::vector<Spectrum>(1), false);
  const int d = driver.state().MinFilterDelayBlocks();
  const Spectrum x2 = WindowMax(driver.render(), std::max(0, d - 1), d + 1);
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
    EXPECT_FLOAT_EQ(out.R2[0][k], 0.0001f * x2[k]) << k;
}

TEST(OveloResidualEchoTest, SaturatedEchoGivesTheCaptureSpectrum) {
  struct Case {
    bool linear;
    bool model_reverb;
  };
  // The three cases cover the non-linear branch without and with a modeled tail, and the linear
  // branch without one.
  for (const Case& c : {Case{false, false}, Case{false, true}, Case{true, false}}) {
    EchoCanceller3Config config = UngatedConfig();
    config.echo_model.model_reverb_in_nonlinear_mode = c.model_reverb;
    EchoPathDriver driver(config, 2);
    ResidualEchoPowerEstimator estimator(config, 1);
    // A refined delay of 5 blocks is supplied only in the linear case; the assert after the loop
    // confirms which branch is in use.
    const EchoDelayEstimate delay(EchoDelayEstimate::Quality::kRefined, 5);
    for (int block = 0; block < 120; ++block) {
      driver.Steps(1, 1000.f, false, c.linear ? absl::make_optional(delay) : absl::nullopt);
      Estimate(&estimator, &driver, std::vector<Spectrum>(2), false);
    }
    ASSERT_EQ(driver.state().LinearEstimateUsable(), c.linear);
    for (size_t ch = 0; ch < 2; ++ch) {
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
        driver.Y2()[ch][k] = 1000.f * (ch + 1) + k;
    }
    driver.outputs()[0].s_refined_max_abs = 30000.f;
    auto render = driver.ConstantBlock(0.f);
    render[0][3] = 5000.f;  // 5000 times the default gain of 1, times 10
    driver.Step(render, /*capture_saturated=*/true,
                c.linear ? absl::make_optional(delay) : absl::nullopt);
    // The max-abs output of 30000 and the saturated capture flag together must make the state
    // report saturation, otherwise the copy of Y2 is not tested.
    ASSERT_TRUE(driver.state().EchoSaturated());
    const Outputs out = Estimate(&estimator, &driver, std::vector<Spectrum>(2), false);
    const bool tail = c.linear || c.model_reverb;
    for (size_t ch = 0; ch < 2; ++ch) {
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
        // Saturation copies Y2 into R2, so any excess over Y2 can only come from the added tail.
        const float added = out.R2[ch][k] - driver.Y2()[ch][k];
        if (tail) {
          EXPECT_GE(added, 0.f);
          // The same tail on every channel.
          EXPECT_NEAR(added, out.R2[0][k] - driver.Y2()[0][k], 1e-3f * out.R2[ch][k]);
        } else {
          // Exact zero is expected because the copy adds no arithmetic when no tail is added.
          EXPECT_EQ(added, 0.f) << c.linear << " " << k;
        }
        // Both outputs receive the same Y2 copy and the same tail.
        EXPECT_EQ(out.R2_unbounded[ch][k], out.R2[ch][k]);
      }
    }
    // (Idle filters have no tail response, so only the flat non-linear tail
    // is seen here.)
    if (c.model_reverb) {
      float tail_sum = 0.f;
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
        tail_sum += out.R2[0][k] - driver.Y2()[0][k];
      // Per-bin checks alone would pass with an empty tail; this sum confirms the configured tail
      // actually contributes.
      EXPECT_GT(tail_sum, 0.f) << c.linear;
    }
  }
}

TEST(OveloResidualEchoTest, DominantNearendPicksTheUncompensatedErle) {
  struct Case {
    bool compensation_in_dominant_nearend;
    const char* trials;
    bool dominant;
    bool expected_onset_compensated;
  };
  // Only the second case, a dominant nearend with neither the config flag nor the trial, expects
  // the uncompensated ERLE.
  const Case cases[] = {
      {false, "", false, true},
      {false, "", true, false},
      {true, "", true, true},
      {false, "VRTC-Aec3UseErleOnsetCompensationInDominantNearend/Enabled/", true, true},
  };
  for (const Case& c : cases) {
    ScopedResidualEchoTrials trials(c.trials);
    EchoCanceller3Config config = UngatedConfig();
    config.ep_strength.erle_onset_compensation_in_dominant_nearend =
        c.compensation_in_dominant_nearend;
    EchoPathDriver driver(config, 1);
    // Two estimators see the same blocks; the second one's linear estimate
    // is zero, so it gives the reverb tail alone.
    ResidualEchoPowerEstimator estimator(config, 1);
    ResidualEchoPowerEstimator tail_only(config, 1);
    std::vector<Spectrum> S2(1);
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
      S2[0][k] = 1e6f + 1e4f * k;
    const EchoDelayEstimate delay(EchoDelayEstimate::Quality::kRefined, 5);
    // Strong render and a converged filter with the error a third of the
    // capture raise both ERLE estimates past their start-up; then the filter
    // stops converging and only the onset-compensated estimate decays.
    driver.Y2()[0].fill(3e8f);
    driver.E2()[0].fill(1e8f);
    SubtractorResult& output = driver.outputs()[0];
    output.y2 = 1e8f;
    output.e2_refined = 1e7f;
    output.e2_coarse = 1e8f;
    Outputs out;
    Outputs tail;
    for (int block = 0; block < 1000; ++block) {
      // From here on, both errors exceed the filter's y2, which is what stops the convergence.
      if (block == 700)
        output.e2_refined = output.e2_coarse = 2e8f;
      driver.Steps(1, 3000.f, false, delay);
      out = Estimate(&estimator, &driver, S2, c.dominant);
      tail = Estimate(&tail_only, &driver, std::vector<Spectrum>(1), c.dominant);
    }
    ASSERT_TRUE(driver.state().LinearEstimateUsable());
    // If the two ERLE estimates were equal, the case could not tell which one Estimate used.
    ASSERT_NE(driver.state().Erle(true)[0], driver.state().Erle(false)[0]);
    const Spectrum& erle = driver.state().Erle(c.expected_onset_compensated)[0];
    const Spectrum& erle_unbounded = driver.state().ErleUnbounded()[0];
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      // Subtracting the tail-only output leaves S2 / ERLE, because both estimators saw the same
      // blocks and so carry equal reverb state; the tolerance is relative to R2.
      EXPECT_NEAR(out.R2[0][k] - tail.R2[0][k], S2[0][k] / erle[k], 1e-5f * out.R2[0][k])
          << c.trials << " " << c.dominant << " " << k;
      EXPECT_NEAR(out.R2_unbounded[0][k] - tail.R2_unbounded[0][k], S2[0][k] / erle_unbounded[k],
                  1e-5f * out.R2_unbounded[0][k]);
    }
  }
}

TEST(OveloResidualEchoTest, RenderNoiseFloorFallsAtOnceAndRisesAfterTheHold) {
  EchoCanceller3Config config = UngatedConfig();
  config.echo_model.noise_floor_hold = 5;
  config.echo_model.min_noise_floor_power = 100.f;
  EchoPathDriver driver(config, 1);
  ResidualEchoPowerEstimator estimator(config, 1);
  // Steps a silent block, then overwrites channel 0 of the newest slot, so offset 0 shows exactly
  // `power` in every bin.
  auto set_render_power = [&](float power) {
    driver.Step(driver.ConstantBlock(0.f));
    RenderSpectrumRing& ring = driver.rings().spectrum_ring();
    ring.buffer[ring.read][0].fill(power);
    Estimate(&estimator, &driver, std::vector<Spectrum>(1), false);
  };
  // The floor starts at min_noise_floor_power.
  EXPECT_EQ(estimator.render_noise_floor()[7], 100.f);
  set_render_power(40.f);
  // A lower power replaces the floor at once and restarts the hold counter at 0.
  EXPECT_EQ(estimator.render_noise_floor()[7], 40.f);
  // Five blocks hold the floor; the sixth raises it by 10 %, but not below
  // the minimum.
  for (int block = 0; block < 5; ++block) {
    set_render_power(1000.f);
    EXPECT_EQ(estimator.render_noise_floor()[7], 40.f) << block;
  }
  set_render_power(1000.f);
  // The hold of 5 has run out: max(1.1 * 40, 100) = 100.
  EXPECT_EQ(estimator.render_noise_floor()[7], 100.f);
  set_render_power(1000.f);
  // 1.1 * 100 = 110, now above the minimum.
  EXPECT_FLOAT_EQ(estimator.render_noise_floor()[7], 110.f);
}

TEST(OveloResidualEchoTest, WindowStartsAtTheNewestBlockWhenThePreWindowIsLonger) {
  EchoCanceller3Config config = UngatedConfig();
  config.echo_model.render_pre_window_size = 4;
  config.echo_model.render_post_window_size = 2;
  EchoPathDriver driver(config, 1);
  ResidualEchoPowerEstimator estimator(config, 1);
  driver.Steps(10, 1000.f);
  // With delay 0, pre 4 and post 2, the window is first = max(0, -4) = 0 and last = 2.
  ASSERT_EQ(driver.state().MinFilterDelayBlocks(), 0);
  RenderSpectrumRing& ring = driver.rings().spectrum_ring();
  // A loud bin three blocks back is in the window; one four back is not.
  ring.buffer[ring.Offset(ring.read, 2)][0][9] = 1e9f;
  ring.buffer[ring.Offset(ring.read, 3)][0][11] = 1e9f;
  // A pre window that wrapped backward would reach this slot; clamping first at 0 keeps it out.
  ring.buffer[ring.Offset(ring.read, -1)][0][13] = 1e9f;  // the far end of the ring
  const Outputs out = Estimate(&estimator, &driver, std::vector<Spectrum>(1), false);
  EXPECT_EQ(out.R2[0][9], 1e9f);
  EXPECT_LT(out.R2[0][11], 1e9f);
  EXPECT_LT(out.R2[0][13], 1e9f);
}

TEST(OveloResidualEchoTest, AWindowLongerThanTheRingCostsOneRing) {
  EchoCanceller3Config config = UngatedConfig();
  // The post window of 2^40 is clamped to the ring size before the int cast.
  config.echo_model.render_post_window_size = size_t{1} << 40;
  EchoPathDriver driver(config, 1);
  ResidualEchoPowerEstimator estimator(config, 1);
  driver.Steps(10, 1000.f);
  RenderSpectrumRing& ring = driver.rings().spectrum_ring();
  ring.buffer[ring.Offset(ring.read, -1)][0][13] = 1e9f;  // the oldest slot
  const Outputs out = Estimate(&estimator, &driver, std::vector<Spectrum>(1), false);
  // With delay 0, last becomes ring_size - 1, so the oldest slot is inside the window and the loop
  // spans one ring.
  EXPECT_EQ(out.R2[0][13], 1e9f);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
