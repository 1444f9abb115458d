// The shared comfort noise source, spectrum averager, dominant nearend
// detector and suppression filter as the engine builds them: the noise
// estimates, floor and seed across channels, the average, the detector's trigger,
// hold and exit per capture channel, the gain and noise mix, the overlap-add,
// the upper bands one block late with band-1 noise, and the clamps.
#include <malloc.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/aec3_settings.h"
#include "modules/audio_processing/aec3/block_fft.h"
#include "modules/audio_processing/aec3/comfort_noise.h"
#include "modules/audio_processing/aec3/nearend_dominance_detector.h"
#include "modules/audio_processing/aec3/power_moving_average.h"
#include "modules/audio_processing/aec3/suppression_applier.h"
#include "rtc_base/array_view.h"

namespace vrtc {
namespace ovelo {
namespace {

using Spectrum = std::array<float, kFftLengthBy2Plus1>;

ComplexSpectrum RandomSpectrum(std::mt19937* rng, float deviation) {
  std::normal_distribution<float> value(0.f, deviation);
  ComplexSpectrum X;
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    X.re[k] = value(*rng);
    X.im[k] = value(*rng);
  }
  X.im[0] = X.im[kFftLengthBy2] = 0.f;
  return X;
}

ComplexSpectrum ZeroSpectrum() {
  ComplexSpectrum X;
  X.Clear();
  return X;
}

Spectrum Filled(float v) {
  Spectrum s;
  s.fill(v);
  return s;
}

// Inputs of a run of blocks through one applier.
struct ApplierInputs {
  std::vector<ComplexSpectrum> E;
  std::vector<ComplexSpectrum> low_noise;
  std::vector<ComplexSpectrum> high_noise;
  std::vector<std::array<float, kBlockSize>> band1;
};

ApplierInputs RandomInputs(int blocks, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> sample(0.f, 300.f);
  ApplierInputs in;
  for (int b = 0; b < blocks; ++b) {
    in.E.push_back(RandomSpectrum(&rng, 2000.f));
    in.low_noise.push_back(RandomSpectrum(&rng, 50.f));
    in.high_noise.push_back(RandomSpectrum(&rng, 50.f));
    std::array<float, kBlockSize> x;
    for (float& v : x)
      v = sample(rng);
    in.band1.push_back(x);
  }
  return in;
}

// Runs the blocks at `rate_hz` with one capture channel; band 1 and above
// carry `in.band1` on entry. Returns the output blocks.
std::vector<Aec3Block> RunApplier(int rate_hz, const ApplierInputs& in, const Spectrum& gain,
                                  float high_gain) {
  SuppressionApplier applier(rate_hz, 1);
  const size_t bands = static_cast<size_t>(rate_hz / 16000);
  std::vector<Aec3Block> out;
  for (size_t b = 0; b < in.E.size(); ++b) {
    Aec3Block block = MakeAec3Block(bands, 1);
    for (size_t band = 1; band < bands; ++band)
      block[band][0] = in.band1[b];
    applier.Apply({&in.low_noise[b], 1}, {&in.high_noise[b], 1}, gain, high_gain, {&in.E[b], 1},
                  &block);
    out.push_back(block);
  }
  return out;
}

void ExpectBandsNear(const std::vector<Aec3Block>& a, const std::vector<Aec3Block>& b,
                     size_t band, float tolerance, const char* what) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t n = 0; n < a.size(); ++n) {
    for (size_t i = 0; i < kBlockSize; ++i)
      ASSERT_NEAR(a[n][band][0][i], b[n][band][0][i], tolerance) << what << " block " << n;
  }
}

TEST(OveloSuppressionApplierTest, UnitGainAddsNoNoiseAndZeroGainGivesNoiseOnly) {
  const ApplierInputs in = RandomInputs(6, 1);
  ApplierInputs no_noise = in;
  ApplierInputs no_signal = in;
  for (size_t b = 0; b < in.E.size(); ++b) {
    no_noise.low_noise[b] = ZeroSpectrum();
    no_signal.E[b] = ZeroSpectrum();
  }
  ExpectBandsNear(RunApplier(16000, in, Filled(1.f), 1.f),
                  RunApplier(16000, no_noise, Filled(1.f), 1.f), 0, 0.f, "g = 1");
  ExpectBandsNear(RunApplier(16000, in, Filled(0.f), 1.f),
                  RunApplier(16000, no_signal, Filled(0.f), 1.f), 0, 0.f, "g = 0");
}

