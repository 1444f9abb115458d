// The shared linear-stage, ERL, reverb and audibility classes as the engine
// builds them: the behaviour the engine relies on, and the engine's options.
#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "absl/types/span.h"
#include "api/audio/echo_canceller3_config.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/aec3/aec3_settings_adapter.h"
#include "modules/audio_processing/aec3/echo_subtractor.h"
#include "modules/audio_processing/aec3/echo_subtractor_options.h"
#include "modules/audio_processing/aec3/erl_tracker.h"
#include "modules/audio_processing/aec3/filter_gains.h"
#include "modules/audio_processing/aec3/narrow_band_detector.h"
#include "modules/audio_processing/aec3/partitioned_filter.h"
#include "modules/audio_processing/aec3/reverb_model.h"
#include "modules/audio_processing/aec3/stationarity_estimator.h"
#include "sdk/ovelo/modules/audio_processing/aec3/test/aligned_render_rings.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {
namespace {

using aec3_test_rings::AlignedRenderRings;
using Spectrum = std::array<float, kFftLengthBy2Plus1>;
using Block = std::array<float, kBlockSize>;

// Used only to build the sine tones in the narrow-band test.
constexpr float kFilterTestPi = 3.14159265358979f;

// Installs the field-trial text for the object's lifetime and clears it on destruction, so later
// tests do not see the trial. Options built while it is alive pick the trial up.
class ScopedFilterTrials {
 public:
  explicit ScopedFilterTrials(const char* text) { field_trial::SetFieldTrialTextForTesting(text); }
  ~ScopedFilterTrials() { field_trial::SetFieldTrialTextForTesting(nullptr); }
};

// Each call draws from the shared rng, so consecutive blocks differ but the sequence repeats for a
// given seed. The deviation is the standard deviation.
Block NoiseBlock(std::mt19937* rng, float deviation) {
  std::normal_distribution<float> noise(0.f, deviation);
  Block b;
  for (float& v : b)
    v = noise(*rng);
  return b;
}

// Every bin gets a real step of 1e-9 and no imaginary part. That is small enough that noise of
// deviation 1000 adapts the filter only slightly.
ComplexSpectrum UnitGain() {
  ComplexSpectrum G;
  G.re.fill(1e-9f);
  G.im.fill(0.f);
  return G;
}

// Returns true only when every channel of partition p is exactly zero in both parts of every bin.
bool PartitionIsZero(const PartitionedFilter& filter, size_t p) {
  for (const ComplexSpectrum& h : filter.GetFilter()[p]) {
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      if (h.re[k] != 0.f || h.im[k] != 0.f)
        return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Adaptive filter.

TEST(OveloPartitionedFilterTest, GradualGrowthFrom12To13LandsOnThe250thAdapt) {
  AlignedRenderRings rings(20, 1);
  std::mt19937 rng(1);
  // Capacity is 13 partitions, the start size is 12, size changes take 250 blocks, and there is
  // one render channel.
  PartitionedFilter filter(13, 12, 250, 1, Aec3Optimization::kNone);
  // A non-immediate request starts a gradual change. The size stays 12 for calls 1 to 249 and
  // reads 13 from call 250 on; call 251 shows that it stays there.
  filter.SetSizePartitions(13, /*immediate_effect=*/false);
  const ComplexSpectrum G = UnitGain();
  for (int call = 1; call <= 251; ++call) {
    filter.Adapt(rings.Push({NoiseBlock(&rng, 1000.f)}), G);
    const size_t expected = call < 250 ? 12u : 13u;
    ASSERT_EQ(filter.SizePartitions(), expected) << call;
  }
}

TEST(OveloPartitionedFilterTest, RequestsAreClampedAndShrinkingKeepsCoefficients) {
  AlignedRenderRings rings(20, 1);
  std::mt19937 rng(2);
  PartitionedFilter filter(13, 12, 250, 1, Aec3Optimization::kNone);
  // A request of 40 is clamped to the capacity of 13.
  filter.SetSizePartitions(40, /*immediate_effect=*/true);
  EXPECT_EQ(filter.SizePartitions(), 13u);
  const ComplexSpectrum G = UnitGain();
  // Thirty adaptations give partition 12 non-zero coefficients, which the assertion below needs
  // before the shrink.
  for (int i = 0; i < 30; ++i)
    filter.Adapt(rings.Push({NoiseBlock(&rng, 1000.f)}), G);
  ASSERT_FALSE(PartitionIsZero(filter, 12));
  filter.SetSizePartitions(8, /*immediate_effect=*/true);
  EXPECT_EQ(filter.SizePartitions(), 8u);
  // Dropped partitions stop being used but keep their values ...
  EXPECT_FALSE(PartitionIsZero(filter, 12));
  // ... until they come back into use.
  filter.SetSizePartitions(13, /*immediate_effect=*/true);
  // Growing back zeroes the returning partition. Coefficients left from before the shrink
  // therefore never come back into use.
  EXPECT_TRUE(PartitionIsZero(filter, 12));
}

// Partition p is constrained by the (p + 1)-th adaptation: right after it,
// its time response has a zero second half and the impulse response holds
// its first half.
TEST(OveloPartitionedFilterTest, EveryPartitionIsConstrainedToACausalResponse) {
  AlignedRenderRings rings(20, 1);
  std::mt19937 rng(3);
  PartitionedFilter filter(13, 13, 250, 1, Aec3Optimization::kNone);
  std::vector<float> impulse_response;
  std::normal_distribution<float> gain(0.f, 1e-6f);
  BlockFft fft;
  for (size_t p = 0; p < 13; ++p) {
    ComplexSpectrum G;
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      G.re[k] = gain(rng);
      // DC and Nyquist are real for a real signal, so their imaginary gains are kept at zero.
      G.im[k] = (k == 0 || k == kFftLengthBy2) ? 0.f : gain(rng);
    }
    filter.Adapt(rings.Push({NoiseBlock(&rng, 1000.f)}), G, &impulse_response);
    // The impulse response covers all 13 partitions: 13 × 64 = 832 samples.
    ASSERT_EQ(impulse_response.size(), 13u * kBlockSize);
    std::array<float, kFftLength> h;
    // The 128-sample inverse transform of partition p gives 64 taps that must match the impulse
    // response, then 64 that must be near zero.
    fft.Ifft(filter.GetFilter()[p][0], &h);
    float first_half = 0.f;
    for (size_t i = 0; i < kFftLengthBy2; ++i) {
      first_half = std::max(first_half, std::fabs(h[i]));
      // Ifft gives 64 times the response.
      EXPECT_NEAR(h[i] / kFftLengthBy2, impulse_response[p * kBlockSize + i],
                  1e-5f * first_half / kFftLengthBy2 + 1e-12f);
    }
    // Rules out a partition that stayed all zero, which would pass the causality check trivially.
    ASSERT_GT(first_half, 0.f);
    for (size_t i = kFftLengthBy2; i < kFftLength; ++i)
      ASSERT_NEAR(h[i], 0.f, 1e-5f * first_half) << p << " " << i;
  }
}

TEST(OveloPartitionedFilterTest, IdentityAndZeroFilters) {
  AlignedRenderRings rings(20, 1);
  std::mt19937 rng(4);
  const RenderHistoryView& history = rings.Push({NoiseBlock(&rng, 1000.f)});
  PartitionedFilter filter(13, 13, 250, 1, Aec3Optimization::kNone);
  ComplexSpectrum S;
  // A new filter has all coefficients at zero, so its output must be exactly zero.
  filter.Filter(history, &S);
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    EXPECT_EQ(S.re[k], 0.f);
    EXPECT_EQ(S.im[k], 0.f);
  }
  FilterCoefficients H = filter.GetFilter();
  // Sets partition 0 to 1 + 0j in every bin. Multiplying by 1 and adding the other partitions'
  // zeros are exact, so S must equal the render spectrum bit for bit.
  H[0][0].re.fill(1.f);
  H[0][0].im.fill(0.f);
  filter.SetFilter(13, H);
  filter.Filter(history, &S);
  // Partition 0 multiplies the spectrum at the ring's read slot.
  const ComplexSpectrum& X = history.fft_ring().buffer[history.fft_ring().read][0];
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    EXPECT_EQ(S.re[k], X.re[k]);
    EXPECT_EQ(S.im[k], X.im[k]);
  }
}

