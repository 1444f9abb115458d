// Residual echo model, suppression gain, comfort noise and the applier.
#include <cmath>

#include "gtest/gtest.h"
#include "modules/audio_processing/aec3/comfort_noise.h"
#include "modules/audio_processing/aec3/echo_state_test_harness.h"
#include "modules/audio_processing/aec3/residual_echo_model.h"
#include "modules/audio_processing/aec3/suppression_gain.h"

namespace vrtc {
namespace {

using aec3_test::EchoStateHarness;

// In transparent mode the residual echo is 0.0001 times the render power with no reverberant tail.
// The expected value is rebuilt from the larger render spectrum at delays 0 and 1, after the noise
// gate and the stationary-floor subtraction.
TEST(ResidualEchoModelTest, TransparentModeUsesGainOneTenThousandthAndNoTail) {
  EchoStateHarness h((Aec3Settings()));
  // Steps for at most 3000 blocks, stopping as soon as transparent mode is active.
  for (int i = 0; i < 3000 && !h.state().TransparentModeActive(); ++i)
    h.Step(3000.f, false);
  ASSERT_TRUE(h.state().TransparentModeActive());
  ResidualEchoModel model((Aec3Settings()), 1);
  std::vector<Spectrum65> S2(1), Y2(1), R2(1);
  S2[0].fill(0.f);
  Y2[0].fill(1e6f);
  model.Estimate(h.state(), h.history(), S2, Y2, absl::MakeSpan(R2));
  const Aec3Settings s;
  Spectrum65 X2{};
  for (int d = 0; d <= 1; ++d) {
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
      X2[k] = std::max(X2[k], h.history().Spectrum(d)[0][k]);
  }
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    float x = X2[k];
    if (x < s.echo_model.noise_gate_power)
      x = std::max(0.f, x - s.echo_model.noise_gate_slope * (s.echo_model.noise_gate_power - x));
    x = std::max(x - s.echo_model.stationary_gate_slope * model.render_noise_floor()[k], 0.f);
    // The tolerance is relative 1e-3 plus an absolute 1e-3 for bins near zero.
    EXPECT_NEAR(R2[0][k], 0.0001f * x, 1e-3f * (0.0001f * x) + 1e-3f) << k;
  }
}

TEST(ResidualEchoModelTest, SaturatedEchoGivesCapturePower) {
  EchoStateHarness h((Aec3Settings()));
  // Loops until Step reports true; one block with saturated capture then sets SaturatedEcho.
  while (!h.Step(20000.f, false)) {
  }
  h.Step(20000.f, false, false, /*saturated_capture=*/true);
  ASSERT_TRUE(h.state().SaturatedEcho());
  ResidualEchoModel model((Aec3Settings()), 1);
  std::vector<Spectrum65> S2(1), Y2(1), R2(1);
  S2[0].fill(0.f);
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
    Y2[0][k] = 1000.f * (k + 1);
  // The saturated residual must reach at least the capture power in every bin.
  model.Estimate(h.state(), h.history(), S2, Y2, absl::MakeSpan(R2));
  // Y2 plus the (non-negative) reverberant tail.
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
    EXPECT_GE(R2[0][k], Y2[0][k]);
}

TEST(ResidualEchoModelTest, RenderNoiseFloorRisesTenPercentPerBlockAfterHold) {
  EchoStateHarness h((Aec3Settings()));
  ResidualEchoModel model((Aec3Settings()), 1);
  std::vector<Spectrum65> S2(1), Y2(1), R2(1);
  S2[0].fill(0.f);
  Y2[0].fill(0.f);
  h.Step(0.f, false);  // silence pulls the floor to zero
  model.Estimate(h.state(), h.history(), S2, Y2, absl::MakeSpan(R2));
  EXPECT_EQ(model.render_noise_floor()[10], 0.f);
  // Fifty loud blocks leave the floor at zero because a hold keeps it there. The 51st block sets
  // it to 1638400, and the next raises it by 10 %.
  for (int i = 0; i < 50; ++i) {
    h.Step(30000.f, false);
    model.Estimate(h.state(), h.history(), S2, Y2, absl::MakeSpan(R2));
  }
  EXPECT_EQ(model.render_noise_floor()[10], 0.f);
  h.Step(30000.f, false);
  model.Estimate(h.state(), h.history(), S2, Y2, absl::MakeSpan(R2));
  EXPECT_FLOAT_EQ(model.render_noise_floor()[10], 1638400.f);
  h.Step(30000.f, false);
  model.Estimate(h.state(), h.history(), S2, Y2, absl::MakeSpan(R2));
  EXPECT_FLOAT_EQ(model.render_noise_floor()[10], 1.1f * 1638400.f);
}

// Transparent suppression gives unit gains, while zero_upper_bands still zeroes the upper-band
// gain. Through the applier, silent band 0 stays silent because the noise gain is sqrt(1 − 1²) =
// 0. Band 2 is zeroed by the gain, and band 1 holds only comfort noise at 0.4/64.
TEST(SuppressionTest, TransparentWithZeroUpperBandsLeavesOnlyComfortNoiseInBandOne) {
  Aec3Settings settings;
  settings.suppressor.force_transparent_suppression = true;
  settings.suppressor.zero_upper_bands = true;
  EchoStateHarness h(settings, 3);
  h.Step(1000.f, false);
  EchoSuppressionGain gain(settings, 48000);
  NarrowBandDetector detector(settings);
  Spectrum65 ones, g;
  ones.fill(1e6f);
  float high_gain = -1.f;
  gain.GetGain(ones, ones, ones, ones, detector, h.state(), h.render(), &high_gain, &g);
  EXPECT_EQ(high_gain, 0.f);
  for (float v : g)
    EXPECT_EQ(v, 1.f);

  ComfortNoiseSource noise(42);
  ComplexSpectrum low, high, E;
  E.Clear();
  noise.Compute(false, ones, &low, &high);
  SuppressionApplier applier(48000, 1);
  Aec3Block block = MakeAec3Block(3, 1);
  // Two calls are needed because the upper bands come out one block late: the first returns the
  // zero memory, the second the first call's bands.
  for (int i = 0; i < 2; ++i) {
    for (size_t b = 1; b < 3; ++b)
      block[b][0].fill(5000.f);
    applier.Apply({&low, 1}, {&high, 1}, g, high_gain, {&E, 1}, &block);
  }
  float band1_energy = 0.f;
  for (size_t j = 0; j < kBlockSize; ++j) {
    EXPECT_EQ(block[0][0][j], 0.f);  // gain 1 on a silent spectrum: no noise
    EXPECT_EQ(block[2][0][j], 0.f);
    band1_energy += block[1][0][j] * block[1][0][j];
  }
  EXPECT_GT(band1_energy, 0.f);
}

// Saturated echo sets the minimum gain to zero, so a huge echo pulls band-0 gains down with no
// floor and the upper-band gain to 0.001 or less.
TEST(SuppressionTest, SaturatedEchoDropsMinimumGainAndUpperBands) {
  Aec3Settings settings;
  EchoStateHarness h(settings, 3);
  while (!h.Step(20000.f, false)) {
  }
  h.Step(20000.f, false, false, /*saturated_capture=*/true);
  ASSERT_TRUE(h.state().SaturatedEcho());
  EchoSuppressionGain gain(settings, 48000);
  NarrowBandDetector detector(settings);
  Spectrum65 nearend, echo, noise, g;
  nearend.fill(1e4f);
  echo.fill(1e12f);
  noise.fill(100.f);
  float high_gain = 1.f;
  for (int i = 0; i < 30; ++i)
    gain.GetGain(nearend, echo, echo, noise, detector, h.state(), h.render(), &high_gain, &g);
  EXPECT_LE(high_gain, 0.001f);
  EXPECT_LT(g[30], 0.001f);
}

// A tone of 60 cycles per 128 samples puts the render peak in bin 60, above 55. The upper-band
// gain is then forced to 0.001 whatever the ratios are.
TEST(SuppressionTest, NarrowRenderPeakAboveBin55ForcesHighBandGain) {
  Aec3Settings settings;
  auto buffer = RenderDelayBuffer::Create(settings, 48000, 1);
  buffer->ResetAlignment();
  EchoState state(settings, 1);
  NarrowBandDetector detector(settings);
  Aec3Block render = MakeAec3Block(3, 1);
  int n = 0;
  for (int i = 0; i < 50; ++i) {
    for (size_t j = 0; j < kBlockSize; ++j, ++n)
      render[0][0][j] = 10000.f * std::sin(2.f * static_cast<float>(M_PI) * 60.f * n / 128.f);
    buffer->InsertRenderBlock(render);
    buffer->PrepareCaptureProcessing();
    detector.Update(buffer->RenderHistory(), size_t{0});
  }
  ASSERT_TRUE(detector.NarrowPeakBand().has_value());
  EXPECT_EQ(*detector.NarrowPeakBand(), 60);
  EchoSuppressionGain gain(settings, 48000);
  Spectrum65 ones, g;
  ones.fill(1.f);
  float high_gain = 1.f;
  // A freshly built EchoState suffices, since the narrow-peak check comes before the saturation
  // and energy checks.
  gain.GetGain(ones, ones, ones, ones, detector, state, render, &high_gain, &g);
  EXPECT_FLOAT_EQ(high_gain, 0.001f);
}

// Equal seeds give identical noise; seeds 42 and 43 must differ in more than 800 of the 20 × 65 =
// 1300 low-band real parts.
TEST(SuppressionTest, ComfortNoiseIsRepeatableAndDiffersBetweenChannels) {
  Spectrum65 Y2;
  Y2.fill(1e5f);
  ComfortNoiseSource a(42), b(42), c(43);
  ComplexSpectrum la, ha, lb, hb, lc, hc;
  int differing = 0;
  for (int i = 0; i < 20; ++i) {
    a.Compute(false, Y2, &la, &ha);
    b.Compute(false, Y2, &lb, &hb);
    c.Compute(false, Y2, &lc, &hc);
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      ASSERT_EQ(la.re[k], lb.re[k]);
      ASSERT_EQ(la.im[k], lb.im[k]);
      differing += la.re[k] != lc.re[k];
    }
  }
  EXPECT_GT(differing, 20 * 40);
}