// Band 0 is the square-root-Hann overlap-add of the gained spectrum,
// scaled by 2/128: checked against the inverse transforms directly.
TEST(OveloSuppressionApplierTest, BandZeroIsTheWindowedOverlapAdd) {
  const ApplierInputs in = RandomInputs(4, 2);
  const std::vector<Aec3Block> out = RunApplier(16000, in, Filled(0.5f), 1.f);
  BlockFft fft;
  const std::array<float, kFftLength>& w = SqrtHanningWindow128();
  std::array<float, kBlockSize> old{};
  const float noise_gain = std::sqrt(1.f - 0.25f);
  for (size_t b = 0; b < in.E.size(); ++b) {
    ComplexSpectrum X;
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      X.re[k] = 0.5f * in.E[b].re[k] + noise_gain * in.low_noise[b].re[k];
      X.im[k] = 0.5f * in.E[b].im[k] + noise_gain * in.low_noise[b].im[k];
    }
    X.im[0] = X.im[kFftLengthBy2] = 0.f;
    std::array<float, kFftLength> t;
    fft.Ifft(X, &t);
    for (size_t i = 0; i < kBlockSize; ++i) {
      const float expected = (old[i] * w[kBlockSize + i] + t[i] * w[i]) * (2.f / 128.f);
      ASSERT_NEAR(out[b][0][0][i], expected, 1e-3f * (1.f + std::fabs(expected))) << b;
    }
    std::copy(t.begin() + kBlockSize, t.end(), old.begin());
  }
}

// Upper bands leave one block late, scaled by the upper-bands gain; band 1
// gets the high-band noise (first half of its inverse transform) scaled by
// 0.4 sqrt(1 - g^2) 2/128, band 2 none.
TEST(OveloSuppressionApplierTest, UpperBandsOneBlockLateWithBandOneNoise) {
  const ApplierInputs in = RandomInputs(5, 3);
  BlockFft fft;
  for (float high_gain : {1.f, 0.6f, 0.f}) {
    const std::vector<Aec3Block> out = RunApplier(48000, in, Filled(0.7f), high_gain);
    const float a = 0.4f * std::sqrt(1.f - high_gain * high_gain) * (2.f / 128.f);
    for (size_t band : {1u, 2u}) {
      for (float v : out[0][band][0])
        ASSERT_EQ(v, 0.f) << "the first block of band " << band;
    }
    for (size_t b = 1; b < in.E.size(); ++b) {
      std::array<float, kFftLength> u;
      fft.Ifft(in.high_noise[b - 1], &u);
      for (size_t i = 0; i < kBlockSize; ++i) {
        const float scaled = in.band1[b - 1][i] * high_gain;
        ASSERT_NEAR(out[b][1][0][i], scaled + a * u[i], 1e-3f) << high_gain << " block " << b;
        ASSERT_FLOAT_EQ(out[b][2][0][i], scaled) << high_gain << " block " << b;
      }
    }
  }
}

TEST(OveloSuppressionApplierTest, GainsOutsideZeroToOneAreClampedAndSamplesSaturate) {
  const ApplierInputs in = RandomInputs(5, 4);
  ExpectBandsNear(RunApplier(48000, in, Filled(1.5f), 2.f), RunApplier(48000, in, Filled(1.f), 1.f),
                  0, 0.f, "gain above 1, band 0");
  ExpectBandsNear(RunApplier(48000, in, Filled(1.5f), 2.f), RunApplier(48000, in, Filled(1.f), 1.f),
                  1, 0.f, "gain above 1, band 1");
  ExpectBandsNear(RunApplier(48000, in, Filled(-0.5f), -1.f),
                  RunApplier(48000, in, Filled(0.f), 0.f), 0, 0.f, "negative gain, band 0");
  ExpectBandsNear(RunApplier(48000, in, Filled(-0.5f), -1.f),
                  RunApplier(48000, in, Filled(0.f), 0.f), 2, 0.f, "negative gain, band 2");

  ApplierInputs loud = in;
  for (size_t b = 0; b < loud.E.size(); ++b) {
    for (float& v : loud.E[b].re)
      v *= 1000.f;
    loud.band1[b].fill(1e6f);
  }
  bool saturated = false;
  for (const Aec3Block& block : RunApplier(48000, loud, Filled(1.f), 1.f)) {
    for (const auto& band : block) {
      for (float v : band[0]) {
        ASSERT_GE(v, -32768.f);
        ASSERT_LE(v, 32767.f);
        saturated |= v == 32767.f || v == -32768.f;
      }
    }
  }
  EXPECT_TRUE(saturated);
}