// The engine copies only the partitions the receiving filter uses now; the
// default copies up to its capacity.
TEST(OveloPartitionedFilterTest, CopyLimitOption) {
  FilterCoefficients source(13, std::vector<ComplexSpectrum>(1));
  for (auto& partition : source) {
    partition[0].re.fill(0.5f);
    partition[0].im.fill(0.25f);
  }
  for (FilterCopyLimit limit : {FilterCopyLimit::kMaxPartitions, FilterCopyLimit::kCurrentPartitions}) {
    // The source holds 13 partitions, while the filter can hold 13 but uses 12.
    PartitionedFilter filter(13, 12, 250, 1, Aec3Optimization::kNone, limit);
    filter.SetFilter(13, source);
    EXPECT_FALSE(PartitionIsZero(filter, 11));
    // Partition 11 lies within both limits. Partition 12 lies past the current size, so only
    // kMaxPartitions copies it.
    EXPECT_EQ(PartitionIsZero(filter, 12), limit == FilterCopyLimit::kCurrentPartitions);
  }
}

// ---------------------------------------------------------------------------
// Narrow-band detector and the coarse gain.

TEST(OveloNarrowBandDetectorTest, ABin20ToneMasksItsNeighboursAndThenStarvesTheFilters) {
  const Aec3Settings settings = ToAec3Settings(EchoCanceller3Config());
  AlignedRenderRings rings(20, 1);
  NarrowBandDetector detector(settings);
  int sample = 0;
  std::mt19937 rng(6);
  std::normal_distribution<float> floor(0.f, 1.f);
  for (int block = 1; block <= 11; ++block) {
    Block tone;
    for (float& v : tone)
      v = 10000.f * std::sin(2.f * kFilterTestPi * 20.f * (sample++) / kFftLength) + floor(rng);
    detector.Update(rings.Push({tone}), size_t{0});
    Spectrum mu;
    mu.fill(1.f);
    detector.MaskRegionsAroundNarrowBands(&mu);
    // The first transform mixes in the zeros before the tone; from the
    // second block on the counters run.
    const bool masked = block >= 7;
    // Two bins on each side of bin 20 are masked, and bins 17 and 23 stay at 1.
    for (size_t k = 18; k <= 22; ++k)
      EXPECT_EQ(mu[k] == 0.f, masked) << block << " " << k;
    EXPECT_EQ(mu[17], 1.f);
    EXPECT_EQ(mu[23], 1.f);
    // Inside the loop the block number is at most 11, so this is always expected false.
    EXPECT_EQ(detector.PoorSignalExcitation(), block >= 12) << block;
  }
  Block tone;
  for (float& v : tone)
    v = 10000.f * std::sin(2.f * kFilterTestPi * 20.f * (sample++) / kFftLength);
  // The twelfth tone block, without the noise floor, turns poor excitation on.
  detector.Update(rings.Push({tone}), size_t{0});
  EXPECT_TRUE(detector.PoorSignalExcitation());
}

