#include "modules/audio_processing/aec3/erle_estimators.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "api/audio/echo_canceller3_config.h"
#include "modules/audio_processing/aec3/aec3_settings_adapter.h"
#include "modules/audio_processing/aec3/echo_subtractor.h"
#include "modules/audio_processing/aec3/echo_subtractor_options.h"
#include "modules/audio_processing/aec3/erl_tracker.h"
#include "modules/audio_processing/aec3/narrow_band_detector.h"
#include "gtest/gtest.h"
#include "sdk/ovelo/modules/audio_processing/aec3/test/aligned_render_rings.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {
namespace {

using aec3_test_rings::AlignedRenderRings;

constexpr float kStrongRender = 1e9f;

class ScopedErleTrials {
 public:
  explicit ScopedErleTrials(const char* text) { field_trial::SetFieldTrialTextForTesting(text); }
  ~ScopedErleTrials() { field_trial::SetFieldTrialTextForTesting(nullptr); }
};

ErleSpectrum Filled(float value) {
  ErleSpectrum s;
  s.fill(value);
  return s;
}

// One block of the band estimator with capture/error ratio `ratio` in every
// bin on every channel.
void BandBlock(BandErleEstimator* estimator, float ratio, bool converged, size_t channels = 1,
               float render = kStrongRender) {
  const ErleSpectrum X2 = Filled(render);
  const std::vector<ErleSpectrum> Y2(channels, Filled(ratio * 1e6f));
  const std::vector<ErleSpectrum> E2(channels, Filled(1e6f));
  estimator->Update(X2, Y2, E2, std::vector<bool>(channels, converged));
}

// ---------------------------------------------------------------------------
// Wideband.

TEST(OveloWidebandErleTest, SmoothsAt005WithAFloorOnlyAndHoldsWithoutDecay) {
  const EchoCanceller3Config config;
  WidebandErleEstimator wideband(config.erle, 1);
  const float floor = FastLog2(config.erle.min + 0.001f);
  EXPECT_EQ(wideband.FullbandErleLog2PerChannel()[0], floor);
  const ErleSpectrum X2 = Filled(kStrongRender);
  const std::vector<ErleSpectrum> Y2(1, Filled(1000e6f));
  const std::vector<ErleSpectrum> E2(1, Filled(1e6f));
  float expected = floor;
  const float value = FastLog2(1000.f + 0.001f);
  for (int run = 0; run < 200; ++run) {
    for (int b = 0; b < 6; ++b)
      wideband.Update(X2, Y2, E2, {true});
    expected += 0.05f * (value - expected);
    ASSERT_FLOAT_EQ(wideband.FullbandErleLog2PerChannel()[0], expected) << run;
  }
  // Well above log2 of erle.max_l: no ceiling.
  EXPECT_GT(expected, FastLog2(config.erle.max_l) + 5.f);
  // Nothing new for a long time: the estimate stays, the quality goes.
  ASSERT_TRUE(wideband.QualityEstimates()[0]);
  // The hold of 100 counted the block of the last value.
  for (int b = 0; b < 98; ++b)
    wideband.Update(X2, Y2, E2, {false});
  EXPECT_TRUE(wideband.QualityEstimates()[0]);
  wideband.Update(X2, Y2, E2, {false});
  EXPECT_FALSE(wideband.QualityEstimates()[0]);
  for (int b = 0; b < 1000; ++b)
    wideband.Update(X2, Y2, E2, {false});
  EXPECT_EQ(wideband.FullbandErleLog2PerChannel()[0], expected);
}

TEST(OveloWidebandErleTest, FloorZeroErrorAndQualityRange) {
  const EchoCanceller3Config config;
  WidebandErleEstimator wideband(config.erle, 2);
  const float floor = FastLog2(1.001f);
  const ErleSpectrum X2 = Filled(kStrongRender);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> ratio(0.1f, 50.f);
  for (int b = 0; b < 3000; ++b) {
    const float r = ratio(rng);
    // Channel 1's error is silent: it never forms a value.
    const std::vector<ErleSpectrum> Y2 = {Filled(r * 1e6f), Filled(1e6f)};
    const std::vector<ErleSpectrum> E2 = {Filled(1e6f), Filled(0.f)};
    wideband.Update(X2, Y2, E2, {true, true});
    ASSERT_GE(wideband.FullbandErleLog2PerChannel()[0], floor);
    if (wideband.QualityEstimates()[0]) {
      ASSERT_GE(*wideband.QualityEstimates()[0], 0.f);
      ASSERT_LE(*wideband.QualityEstimates()[0], 1.f);
    }
    ASSERT_FALSE(wideband.QualityEstimates()[1]);
    ASSERT_EQ(wideband.FullbandErleLog2PerChannel()[1], floor);
  }
  EXPECT_EQ(wideband.MinFullbandErleLog2(), floor);
  // Weak render forms nothing either.
  WidebandErleEstimator quiet(config.erle, 1);
  for (int b = 0; b < 12; ++b) {
    quiet.Update(Filled(0.99f * kErleRenderPowerThreshold), {Filled(4e6f)}, {Filled(1e6f)},
                 {true});
  }
  EXPECT_FALSE(quiet.QualityEstimates()[0]);
}

// ---------------------------------------------------------------------------
// Band.

TEST(OveloBandErleTest, OnsetDecayFromThe100thBlockOnTheCompensatedEstimateOnly) {
  const EchoCanceller3Config config;
  BandErleEstimator band(config, 1);
  // Raise both estimates: 30 runs of six blocks at ratio 3.
  for (int b = 0; b < 180; ++b)
    BandBlock(&band, 3.f, true);
  const float plain = band.Erle(false)[0][10];
  const float compensated = band.Erle(true)[0][10];
  EXPECT_GT(plain, 2.f);
  EXPECT_EQ(compensated, plain);
  // The last measurement was block 180: blocks 181..278 keep the value, so
  // that block 279 is the 100th counting the measurement block.
  for (int b = 181; b <= 278; ++b)
    BandBlock(&band, 3.f, false);
  EXPECT_EQ(band.Erle(true)[0][10], compensated);
  BandBlock(&band, 3.f, false);
  EXPECT_FLOAT_EQ(band.Erle(true)[0][10], 0.97f * compensated);
  for (int b = 0; b < 300; ++b)
    BandBlock(&band, 3.f, false);
  // Down to the onset value (erle.min while the kill switch is off); the
  // plain estimate never moved.
  EXPECT_EQ(band.Erle(true)[0][10], config.erle.min);
  EXPECT_EQ(band.Erle(false)[0][10], plain);
}

// With the kill switch the onset estimate learns at each armed onset: one
// measurement run arms nothing again for 250 blocks.
TEST(OveloBandErleTest, OnsetsAreReArmedAfter250Blocks) {
  ScopedErleTrials trials("VRTC-Aec3MinErleDuringOnsetsKillSwitch/Enabled/");
  const EchoCanceller3Config config;
  for (int gap : {243, 244}) {
    BandErleEstimator band(config, 1);
    for (int b = 0; b < 360; ++b)
      BandBlock(&band, 3.f, true);  // the first run sets the onset to 1.3
    for (int b = 0; b < gap; ++b)
      BandBlock(&band, 3.f, false);
    // More runs: the first one's measurement lands 250 blocks after the
    // last one only with the longer gap; the rest raise the compensated
    // estimate well above the onset value again.
    for (int b = 0; b < 360; ++b)
      BandBlock(&band, 3.f, true);
    for (int b = 0; b < 1000; ++b)
      BandBlock(&band, 3.f, false);
    const float onset = gap == 244 ? 1.3f + 0.15f * (3.f - 1.3f) : 1.3f;
    EXPECT_NEAR(band.Erle(true)[0][10], onset, 1e-5f) << gap;
  }
}

TEST(OveloBandErleTest, UnboundedLimitsLowRenderAndStillChannels) {
  const EchoCanceller3Config config;
  BandErleEstimator band(config, 2);
  for (int b = 0; b < 18; ++b) {
    const std::vector<ErleSpectrum> Y2 = {Filled(1e12f), Filled(1e12f)};
    const std::vector<ErleSpectrum> E2 = {Filled(1e6f), Filled(1e6f)};
    band.Update(Filled(kStrongRender), Y2, E2, {true, false});
  }
  EXPECT_EQ(band.ErleUnbounded()[0][10], BandErleEstimator::kMaxUnboundedErle);
  EXPECT_EQ(band.Erle(false)[0][10], config.erle.max_l);
  EXPECT_EQ(band.Erle(false)[0][40], config.erle.max_h);
  EXPECT_EQ(band.Erle(false)[0][0], band.Erle(false)[0][1]);
  EXPECT_EQ(band.Erle(false)[0][64], band.Erle(false)[0][63]);
  // The unconverged channel neither accumulated nor moved.
  EXPECT_EQ(band.Erle(false)[1][10], config.erle.min);
  EXPECT_EQ(band.ErleUnbounded()[1][10], config.erle.min);

  // A run with a weak render block can raise but not lower.
  BandErleEstimator weak(config, 1);
  for (int b = 0; b < 60; ++b)
    BandBlock(&weak, 3.f, true);
  const float before = weak.Erle(false)[0][10];
  for (int b = 0; b < 6; ++b)
    BandBlock(&weak, 1.f, true, 1, b == 3 ? 1.f : kStrongRender);
  EXPECT_EQ(weak.Erle(false)[0][10], before);
  for (int b = 0; b < 6; ++b)
    BandBlock(&weak, 1.f, true);
  EXPECT_LT(weak.Erle(false)[0][10], before);
}

TEST(OveloBandErleTest, WithoutOnsetDetectionTheCompensatedViewIsThePlainOne) {
  EchoCanceller3Config config;
  config.erle.onset_detection = false;
  BandErleEstimator band(config, 1);
  for (int b = 0; b < 60; ++b)
    BandBlock(&band, 3.f, true);
  EXPECT_EQ(&band.Erle(true), &band.Erle(false));
}

// ---------------------------------------------------------------------------
// Filter sections.

EchoCanceller3Config SectionConfig(size_t sections) {
  EchoCanceller3Config config;
  config.erle.num_sections = sections;
  config.filter.refined.length_blocks = 13;
  config.delay.delay_headroom_samples = 32;
  return config;
}

TEST(OveloFilterSectionErleTest, BoundariesForThreeSectionsOf13Blocks) {
  FilterSectionErleEstimator sections(SectionConfig(3), 1);
  EXPECT_EQ(sections.section_boundaries_blocks(), (std::vector<size_t>{0, 2, 6, 13}));
  FilterSectionErleEstimator one(SectionConfig(1), 1);
  EXPECT_EQ(one.section_boundaries_blocks(), (std::vector<size_t>{0, 13}));
  ErleCombinedEstimator combined(0, SectionConfig(1), 1);
  EXPECT_FALSE(combined.has_section_estimator());
}

TEST(OveloFilterSectionErleTest, PassesTheBandErleBeforeCorrectionsAndKeepsBin64) {
  const EchoCanceller3Config config = SectionConfig(3);
  FilterSectionErleEstimator sections(config, 2);
  AlignedRenderRings rings(30, 2);
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.f, 3000.f);
  // Echo only in the filter's first two blocks: section 0 is active. The
  // second capture channel's filter spreads evenly: the last section.
  ErleFilterResponses responses(2, std::vector<ErleSpectrum>(13, Filled(0.f)));
  responses[0][0] = Filled(1.f);
  responses[0][1] = Filled(1.f);
  for (auto& H2 : responses[1])
    H2 = Filled(1.f);
  std::vector<ErleSpectrum> average(2, Filled(3.f));
  average[0][64] = 2.f;
  for (int b = 0; b < 50; ++b) {
    std::array<float, kBlockSize> x0, x1;
    for (size_t i = 0; i < kBlockSize; ++i) {
      x0[i] = noise(rng);
      x1[i] = noise(rng);
    }
    const RenderHistoryView& history = rings.Push({x0, x1});
    sections.Update(history, responses, Filled(kStrongRender), {Filled(4e6f), Filled(4e6f)},
                    {Filled(1e6f), Filled(1e6f)}, average, average, {true, true});
  }
  for (size_t k = 1; k < kFftLengthBy2; ++k) {
    EXPECT_EQ(sections.active_sections(0)[k], 0u) << k;
    EXPECT_EQ(sections.active_sections(1)[k], 2u) << k;
  }
  // 50 updates: no correction yet; the band values clamped to the
  // subband maxima, and bin 64 never written.
  for (size_t ch = 0; ch < 2; ++ch) {
    EXPECT_EQ(sections.Erle(false)[ch][10], 3.f);
    EXPECT_EQ(sections.Erle(false)[ch][40], config.erle.max_h);
    EXPECT_EQ(sections.Erle(false)[ch][64], config.erle.min);
    EXPECT_EQ(sections.Erle(true)[ch][64], config.erle.min);
  }
}