TEST(OveloSpectrumAveragerTest, MeanOfTheLastNBlocks) {
  for (size_t n : {1u, 2u, 4u}) {
    SpectrumAverager averager(n);
    std::vector<float> history;
    for (int b = 1; b <= 9; ++b) {
      Spectrum average;
      averager.Average(Filled(static_cast<float>(b * b)), &average);
      history.push_back(static_cast<float>(b * b));
      float expected = 0.f;
      for (size_t j = 0; j < n && j < history.size(); ++j)
        expected += history[history.size() - 1 - j];
      expected /= static_cast<float>(n);
      for (float v : average)
        ASSERT_FLOAT_EQ(v, expected) << "n " << n << " block " << b;
    }
  }
}

// Near-end, residual echo and noise spectra with the given energies spread
// over bins 1-15, and `outside` in bin 0 and bins 16-64.
struct DominanceBlock {
  Spectrum nearend;
  Spectrum echo;
  Spectrum noise;
};

DominanceBlock Energies(float nearend, float echo, float noise, float outside = 0.f) {
  DominanceBlock b;
  for (Spectrum* s : {&b.nearend, &b.echo, &b.noise})
    s->fill(outside);
  for (size_t k = 1; k <= 15; ++k) {
    b.nearend[k] = nearend / 15.f;
    b.echo[k] = echo / 15.f;
    b.noise[k] = noise / 15.f;
  }
  return b;
}

// The near end dominates: echo < 0.25 x near end and near end > 30 x noise.
const DominanceBlock kDominant = Energies(1000.f, 100.f, 1.f);
// Neither dominance nor strong echo.
const DominanceBlock kNeutral = Energies(1000.f, 1000.f, 1.f);
// Strong echo: echo > 10 x near end and echo > 30 x noise.
const DominanceBlock kStrongEcho = Energies(100.f, 1500.f, 1.f);

void UpdateMono(NearendDominanceDetector* detector, const DominanceBlock& b, bool initial = false) {
  detector->Update(b.nearend, b.echo, b.noise, initial);
}

TEST(OveloNearendDominanceTest, TriggersOnThe12thBlockAndHolds48More) {
  NearendDominanceDetector detector{Aec3Settings::Suppressor::DominantNearendDetection()};
  for (int block = 1; block <= 12; ++block) {
    UpdateMono(&detector, kDominant);
    ASSERT_EQ(detector.IsNearendState(), block == 12) << block;
  }
  // The hold is re-armed while dominance lasts, then runs out 48 blocks
  // after it stops.
  for (int block = 0; block < 20; ++block) {
    UpdateMono(&detector, kDominant);
    ASSERT_TRUE(detector.IsNearendState());
  }
  for (int block = 1; block <= 49; ++block) {
    UpdateMono(&detector, kNeutral);
    ASSERT_EQ(detector.IsNearendState(), block <= 48) << block;
  }
}

TEST(OveloNearendDominanceTest, OneStrongEchoBlockEndsIt) {
  NearendDominanceDetector detector{Aec3Settings::Suppressor::DominantNearendDetection()};
  for (int block = 0; block < 15; ++block)
    UpdateMono(&detector, kDominant);
  ASSERT_TRUE(detector.IsNearendState());
  UpdateMono(&detector, kStrongEcho);
  EXPECT_FALSE(detector.IsNearendState());
  // The trigger count fell by one only: one more dominant block re-triggers.
  UpdateMono(&detector, kDominant);
  EXPECT_TRUE(detector.IsNearendState());
}

TEST(OveloNearendDominanceTest, InitialPhaseAndBinsOutsideOneToFifteen) {
  Aec3Settings::Suppressor::DominantNearendDetection not_initially;
  not_initially.use_during_initial_phase = false;
  NearendDominanceDetector initial(not_initially);
  for (int block = 0; block < 100; ++block)
    UpdateMono(&initial, kDominant, /*initial=*/true);
  EXPECT_FALSE(initial.IsNearendState());
  for (int block = 1; block <= 12; ++block)
    UpdateMono(&initial, kDominant, /*initial=*/false);
  EXPECT_TRUE(initial.IsNearendState());

  // Huge energies outside bins 1-15 change nothing.
  NearendDominanceDetector plain{Aec3Settings::Suppressor::DominantNearendDetection()};
  NearendDominanceDetector loud_outside{Aec3Settings::Suppressor::DominantNearendDetection()};
  const DominanceBlock blocks[] = {Energies(1000.f, 100.f, 1.f), Energies(100.f, 1500.f, 1.f)};
  for (int block = 0; block < 80; ++block) {
    const bool strong_echo = block == 40;
    UpdateMono(&plain, blocks[strong_echo]);
    DominanceBlock b = blocks[strong_echo];
    for (Spectrum* s : {&b.nearend, &b.echo, &b.noise}) {
      (*s)[0] = 1e9f;
      for (size_t k = 16; k < kFftLengthBy2Plus1; ++k)
        (*s)[k] = 1e9f;
    }
    UpdateMono(&loud_outside, b);
    ASSERT_EQ(plain.IsNearendState(), loud_outside.IsNearendState()) << block;
  }
}