TEST(OveloCoarseFilterGainTest, ZeroForTheFirstCallsAndAtTheGate) {
  const Aec3Settings settings = ToAec3Settings(EchoCanceller3Config());
  AlignedRenderRings rings(20, 1);
  NarrowBandDetector detector(settings);
  CoarseFilterGain gain(settings.filter.coarse, 250);
  Spectrum X2;
  X2.fill(1e9f);
  // A bin exactly at the gate gets no step, so the gate needs X2 strictly above it.
  X2[5] = settings.filter.coarse.noise_gate;  // at the gate: no step
  ComplexSpectrum E;
  E.re.fill(100.f);
  E.im.fill(50.f);
  ComplexSpectrum G;
  for (int call = 1; call <= 14; ++call) {
    // With 13 passed, calls 1 to 13 give a zero gain and call 14 the first step.
    gain.Compute(X2, detector, E, 13, false, &G);
    EXPECT_EQ(G.re[10] != 0.f, call > 13) << call;
  }
  EXPECT_EQ(G.re[5], 0.f);
  // For a bin above the gate, G.re = step × E.re / X2 = step × 100 / 1e9.
  EXPECT_FLOAT_EQ(G.re[10], settings.filter.coarse.step / 1e9f * 100.f);
}

TEST(OveloCoarseFilterGainTest, SettingsBlendOver250Blocks) {
  const Aec3Settings settings = ToAec3Settings(EchoCanceller3Config());
  NarrowBandDetector detector(settings);
  CoarseFilterGain gain(settings.filter.coarse_initial, 250);
  gain.SetSettings(settings.filter.coarse, /*immediate_effect=*/false);
  Spectrum X2;
  X2.fill(1e9f);
  ComplexSpectrum E;
  // E.re equals X2, so G.re[3] is the blended step itself.
  E.re.fill(1e9f);
  E.im.fill(0.f);
  ComplexSpectrum G;
  const float initial = settings.filter.coarse_initial.step;
  const float target = settings.filter.coarse.step;
  for (int call = 1; call <= 250; ++call) {
    gain.Compute(X2, detector, E, 1, false, &G);
    if (call == 125) {
      // The step moves linearly from the initial setting to the target over 250 calls, so call 125
      // lands halfway.
      EXPECT_NEAR(G.re[3], 0.5f * (initial + target), 1e-4f);
    }
  }
  EXPECT_FLOAT_EQ(G.re[3], target);
}

// ---------------------------------------------------------------------------
// Refined gain.

SubtractorResult ResultWithErrors(float E2_refined, float E2_coarse) {
  // Only the ordering of E2_refined against E2_coarse matters to the cases below; E_refined is a
  // fixed real 1000 in every bin.
  SubtractorResult r;
  r.E_refined.re.fill(1000.f);
  r.E_refined.im.fill(0.f);
  r.E2_refined.fill(E2_refined);
  r.E2_coarse.fill(E2_coarse);
  return r;
}

// With the error estimate's ceiling out of the way, every saturated call adds
// exactly leak * ERL, so the increments show the leakage in use.
TEST(OveloRefinedFilterGainTest, LeakageBlendsSaturatesAndCanBeHeldConverged) {
  const Aec3Settings settings = ToAec3Settings(EchoCanceller3Config());
  NarrowBandDetector detector(settings);
  // Zeroing min_error and raising max_error to 1e9 keeps the error estimate from being clipped.
  // Each increment then shows the leakage unaltered.
  auto wide = [](Aec3Settings::Filter::RefinedConfiguration c, float converged, float diverged) {
    c.leak_converged = converged;
    c.leak_diverged = diverged;
    c.min_error = 0.f;
    c.max_error = 1e9f;
    return c;
  };
  const auto initial = wide(settings.filter.refined_initial, 1.f, 10.f);
  const auto target = wide(settings.filter.refined, 3.f, 30.f);
  Spectrum X2;
  X2.fill(1e9f);
  Spectrum erl;
  // With an ERL of 1, each saturated call adds exactly the leakage.
  erl.fill(1.f);
  ComplexSpectrum G;
  struct Case {
    bool coarse_better;
    bool disallow;
    float first_leak, halfway_leak, final_leak;
  };
  // A better refined filter uses the converged leakage, which goes 1 to 3, and a better coarse
  // filter uses the diverged one, which goes 10 to 30. Disallowing forces the converged one.
  const Case kCases[] = {
      {false, false, 1.f, 2.f, 3.f},
      {true, false, 10.f, 20.f, 30.f},
      {true, true, 1.f, 2.f, 3.f},  // a reseeded coarse filter says nothing
  };
  for (const Case& c : kCases) {
    RefinedFilterGain gain(initial, 250);
    gain.SetSettings(target, /*immediate_effect=*/false);
    const SubtractorResult r = c.coarse_better ? ResultWithErrors(2e6f, 1e6f)
                                               : ResultWithErrors(1e6f, 2e6f);
    float before = gain.error_estimate()[7];
    for (int call = 1; call <= 251; ++call) {
      // A saturated capture gives a zero gain but still leaks into the estimate.
      gain.Compute(X2, detector, r, erl, 13, /*saturated_capture=*/true, &G, c.disallow);
      const float leak = gain.error_estimate()[7] - before;
      before = gain.error_estimate()[7];
      EXPECT_EQ(G.re[7], 0.f);
      if (call == 1) {
        // The first call is already one step into the blend, for example 1 + 2/250 = 1.008.
        EXPECT_NEAR(leak, c.first_leak + (c.final_leak - c.first_leak) / 250.f, 1e-2f);
      } else if (call == 125) {
        // At call 125 the blend is halfway, for example 1 + 2 × 125 / 250 = 2.
        EXPECT_NEAR(leak, c.halfway_leak, 1e-2f) << c.disallow;
      } else if (call >= 250) {
        EXPECT_NEAR(leak, c.final_leak, 1e-2f) << call;
      }
    }
  }
}