// Ten blocks of near-end far above a small echo make the stored near-end exceed the stored echo. A
// sudden huge echo may then pull bins 0–5 down only by max_dec_factor_lf per block, while bin 20
// drops more than tenfold.
TEST(SuppressionTest, LowBinsFallNoFasterThanTheDecreaseFactorAfterNearEnd) {
  Aec3Settings settings;
  EchoStateHarness h(settings);
  h.Step(1000.f, false);
  EchoSuppressionGain gain(settings, 16000);
  NarrowBandDetector detector(settings);
  Spectrum65 nearend, small_echo, big_echo, noise, g1, g2;
  nearend.fill(1e7f);
  small_echo.fill(1.f);
  big_echo.fill(1e10f);
  noise.fill(100.f);
  float high_gain;
  for (int i = 0; i < 10; ++i)
    gain.GetGain(nearend, small_echo, small_echo, noise, detector, h.state(), h.render(),
                 &high_gain, &g1);
  gain.GetGain(nearend, big_echo, big_echo, noise, detector, h.state(), h.render(), &high_gain,
               &g2);
  for (size_t k = 0; k < 6; ++k)  // amplitude gains: the power factor 0.25 is 0.5 here
    EXPECT_GE(g2[k], 0.5f * g1[k] * 0.999f) << k;
  EXPECT_LT(g2[20], 0.1f * g1[20]);  // higher bins may collapse at once
}

}  // namespace
}  // namespace vrtc
