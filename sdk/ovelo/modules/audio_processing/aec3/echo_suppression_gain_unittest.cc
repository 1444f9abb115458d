// The engine's suppression gain: the blended thresholds, the gain with no
// echo and with saturated echo, the upper bands (one band, strong render
// peaks, anti-howling), the smallest gain over capture channels, the growth
// limit, the high-frequency limit's conditions and the subband nearend
// detector.
#include "sdk/ovelo/modules/audio_processing/aec3/echo_suppression_gain.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "api/audio/echo_canceller3_config.h"
#include "gtest/gtest.h"
#include "sdk/ovelo/modules/audio_processing/aec3/nearend_detectors.h"

namespace vrtc {
namespace ovelo {
namespace {

using Spectrum = EchoSuppressionGain::Spectrum;

Spectrum FilledSpectrum(float value) {
  Spectrum s;
  s.fill(value);
  return s;
}

Aec3Block RenderBlock(size_t bands, float level) {
  Aec3Block block = MakeAec3Block(bands, 1);
  for (auto& band : block)
    band[0].fill(level);
  return block;
}

struct GainInputs {
  explicit GainInputs(size_t channels)
      : nearend(channels, FilledSpectrum(1e6f)),
        echo(channels, FilledSpectrum(1e6f)),
        residual(channels, FilledSpectrum(0.f)),
        noise(channels, FilledSpectrum(100.f)) {}
  std::vector<Spectrum> nearend;
  std::vector<Spectrum> echo;
  std::vector<Spectrum> residual;
  std::vector<Spectrum> noise;
};

struct GainOutputs {
  Spectrum low;
  float high = -1.f;
};

GainOutputs Compute(EchoSuppressionGain* gain, const GainInputs& in, const Aec3Block& render,
                    const absl::optional<int>& peak = absl::nullopt, bool saturated = false,
                    bool clock_drift = false) {
  GainOutputs out;
  gain->ComputeGain(in.nearend, in.echo, in.residual, in.residual, in.noise, peak, saturated,
                    render, clock_drift, &out.high, &out.low);
  return out;
}

TEST(OveloEchoSuppressionGainTest, ThresholdsBlendInThirdsBetweenBands5And8) {
  EchoCanceller3Config::Suppressor::SuppressorTuning tuning = {
      {0.3f, 0.6f, 0.9f}, {0.6f, 0.9f, 1.2f}, 2.f, 0.25f};
  const EchoSuppressionGain::BandGainParameters p(5, 8, tuning);
  for (size_t k = 0; k <= 5; ++k)
    EXPECT_EQ(p.enr_transparent[k], 0.3f) << k;
  EXPECT_NEAR(p.enr_transparent[6], 0.4f, 1e-6f);
  EXPECT_NEAR(p.enr_suppress[6], 0.7f, 1e-6f);
  EXPECT_NEAR(p.emr_transparent[6], 1.0f, 1e-6f);
  EXPECT_NEAR(p.enr_transparent[7], 0.5f, 1e-6f);
  for (size_t k = 8; k < kFftLengthBy2Plus1; ++k) {
    EXPECT_EQ(p.enr_transparent[k], 0.6f) << k;
    EXPECT_EQ(p.enr_suppress[k], 0.9f) << k;
    EXPECT_EQ(p.emr_transparent[k], 1.2f) << k;
  }
  EXPECT_EQ(p.max_inc_factor, 2.f);
  EXPECT_EQ(p.max_dec_factor_lf, 0.25f);
  // Other band limits move the blend.
  const EchoSuppressionGain::BandGainParameters q(2, 4, tuning);
  EXPECT_NEAR(q.enr_transparent[3], 0.45f, 1e-6f);
  EXPECT_EQ(q.enr_transparent[4], 0.6f);
}

TEST(OveloEchoSuppressionGainTest, NoResidualEchoNoSuppression) {
  EchoCanceller3Config config;
  EchoSuppressionGain gain(config, DetectAec3Optimization(), 48000, 1);
  GainInputs in(1);
  in.echo[0].fill(0.f);
  for (int block = 0; block < 5; ++block) {
    const GainOutputs out = Compute(&gain, in, RenderBlock(3, 1000.f));
    for (float g : out.low)
      EXPECT_EQ(g, 1.f);
    EXPECT_EQ(out.high, 1.f);
  }
}

TEST(OveloEchoSuppressionGainTest, SaturatedEchoDropsTheMinimumGainAndTheUpperBands) {
  EchoCanceller3Config config;
  EchoSuppressionGain gain(config, DetectAec3Optimization(), 48000, 1);
  GainInputs in(1);
  // Strong residual echo: without saturation the minimum gain holds the
  // echo at the audible power (64 / 1e8).
  in.residual[0].fill(1e8f);
  // Quiet comfort noise: the masking rule alone would go below that.
  in.noise[0].fill(10.f);
  GainOutputs out = Compute(&gain, in, RenderBlock(3, 1000.f));
  EXPECT_NEAR(out.low[30], std::sqrt(64.f / 1e8f), 1e-7f);
  for (int block = 0; block < 30; ++block)
    out = Compute(&gain, in, RenderBlock(3, 1000.f), absl::nullopt, /*saturated=*/true);
  // The gain falls to what the masking rule gives, below the no-saturation
  // minimum.
  EXPECT_LT(out.low[30], std::sqrt(64.f / 1e8f));
  EXPECT_LE(out.high, 0.001f);
}

TEST(OveloEchoSuppressionGainTest, UpperBandsGain) {
  struct Case {
    size_t bands;
    absl::optional<int> peak;
    float render_high_level;
    float expected;
  };
  // No echo: the lower band's gain is 1, so only the upper-band rules act.
  const Case cases[] = {
      {1, 60, 1000.f, 1.f},                 // one band: nothing above 8 kHz
      {3, 56, 1000.f, 0.001f},              // strong peak near 8 kHz
      {3, 55, 1000.f, 1.f},                 // not near enough
      {3, absl::nullopt, 1000.f, 1.f},      // as loud above as below
      {2, absl::nullopt, 4000.f, 0.25f},    // anti-howling: sqrt(1/16)
      {3, absl::nullopt, 2.f, 1.f},         // below the activation threshold
  };
  for (const Case& c : cases) {
    EchoCanceller3Config config;
    config.suppressor.high_bands_suppression.anti_howling_gain = 1.f;
    EchoSuppressionGain gain(config, DetectAec3Optimization(), 48000, 1);
    GainInputs in(1);
    in.echo[0].fill(0.f);
    Aec3Block render = RenderBlock(c.bands, c.render_high_level);
    render[0][0].fill(1000.f);
    const GainOutputs out = Compute(&gain, in, render, c.peak);
    EXPECT_FLOAT_EQ(out.high, c.expected) << c.bands << " " << c.peak.value_or(-1);
  }
}

TEST(OveloEchoSuppressionGainTest, EchoAboveTheNoiseBoundsTheUpperBands) {
  EchoCanceller3Config config;
  config.suppressor.high_bands_suppression.enr_threshold = 2.f;
  config.suppressor.high_bands_suppression.max_gain_during_echo = 0.5f;
  for (float echo_level : {199.f, 201.f}) {
    EchoSuppressionGain gain(config, DetectAec3Optimization(), 48000, 2);
    GainInputs in(2);
    in.echo[0].fill(0.f);
    // The second channel's echo against its own noise decides.
    in.echo[1].fill(echo_level);
    const GainOutputs out = Compute(&gain, in, RenderBlock(2, 1000.f));
    EXPECT_EQ(out.high, echo_level > 200.f ? 0.5f : 1.f) << echo_level;
  }
}

TEST(OveloEchoSuppressionGainTest, TwoChannelsTakeTheSmallerGain) {
  EchoCanceller3Config config;
  EchoSuppressionGain both(config, DetectAec3Optimization(), 48000, 2);
  EchoSuppressionGain first(config, DetectAec3Optimization(), 48000, 1);
  EchoSuppressionGain second(config, DetectAec3Optimization(), 48000, 1);
  GainInputs in(2);
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    in.residual[0][k] = k % 2 ? 5e5f : 1e4f;
    in.residual[1][k] = k % 3 ? 2e4f : 8e5f;
    in.nearend[1][k] = 3e5f;
  }
  GainInputs in_first(1);
  GainInputs in_second(1);
  for (GainInputs* one : {&in_first, &in_second}) {
    const size_t ch = one == &in_first ? 0 : 1;
    one->nearend[0] = in.nearend[ch];
    one->residual[0] = in.residual[ch];
    // The first channel's comfort noise masks both.
    one->noise[0] = in.noise[0];
  }
  const Aec3Block render = RenderBlock(1, 1000.f);
  const GainOutputs out = Compute(&both, in, render);
  const GainOutputs out_first = Compute(&first, in_first, render);
  const GainOutputs out_second = Compute(&second, in_second, render);
  int second_lower = 0;
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    EXPECT_EQ(out.low[k], std::min(out_first.low[k], out_second.low[k])) << k;
    second_lower += out_second.low[k] < out_first.low[k];
  }
  EXPECT_GT(second_lower, 0);
}

TEST(OveloEchoSuppressionGainTest, GainGrowsByAtMostTheIncreaseFactor) {
  EchoCanceller3Config config;
  EchoSuppressionGain gain(config, DetectAec3Optimization(), 48000, 1);
  GainInputs in(1);
  in.nearend[0].fill(1e9f);
  in.residual[0].fill(1e9f);
  in.noise[0].fill(1e6f);
  GainOutputs out = Compute(&gain, in, RenderBlock(1, 1000.f));
  std::vector<float> power(kFftLengthBy2Plus1);
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
    power[k] = out.low[k] * out.low[k];
  // The echo falls far below the nearend (no suppression wanted, a low
  // minimum gain): the gain may only double per block (normal tuning).
  in.residual[0].fill(1e7f);
  for (int block = 0; block < 30; ++block) {
    out = Compute(&gain, in, RenderBlock(1, 1000.f));
    for (size_t k = 6; k < kFftLengthBy2Plus1; ++k) {
      const float next = out.low[k] * out.low[k];
      EXPECT_LE(next, std::max(2.f * power[k], config.suppressor.floor_first_increase) * 1.0001f)
          << block << " " << k;
      power[k] = next;
    }
  }
  EXPECT_EQ(out.low[40], 1.f);
}

TEST(OveloEchoSuppressionGainTest, HighFrequencyLimitWhenEchoDominatesOrTheClockDrifts) {
  EchoCanceller3Config config;
  // A subband detector that calls every block with more power in bin 2
  // than in bin 1 nearend.
  config.suppressor.use_subband_nearend_detection = true;
  config.suppressor.subband_nearend_detection.subband1 = {1, 1};
  config.suppressor.subband_nearend_detection.subband2 = {2, 2};
  config.suppressor.subband_nearend_detection.nearend_threshold = 1.f;
  config.suppressor.subband_nearend_detection.snr_threshold = 0.f;
  struct Case {
    bool nearend;
    bool clock_drift;
    bool conservative;
    bool limited;
  };
  for (const Case& c : {Case{false, false, false, true}, Case{true, false, false, false},
                        Case{true, true, false, true}, Case{true, false, true, true}}) {
    config.suppressor.conservative_hf_suppression = c.conservative;
    EchoSuppressionGain gain(config, DetectAec3Optimization(), 16000, 1);
    GainInputs in(1);
    in.nearend[0].fill(1e4f);
    in.nearend[0][2] = c.nearend ? 2e4f : 5e3f;
    in.residual[0].fill(0.f);
    // Echo at 2 kHz only: bins above it are limited to its gain.
    in.residual[0][16] = 1e6f;
    in.noise[0].fill(10.f);
    const GainOutputs out = Compute(&gain, in, RenderBlock(1, 1000.f), absl::nullopt, false,
                                    c.clock_drift);
    EXPECT_EQ(gain.NearendDominates(), c.nearend);
    EXPECT_LT(out.low[16], 1.f);
    EXPECT_EQ(out.low[40], c.limited ? out.low[16] : 1.f)
        << c.nearend << c.clock_drift << c.conservative;
  }
}

TEST(OveloEchoSuppressionGainTest, SubbandNearendDetector) {
  EchoCanceller3Config::Suppressor::SubbandNearendDetection config;
  config.nearend_average_blocks = 2;
  config.subband1 = {1, 2};
  config.subband2 = {5, 8};
  config.nearend_threshold = 0.5f;
  config.snr_threshold = 3.f;
  SubbandNearendDetector detector(config, 2);
  std::vector<Spectrum> nearend(2, FilledSpectrum(100.f));
  std::vector<Spectrum> noise(2, FilledSpectrum(10.f));
  std::vector<Spectrum> echo(2, FilledSpectrum(1e9f));
  // Subband 1 at 40 against 100 in subband 2 and 10 of noise: nearend on
  // the second channel only.
  nearend[1][1] = nearend[1][2] = 40.f;
  detector.Update(nearend, echo, noise, /*initial_phase=*/true);
  // The average of this block and a zero memory: 20 against 50, and not
  // above 3 times the noise.
  EXPECT_FALSE(detector.IsNearend());
  detector.Update(nearend, echo, noise, true);
  EXPECT_TRUE(detector.IsNearend());
  // Too close to the noise.
  noise[1].fill(14.f);
  detector.Update(nearend, echo, noise, true);
  EXPECT_FALSE(detector.IsNearend());
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