TEST(OveloRefinedFilterGainTest, BinsBelowTheGateGetNoStepButLeak) {
  const Aec3Settings settings = ToAec3Settings(EchoCanceller3Config());
  NarrowBandDetector detector(settings);
  RefinedFilterGain gain(settings.filter.refined, 250);
  Spectrum X2;
  X2.fill(1e9f);
  // Bin 9 sits at half the refined noise gate; the other bins stay at 1e9.
  X2[9] = 0.5f * settings.filter.refined.noise_gate;
  Spectrum erl;
  erl.fill(1.f);
  const SubtractorResult r = ResultWithErrors(1e6f, 2e6f);
  ComplexSpectrum G;
  for (int call = 0; call < 15; ++call)
    gain.Compute(X2, detector, r, erl, 13, false, &G);
  EXPECT_NE(G.re[8], 0.f);
  EXPECT_EQ(G.re[9], 0.f);
  // Bin 9's estimate only leaked from its ceiling; bin 8's shrank.
  EXPECT_FLOAT_EQ(gain.error_estimate()[9], settings.filter.refined.max_error);
  EXPECT_LT(gain.error_estimate()[8], settings.filter.refined.max_error);
}

// The calls after an echo path change without a gain change: no step until
// more than n calls have passed; a gain change alone keeps the count.
TEST(OveloRefinedFilterGainTest, EchoPathChangesAndTheFirstCalls) {
  const Aec3Settings settings = ToAec3Settings(EchoCanceller3Config());
  NarrowBandDetector detector(settings);
  Spectrum X2;
  X2.fill(1e9f);
  // A zero ERL makes the leakage add nothing, so the error estimate changes only through
  // adaptation.
  Spectrum erl{};
  const SubtractorResult r = ResultWithErrors(1e6f, 2e6f);
  ComplexSpectrum G;
  using Adjustment = EchoPathChange::DelayAdjustment;
  struct Case {
    EchoPathChange change;
    bool adapts_at_once;
  };
  // The first flag decides the outcome. When it is set the gain steps at once; when it is clear,
  // no step comes for 13 calls, whether or not a new delay was reported.
  const Case kCases[] = {
      {EchoPathChange(true, Adjustment::kNoChange, false), true},
      {EchoPathChange(false, Adjustment::kNoChange, false), false},
      {EchoPathChange(true, Adjustment::kNewDelay, false), true},
      {EchoPathChange(false, Adjustment::kNewDelay, false), false},
  };
  for (const Case& c : kCases) {
    RefinedFilterGain gain(settings.filter.refined, 250);
    // Twenty warm-up calls get the gain stepping before the change, which the assertion below
    // checks.
    for (int call = 0; call < 20; ++call)
      gain.Compute(X2, detector, r, erl, 13, false, &G);
    ASSERT_NE(G.re[5], 0.f);
    gain.HandleEchoPathChange(c.change);
    // A new delay also resets bin 5's error estimate to 10000.
    if (c.change.delay_change != Adjustment::kNoChange) {
      EXPECT_EQ(gain.error_estimate()[5], 10000.f);
    }
    for (int call = 1; call <= 14; ++call) {
      gain.Compute(X2, detector, r, erl, 13, false, &G);
      EXPECT_EQ(G.re[5] != 0.f, c.adapts_at_once || call > 13) << call;
    }
  }
}

// ---------------------------------------------------------------------------
// Subtractor.

// Noise through a short echo path; returns the subtractor after `blocks`
// blocks, with the blocks at which the coarse filter was reseeded.
struct SubtractorRun {
  // Block indices at which coarse_filter_reseeded reported true.
  std::vector<int> reseeds;
  // Hangover read right after each reseed, one entry per index in reseeds.
  std::vector<int> hangover_after_reseed;
};