// ---------------------------------------------------------------------------
// Combined.

TEST(OveloErleCombinedTest, WaitsOutTheStartupAndAResetWithADelayChange) {
  const EchoCanceller3Config config;
  ErleCombinedEstimator erle(/*startup_blocks=*/20, config, 1);
  AlignedRenderRings rings(30, 1);
  const ErleFilterResponses responses(1, std::vector<ErleSpectrum>(13, Filled(0.f)));
  auto run = [&](int blocks) {
    for (int b = 0; b < blocks; ++b) {
      erle.Update(rings.view(), responses, Filled(kStrongRender), {Filled(3e6f)},
                  {Filled(1e6f)}, {true});
    }
  };
  run(19);
  EXPECT_EQ(erle.Erle(false)[0][10], config.erle.min);
  run(6);  // blocks 20..25: one run of six
  EXPECT_GT(erle.Erle(false)[0][10], config.erle.min);
  EXPECT_GT(erle.MinFullbandErleLog2(), FastLog2(config.erle.min + 0.001f));
  erle.Reset(/*delay_changed=*/false);
  EXPECT_EQ(erle.Erle(false)[0][10], config.erle.min);
  run(6);
  EXPECT_GT(erle.Erle(false)[0][10], config.erle.min);
  erle.Reset(/*delay_changed=*/true);
  run(19);
  EXPECT_EQ(erle.Erle(false)[0][10], config.erle.min);
  EXPECT_EQ(erle.ErleUnbounded()[0][10], config.erle.min);
}