// Each capture channel keeps its own counters; any channel in the near-end
// state makes the detector report it.
TEST(OveloNearendDominanceTest, AnyOfTwoChannels) {
  NearendDominanceDetector detector(Aec3Settings::Suppressor::DominantNearendDetection(), 2);
  auto update = [&detector](const DominanceBlock& a, const DominanceBlock& b) {
    const Spectrum nearend[] = {a.nearend, b.nearend};
    const Spectrum echo[] = {a.echo, b.echo};
    const Spectrum noise[] = {a.noise, b.noise};
    detector.Update(nearend, echo, noise, false);
  };
  // Channel 1 alone dominates; channel 0 has strong echo all along.
  for (int block = 1; block <= 12; ++block) {
    update(kStrongEcho, kDominant);
    ASSERT_EQ(detector.IsNearendState(), block == 12) << block;
  }
  // Dominance alternating between channels: neither counter reaches 12.
  NearendDominanceDetector alternating(Aec3Settings::Suppressor::DominantNearendDetection(), 2);
  for (int block = 0; block < 100; ++block) {
    const bool first = block % 2 == 0;
    const Spectrum nearend[] = {kDominant.nearend, kDominant.nearend};
    const Spectrum echo[] = {first ? kDominant.echo : kNeutral.echo,
                             first ? kNeutral.echo : kDominant.echo};
    const Spectrum noise[] = {kDominant.noise, kDominant.noise};
    alternating.Update(nearend, echo, noise, false);
    ASSERT_FALSE(alternating.IsNearendState()) << block;
  }
}

// ---------------------------------------------------------------------------
// Comfort noise.

ComfortNoiseSource::Options EngineNoiseOptions() {
  ComfortNoiseSource::Options options;
  options.noise_floor = ComfortNoiseFloorFromDbfs(-96.03406f);
  options.report_long_term_estimate = true;
  return options;
}

TEST(OveloAec3ComfortNoiseTest, FloorFromTheConfiguredLevel) {
  EXPECT_NEAR(ComfortNoiseFloorFromDbfs(-96.03406f), 17.13f, 0.01f);
  EXPECT_NEAR(ComfortNoiseFloorFromDbfs(-86.03406f), 171.3f, 0.1f);
  // Silence for 5 s: the long-term estimate falls to the floor.
  ComfortNoiseSource::Options options = EngineNoiseOptions();
  options.noise_floor = ComfortNoiseFloorFromDbfs(-80.f);
  ComfortNoiseSource source(42, 1, options);
  ComplexSpectrum low, high;
  for (int block = 0; block < 1250; ++block)
    source.Compute(false, Filled(0.f), &low, &high);
  for (float v : source.NoiseSpectrum())
    ASSERT_FLOAT_EQ(v, options.noise_floor);
}

// The first seed step from 42 gives 2900899, phase index 0: bin 1 is
// (0, sqrt(2) N[1]). The first call raises the initial estimate from 0 to
// 1000 and shapes the noise with it; the engine reports the long-term
// estimate (still 10^6), the SDK's default the initial one.
TEST(OveloAec3ComfortNoiseTest, FirstCall) {
  ASSERT_EQ((42u * 69069u + 1u) & 0x7fffffffu, 2900899u);
  ASSERT_EQ(2900899u >> 26, 0u);
  ComfortNoiseSource engine(42, 1, EngineNoiseOptions());
  ComfortNoiseSource sdk_default(42);
  ComplexSpectrum low, high, low_default, high_default;
  engine.Compute(false, Filled(5.f), &low, &high);
  sdk_default.Compute(false, Filled(5.f), &low_default, &high_default);
  EXPECT_EQ(low.re[1], 0.f);
  EXPECT_FLOAT_EQ(low.im[1], std::sqrt(2.f) * std::sqrt(1000.f));
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    ASSERT_FLOAT_EQ(engine.NoiseSpectrum()[k], 1e6f);
    ASSERT_FLOAT_EQ(sdk_default.NoiseSpectrum()[k], 1000.f);
    ASSERT_EQ(low.re[k], low_default.re[k]);
    ASSERT_EQ(low.im[k], low_default.im[k]);
  }
}