// Builds an echo of 0.5 × the render 20 samples back minus 0.25 × the render 45 samples back.
// x_history keeps the last 200 samples with the newest at index 199.
SubtractorRun RunEchoPath(const EchoSubtractorOptions& options, int blocks) {
  const EchoCanceller3Config config;
  const Aec3Settings settings = ToAec3Settings(config);
  AlignedRenderRings rings(30, 1);
  NarrowBandDetector detector(settings);
  EchoSubtractor subtractor(settings, 1, 1, Aec3Optimization::kNone, options);
  std::vector<SubtractorResult> results(1);
  std::mt19937 rng(5);
  std::vector<float> x_history(200, 0.f);
  SubtractorRun run;
  for (int b = 0; b < blocks; ++b) {
    const Block x = NoiseBlock(&rng, 3000.f);
    Block y;
    for (size_t i = 0; i < kBlockSize; ++i) {
      x_history.erase(x_history.begin());
      x_history.push_back(x[i]);
      y[i] = 0.5f * x_history[199 - 20] - 0.25f * x_history[199 - 45];
    }
    const RenderHistoryView& history = rings.Push({x});
    detector.Update(history, size_t{0});
    subtractor.Process(history, std::vector<Block>{y}, detector, false, &results);
    if (subtractor.coarse_filter_reseeded(0)) {
      run.reseeds.push_back(b);
      run.hangover_after_reseed.push_back(subtractor.coarse_reset_hangover(0));
    }
    // Checked after every block: the poor-coarse count never reaches 5.
    EXPECT_LT(subtractor.poor_coarse_counter(0), 5u);
  }
  return run;
}

TEST(OveloEchoSubtractorTest, TheFifthBetterBlockReseedsAndStartsTheHangover) {
  const EchoCanceller3Config config;
  // Under the engine's options, every reseed sets the hangover to the config's
  // coarse_reset_hangover_blocks.
  const SubtractorRun with = RunEchoPath(EngineEchoSubtractorOptions(config), 400);
  ASSERT_FALSE(with.reseeds.empty());
  for (int hangover : with.hangover_after_reseed)
    EXPECT_EQ(hangover, config.filter.coarse_reset_hangover_blocks);

  // The kill switch must be active when the options are built. It stays on until the end of the
  // test, when trials goes out of scope.
  ScopedFilterTrials trials("VRTC-Aec3CoarseFilterResetHangoverKillSwitch/Enabled/");
  const EchoSubtractorOptions killed = EngineEchoSubtractorOptions(config);
  EXPECT_EQ(killed.coarse_reset_hangover_blocks, 0);
  const SubtractorRun without = RunEchoPath(killed, 400);
  ASSERT_FALSE(without.reseeds.empty());
  for (int hangover : without.hangover_after_reseed)
    EXPECT_EQ(hangover, 0);
}

// Sums squared magnitudes over every partition and render channel of capture channel 0's refined
// filter. A drop below half marks a rescale.
float RefinedFilterEnergy(const EchoSubtractor& subtractor) {
  float energy = 0.f;
  for (const auto& partition : subtractor.refined_filter(0).GetFilter()) {
    for (const ComplexSpectrum& h : partition) {
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
        energy += h.re[k] * h.re[k] + h.im[k] * h.im[k];
    }
  }
  return energy;
}

// A learned echo path that disappears: the refined filter now adds echo,
// its error grows far beyond the capture, and it is scaled back by
// 2 / sqrt(misadjustment) without adapting in that block.
TEST(OveloEchoSubtractorTest, AnAmplifyingRefinedFilterIsRescaled) {
  const EchoCanceller3Config config;
  const Aec3Settings settings = ToAec3Settings(config);
  AlignedRenderRings rings(30, 1);
  NarrowBandDetector detector(settings);
  EchoSubtractor subtractor(settings, 1, 1, Aec3Optimization::kNone,
                            EngineEchoSubtractorOptions(config));
  std::vector<SubtractorResult> results(1);
  std::mt19937 rng(12);
  std::vector<float> line(100, 0.f);
  bool rescaled = false;
  // Stops at the first rescale or after 700 blocks.
  for (int b = 0; b < 700 && !rescaled; ++b) {
    const Block x = NoiseBlock(&rng, 20000.f);
    const Block near_end = NoiseBlock(&rng, 300.f);
    Block y;
    for (size_t i = 0; i < kBlockSize; ++i) {
      line.erase(line.begin());
      line.push_back(x[i]);
      // The echo path goes away after 500 blocks.
      y[i] = (b < 500 ? 0.6f * line[99 - 10] : 0.f) + near_end[i];
    }
    const RenderHistoryView& history = rings.Push({x});
    detector.Update(history, size_t{0});
    const float before = RefinedFilterEnergy(subtractor);
    subtractor.Process(history, std::vector<Block>{y}, detector, false, &results);
    const float after = RefinedFilterEnergy(subtractor);
    // After block 500, halving the energy counts as the rescale. Before it, the energy must never
    // halve.
    if (b >= 500 && after < 0.5f * before) {
      rescaled = true;
      // e_refined is the capture less the scaled estimate.
      for (size_t i = 0; i < kBlockSize; ++i) {
        // The expected error is clipped to the 16-bit range, as the time-domain error is.
        const float expected = std::max(-32768.f, std::min(32767.f, y[i] - results[0].s_refined[i]));
        EXPECT_EQ(results[0].e_refined[i], expected) << i;
      }
      // The rescale also leaves the misadjustment tracker's inverse at zero.
      EXPECT_EQ(subtractor.misadjustment(0).inverse_misadjustment(), 0.f);
    } else if (b < 500) {
      EXPECT_GE(after, 0.5f * before) << b;
    }
  }
  EXPECT_TRUE(rescaled);
}