// Per-block work takes no heap once constructed: the heap in use is the same
// before and after many blocks of the subtractor, the ERL over channels and
// the combined ERLE with filter sections, two capture channels (a growing
// buffer would show; a block that allocated and freed again would not).
TEST(OveloErleCombinedTest, NothingAllocatesPerBlock) {
  EchoCanceller3Config config = SectionConfig(3);
  config.filter.refined_initial.length_blocks = 13;
  config.filter.coarse_initial.length_blocks = 13;
  const Aec3Settings settings = ToAec3Settings(config);
  constexpr size_t kChannels = 2;
  AlignedRenderRings rings(40, 2);
  NarrowBandDetector detector(settings);
  EchoSubtractor subtractor(settings, 2, kChannels, DetectAec3Optimization(),
                            EngineEchoSubtractorOptions(config));
  ErleCombinedEstimator erle(0, config, kChannels);
  ErlTracker erl(0);
  std::vector<SubtractorResult> results(kChannels);
  std::vector<std::array<float, kBlockSize>> render(2), capture(kChannels);
  std::vector<ErleSpectrum> Y2(kChannels, Filled(3e6f));
  std::vector<ErleSpectrum> E2(kChannels);
  const std::vector<bool> converged(kChannels, true);
  std::mt19937 rng(31);
  std::normal_distribution<float> noise(0.f, 3000.f);
  auto block = [&] {
    for (auto* blocks : {&render, &capture}) {
      for (auto& b : *blocks) {
        for (float& v : b)
          v = noise(rng);
      }
    }
    const RenderHistoryView& history = rings.Push(render);
    detector.Update(history, size_t{0});
    subtractor.Process(history, capture, detector, false, &results);
    for (size_t ch = 0; ch < kChannels; ++ch)
      E2[ch] = results[ch].E2_refined;
    erle.Update(history, subtractor.FilterFrequencyResponses(), history.Spectrum(0)[0], Y2, E2,
                converged);
    erl.Update(converged, history.Spectrum(0), Y2);
  };
  for (int b = 0; b < 50; ++b)
    block();
  const size_t in_use = mallinfo2().uordblks;
  for (int b = 0; b < 500; ++b)
    block();
  EXPECT_EQ(mallinfo2().uordblks, in_use);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