TEST(OveloAec3ComfortNoiseTest, SaturatedCaptureKeepsTheEstimatesButStillMakesNoise) {
  ComfortNoiseSource source(42, 1, EngineNoiseOptions());
  ComplexSpectrum low, high;
  source.Compute(false, Filled(100.f), &low, &high);
  const std::array<float, kFftLengthBy2Plus1> before = source.NoiseSpectrum();
  float energy = 0.f;
  for (int block = 0; block < 200; ++block) {
    source.Compute(true, Filled(1e9f), &low, &high);
    for (size_t k = 1; k < kFftLengthBy2; ++k)
      energy += low.re[k] * low.re[k] + low.im[k] * low.im[k];
  }
  EXPECT_EQ(source.NoiseSpectrum(), before);
  EXPECT_GT(energy, 0.f);
  // The saturated blocks were not counted: the long-term estimate starts
  // adapting only after 51 unsaturated blocks.
  for (int block = 0; block < 50; ++block)
    source.Compute(false, Filled(100.f), &low, &high);
  EXPECT_EQ(source.NoiseSpectrum(), before);
  source.Compute(false, Filled(100.f), &low, &high);
  EXPECT_LT(source.NoiseSpectrum()[5], before[5]);
}

// One random state runs across the channels: channel 1's phases continue
// where channel 0's stopped.
TEST(OveloAec3ComfortNoiseTest, OneSeedRunsAcrossChannels) {
  ComfortNoiseSource source(42, 2, EngineNoiseOptions());
  const Spectrum Y2[] = {Filled(10.f), Filled(10.f)};
  ComplexSpectrum low[2], high[2];
  source.Compute(false, Y2, low, high);
  const float n = std::sqrt(1000.f);
  uint32_t seed = 42;
  for (size_t ch = 0; ch < 2; ++ch) {
    for (size_t k = 1; k < kFftLengthBy2; ++k) {
      seed = (seed * 69069u + 1u) & 0x7fffffffu;
      const uint32_t i = seed >> 26;
      const float re = std::sqrt(2.f) * static_cast<float>(std::sin(2.0 * M_PI * i / 32.0));
      const float im =
          std::sqrt(2.f) * static_cast<float>(std::sin(2.0 * M_PI * ((i + 8) & 31) / 32.0));
      ASSERT_NEAR(low[ch].re[k], n * re, 1e-4f) << ch << " " << k;
      ASSERT_NEAR(low[ch].im[k], n * im, 1e-4f) << ch << " " << k;
    }
  }
}

// Per-block work takes no heap once constructed: the heap in use is the same
// before and after many blocks of the comfort noise source, averager,
// nearend detector and suppression filter with two capture channels.
TEST(OveloSuppressionSharedTest, NothingAllocatesPerBlock) {
  constexpr size_t kChannels = 2;
  ComfortNoiseSource noise(42, kChannels, EngineNoiseOptions());
  SpectrumAverager averager(2);
  NearendDominanceDetector detector(Aec3Settings::Suppressor::DominantNearendDetection(),
                                    kChannels);
  SuppressionApplier applier(48000, kChannels);
  const ApplierInputs in = RandomInputs(4, 9);
  std::array<Spectrum, kChannels> Y2 = {Filled(1e4f), Filled(2e4f)};
  std::array<Spectrum, kChannels> nearend, echo, comfort;
  std::array<ComplexSpectrum, kChannels> low, high, E = {in.E[0], in.E[1]};
  Aec3Block block = MakeAec3Block(3, kChannels);
  int count = 0;
  auto run = [&] {
    noise.Compute(count % 7 == 0, rtc::ArrayView<const Spectrum>(Y2),
                  rtc::ArrayView<ComplexSpectrum>(low), rtc::ArrayView<ComplexSpectrum>(high));
    for (size_t ch = 0; ch < kChannels; ++ch) {
      averager.Average(Y2[ch], &nearend[ch]);
      echo[ch] = Filled(10.f * static_cast<float>(count % 5));
      comfort[ch] = noise.NoiseSpectrum(ch);
    }
    detector.Update(rtc::ArrayView<const Spectrum>(nearend), rtc::ArrayView<const Spectrum>(echo),
                    rtc::ArrayView<const Spectrum>(comfort), false);
    applier.Apply(rtc::ArrayView<const ComplexSpectrum>(low),
                  rtc::ArrayView<const ComplexSpectrum>(high), Filled(0.5f), 0.5f,
                  rtc::ArrayView<const ComplexSpectrum>(E), &block);
    ++count;
  };
  for (int b = 0; b < 50; ++b)
    run();
  const size_t in_use = mallinfo2().uordblks;
  for (int b = 0; b < 500; ++b)
    run();
  EXPECT_EQ(mallinfo2().uordblks, in_use);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