TEST(OveloEchoSubtractorTest, ADelayChangeReturnsToTheInitialSizesAtOnce) {
  const Aec3Settings settings = ToAec3Settings(EchoCanceller3Config());
  AlignedRenderRings rings(30, 1);
  NarrowBandDetector detector(settings);
  EchoSubtractor subtractor(settings, 1, 1, Aec3Optimization::kNone);
  std::vector<SubtractorResult> results(1);
  std::mt19937 rng(14);
  // Leaving the initial state and running 260 blocks, past the 250-block change, brings the
  // refined filter to 13 partitions.
  subtractor.ExitInitialState();
  for (int b = 0; b < 260; ++b) {
    const RenderHistoryView& history = rings.Push({NoiseBlock(&rng, 1000.f)});
    subtractor.Process(history, std::vector<Block>{NoiseBlock(&rng, 100.f)}, detector, false,
                       &results);
  }
  EXPECT_EQ(subtractor.refined_filter(0).SizePartitions(), 13u);
  subtractor.HandleEchoPathChange(
      EchoPathChange(false, EchoPathChange::DelayAdjustment::kNoChange, false));
  EXPECT_EQ(subtractor.refined_filter(0).SizePartitions(), 13u);
  subtractor.HandleEchoPathChange(
      EchoPathChange(false, EchoPathChange::DelayAdjustment::kNewDelay, false));
  // Only a new delay changes the sizes, and it takes both filters back to 12 at once without the
  // gradual change.
  EXPECT_EQ(subtractor.refined_filter(0).SizePartitions(), 12u);
  EXPECT_EQ(subtractor.coarse_filter(0).SizePartitions(), 12u);
  EXPECT_EQ(subtractor.refined_gain(0).error_estimate()[5], 10000.f);
}

TEST(OveloEchoSubtractorTest, MisadjustmentNeedsMoreThan10240000OfCapture) {
  for (float y2 : {10240000.f / 4.f, 10240000.f / 4.f * 1.01f}) {
    FilterMisadjustmentTracker tracker;
    for (int i = 0; i < 4; ++i)
      tracker.Update(/*e2=*/5e9f, y2);
    EXPECT_EQ(tracker.inverse_misadjustment() != 0.f, y2 > 10240000.f / 4.f) << y2;
  }
}

TEST(OveloEchoSubtractorTest, ClampedErrorButUnclampedSpectrum) {
  const Aec3Settings settings = ToAec3Settings(EchoCanceller3Config());
  AlignedRenderRings rings(30, 1);
  NarrowBandDetector detector(settings);
  EchoSubtractor subtractor(settings, 1, 1, Aec3Optimization::kNone);
  std::vector<SubtractorResult> results(1);
  Block y;
  for (size_t i = 0; i < kBlockSize; ++i)
    y[i] = i % 2 ? 40000.f : -40000.f;
  const RenderHistoryView& history = rings.Push({Block{}});
  subtractor.Process(history, std::vector<Block>{y}, detector, false, &results);
  // Sample 0 (−40000) and sample 1 (+40000) are clipped to the 16-bit limits.
  EXPECT_EQ(results[0].e_refined[0], -32768.f);
  EXPECT_EQ(results[0].e_refined[1], 32767.f);
  BlockFft fft;
  ComplexSpectrum E;
  // The reference spectrum is a Hanning-windowed zero-padded transform of the unclipped capture.
  // E2_refined must match it.
  fft.ZeroPaddedFft(y, BlockFft::Window::kHanning, &E);
  Spectrum E2;
  E.Spectrum(absl::MakeSpan(E2));
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
    EXPECT_FLOAT_EQ(results[0].E2_refined[k], E2[k]);
}

// ---------------------------------------------------------------------------
// ERL over channels.

TEST(OveloErlTrackerTest, ThousandBeforeConvergenceThenHeld1000Blocks) {
  // With no startup phase, only the converged flags decide when estimation starts. Render power is
  // 1e8 and 2e8 on two channels, and capture is 2e6.
  ErlTracker erl(/*startup_phase_length_blocks=*/0);
  std::vector<Spectrum> X2(2);
  X2[0].fill(1e8f);
  X2[1].fill(2e8f);
  std::vector<Spectrum> Y2(1);
  Y2[0].fill(2e6f);
  for (int i = 0; i < 50; ++i)
    erl.Update(std::vector<bool>{false}, X2, Y2);
  // Until a capture channel converges, every bin and the time-domain value stay at 1000.
  EXPECT_EQ(erl.Erl()[10], 1000.f);
  EXPECT_EQ(erl.ErlTimeDomain(), 1000.f);
  // 100 blocks of a falling estimate (each one below the last, so each
  // restarts the hold).
  for (int i = 0; i < 100; ++i)
    erl.Update(std::vector<bool>{true}, X2, Y2);
  // The louder render channel counts: towards 2e6 / 2e8.
  const float held = erl.Erl()[10];
  // The target is 2e6 / 2e8 = 0.01. Each update closes 10 % of the gap, leaving 1000 × 0.9^100 ≈
  // 0.027 after 100 blocks.
  EXPECT_NEAR(held, 0.01f + 1000.f * std::pow(0.9f, 100.f), 1e-3f);
  // Zero render gives no new estimate, so only the hold acts.
  std::vector<Spectrum> quiet(2, Spectrum{});
  // The block of the drop counted 1 of the 1000; 998 more keep it.
  for (int i = 0; i < 998; ++i)
    erl.Update(std::vector<bool>{true}, quiet, Y2);
  EXPECT_EQ(erl.Erl()[10], held);
  erl.Update(std::vector<bool>{true}, quiet, Y2);
  // Once the hold runs out, the next update doubles the held value.
  EXPECT_EQ(erl.Erl()[10], 2.f * held);
}

TEST(OveloErlTrackerTest, OnlyTheConvergedSecondChannelCounts) {
  // Capture channel 0 is not converged and would give 9e7 / 1e8 = 0.9. Channel 1 is converged and
  // gives 1e6 / 1e8 = 0.01.
  ErlTracker erl(0);
  std::vector<Spectrum> X2(1);
  X2[0].fill(1e8f);
  std::vector<Spectrum> Y2(2);
  Y2[0].fill(9e7f);
  Y2[1].fill(1e6f);
  for (int i = 0; i < 200; ++i)
    erl.Update(std::vector<bool>{false, true}, X2, Y2);
  EXPECT_NEAR(erl.Erl()[20], 0.01f, 1e-3f);
  EXPECT_NEAR(erl.ErlTimeDomain(), 0.01f, 1e-3f);
}

// ---------------------------------------------------------------------------
// Reverb.

TEST(OveloReverbTest, ConservativeTailIsAtLeastTheLastPartition) {
  std::vector<Spectrum> response(13);
  for (auto& H2 : response)
    H2.fill(0.f);
  // Partition 2 is the peak passed to Update. The last partition is zero except 0.5 at bin 30.
  response[2].fill(1.f);
  response[12].fill(0.f);
  response[12][30] = 0.5f;
  for (bool conservative : {false, true}) {
    ReverbShapeTracker tracker(conservative);
    tracker.Update(response, 2, 1.f, false);
    // Ratio 0.5 / 64 smoothed by 0.2.
    const float scaled = 0.2f * 0.5f / 64.f;
    // Both modes put 0.2 × 0.5 / 64 ≈ 0.00156 everywhere. The conservative mode raises bin 30 to
    // the last partition's own 0.5.
    EXPECT_NEAR(tracker.tail_response()[30], conservative ? 0.5f : scaled, 1e-6f);
    EXPECT_NEAR(tracker.tail_response()[50], scaled, 1e-6f);
  }
  EchoCanceller3Config config;
  EXPECT_TRUE(config.ep_strength.use_conservative_tail_frequency_response);
  // The default config turns the conservative tail on, and the adapter carries it through.
  EXPECT_TRUE(ToAec3Settings(config).ep_strength.use_conservative_tail_frequency_response);
}

TEST(OveloReverbTest, FixedAndMildDecays) {
  EchoCanceller3Config config;
  // A negative near-end length gives a mild decay of 0.5.
  config.ep_strength.nearend_len = -0.5f;
  ReverbEstimator estimator(ToAec3Settings(config), 1);
  EXPECT_FLOAT_EQ(estimator.ReverbDecay(false), 0.83f);
  EXPECT_FLOAT_EQ(estimator.ReverbDecay(true), 0.5f);
  std::vector<std::vector<float>> h(1, std::vector<float>(13 * kBlockSize, 0.01f));
  std::vector<std::vector<Spectrum>> H2(1, std::vector<Spectrum>(13, Spectrum{}));
  for (int i = 0; i < 100; ++i)
    estimator.Update(h, H2, {1.f}, {2}, {true}, false);
  // The default decay is fixed: 100 updates leave it at 0.83.
  EXPECT_FLOAT_EQ(estimator.ReverbDecay(false), 0.83f);
  // An adaptive decay serves both.
  config.ep_strength.default_len = -0.9f;
  ReverbEstimator adaptive(ToAec3Settings(config), 1);
  // Before any update, both queries return the adaptive start of 0.9.
  EXPECT_FLOAT_EQ(adaptive.ReverbDecay(true), 0.9f);
  EXPECT_FLOAT_EQ(adaptive.ReverbDecay(false), 0.9f);
}

// ---------------------------------------------------------------------------
// Render stationarity.

// A ring whose every slot holds `quiet` power below bin `first_loud` and a
// thousand times more from there on, after a noise floor learned from the
// quiet power; `channels` copies of the same spectrum.
RenderStationarityTracker StationarityAfter(size_t first_loud, size_t channels) {
  constexpr float kQuiet = 1e6f;
  Spectrum base;
  base.fill(kQuiet);
  RenderStationarityTracker tracker;
  // Thirty updates with the quiet spectrum teach the floor before the loud ring is judged.
  for (int b = 0; b < 30; ++b)
    tracker.UpdateNoiseEstimator(RenderSpectra(channels, base));
  Spectrum loud = base;
  for (size_t k = first_loud; k < kFftLengthBy2Plus1; ++k)
    loud[k] = 1000.f * kQuiet;
  // Every one of the 20 slots holds the same loud spectrum, and the reverb is zero.
  RenderSpectrumRing ring(20, RenderSpectra(channels, loud));
  const Spectrum reverb{};
  tracker.UpdateStationarityFlags(ring, reverb, 0, 0);
  return tracker;
}

TEST(OveloRenderStationarityTest, ABlockIsStationaryFrom49Bands) {
  // A bin counts only with both neighbours stationary: quiet bins 0..49
  // give 49 stationary bins, 0..48 give 48.
  for (size_t first_loud : {size_t{50}, size_t{49}}) {
    const RenderStationarityTracker tracker = StationarityAfter(first_loud, 1);
    int stationary = 0;
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
      stationary += tracker.IsBandStationary(k) ? 1 : 0;
    EXPECT_EQ(stationary, static_cast<int>(first_loud) - 1);
    // A block counts as stationary from 49 stationary bands, so 49 passes and 48 does not.
    EXPECT_EQ(tracker.IsBlockStationary(), first_loud == 50) << first_loud;
  }
}

TEST(OveloRenderStationarityTest, DuplicatedMonoRenderActsAsMono) {
  // A first loud bin of 20 gives a non-stationary block and 50 a stationary one, so both outcomes
  // are compared.
  for (size_t first_loud : {size_t{20}, size_t{50}}) {
    const RenderStationarityTracker mono = StationarityAfter(first_loud, 1);
    const RenderStationarityTracker duplicated = StationarityAfter(first_loud, 2);
    EXPECT_EQ(mono.noise_spectrum(), duplicated.noise_spectrum());
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
      EXPECT_EQ(mono.IsBandStationary(k), duplicated.IsBandStationary(k)) << k;
    EXPECT_EQ(mono.IsBlockStationary(), duplicated.IsBlockStationary());
  }
}

// ---------------------------------------------------------------------------
// Audibility.

TEST(OveloEchoAudibilityTest, TheFirstUpdateOnlyRecords) {
  EchoCanceller3Config config;
  // Stationarity properties are not used at init in this test.
  config.echo_audibility.use_stationarity_properties_at_init = false;
  const Aec3Settings settings = ToAec3Settings(config);
  EchoAudibilityTracker audibility(settings, kEngineAudibilityFullRingWhenCaughtUp);
  AlignedRenderRings rings(30, 1);
  std::mt19937 rng(8);
  Spectrum reverb{};
  const RenderHistoryView& history = rings.Push({NoiseBlock(&rng, 1000.f)});
  // The first update only records the render, and the floor stays at the tracker's start value.
  audibility.Update(history, reverb, 0, false);
  // Nothing reached the noise floor yet: still at its start.
  const Spectrum start = RenderStationarityTracker().noise_spectrum();
  EXPECT_EQ(audibility.stationarity().noise_spectrum(), start);
  rings.Push({NoiseBlock(&rng, 1000.f)});
  audibility.Update(rings.view(), reverb, 0, false);
  EXPECT_NE(audibility.stationarity().noise_spectrum(), start);
}

// A delay known before any render content keeps the engine's noise floor at
// its start, however loud the render turns; content seen first starts it.
TEST(OveloEchoAudibilityTest, ADelayBeforeRenderContentKeepsTheFloorAtItsStart) {
  EchoCanceller3Config config;
  const Aec3Settings settings = ToAec3Settings(config);
  const Spectrum start = RenderStationarityTracker().noise_spectrum();
  for (bool delay_first : {false, true}) {
    SCOPED_TRACE(delay_first);
    EchoAudibilityTracker audibility(settings, kEngineAudibilityFullRingWhenCaughtUp);
    AlignedRenderRings rings(30, 1);
    std::mt19937 rng(17);
    for (int b = 0; b < 40; ++b) {
      rings.Push({NoiseBlock(&rng, 3000.f)});
      // Without delay_first, the delay is seen from block 3, so three blocks of content come
      // first.
      audibility.Update(rings.view(), Spectrum{}, 0, /*external_delay_seen=*/delay_first || b >= 3);
    }
    // The floor stays at its start only when the delay came before any content.
    EXPECT_EQ(audibility.stationarity().noise_spectrum() == start, delay_first);
  }
}

// The engine counts the whole ring as look-ahead when the ring's read
// position has caught up with its write position; the SDK counts none. The
// look-ahead decides which 13 spectra the stationarity window covers.
TEST(OveloEchoAudibilityTest, FullRingLookAheadWhenCaughtUp) {
  EchoCanceller3Config config;
  const Aec3Settings settings = ToAec3Settings(config);
  Spectrum reverb{};
  bool decisions[2];
  for (bool full_ring : {false, true}) {
    // false counts no look-ahead; true counts the whole ring when read has caught up with write.
    EchoAudibilityTracker audibility(settings, full_ring);
    AlignedRenderRings rings(30, 1);
    std::mt19937 rng(13);
    // Quiet noise learns the floor; at the end, five loud blocks are 24 to
    // 28 blocks old. With read at write, the SDK's window is the 12 newest
    // spectra and the ring's oldest slot (quiet: stationary once the loud
    // run's hangover has run out); the whole-ring look-ahead's window is
    // the newest spectrum and the 12 oldest slots, which hold the loud run.
    // The first blocks show render content before the delay is known, so the
    // floor learns.
    for (int b = 0; b < 61; ++b) {
      rings.Push({NoiseBlock(&rng, 100.f)});
      audibility.Update(rings.view(), reverb, 0, /*external_delay_seen=*/b >= 2);
    }
    for (int b = 0; b < 29; ++b) {
      rings.Push({NoiseBlock(&rng, b < 5 ? 30000.f : 100.f)});
      audibility.Update(rings.view(), reverb, 0, true);
    }
    // The option matters only when read has caught up with write, so this asserts that state.
    ASSERT_EQ(rings.view().spectrum_ring().read, rings.view().spectrum_ring().write);
    decisions[full_ring] = audibility.IsBlockStationary();
  }
  EXPECT_TRUE(decisions[false]);
  EXPECT_FALSE(decisions[true]);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
