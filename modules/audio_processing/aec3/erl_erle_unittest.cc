/*
 * Tests for the ERL and ERLE trackers: startup holds, render-power thresholds, clamping, decay
 * after onsets, and section boundaries. Every bin gets the same constant spectra, so the expected
 * estimates follow from Y2/X2 for ERL and Y2/E2 for ERLE. The ERLE tests use the render history of
 * a new RenderDelayBuffer and filter frequency responses of all ones.
 */
#include <array>
#include <cmath>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/aec3/aec3_test_util.h"
#include "modules/audio_processing/aec3/erl_tracker.h"
#include "modules/audio_processing/aec3/erle_tracker.h"
#include "modules/audio_processing/aec3/render_delay_buffer.h"

namespace vrtc {
namespace {

using Spectrum = std::array<float, kFftLengthBy2Plus1>;

Spectrum Filled(float v) {
  Spectrum s;
  s.fill(v);
  return s;
}

TEST(ErlTrackerTest, StartsAtMaximumAndHoldsThroughTheStartupPhase) {
  // A 500-block startup phase; for the first 499 updates the estimate stays at its maximum of
  // 1000.
  ErlTracker erl(500);
  const Spectrum X2 = Filled(1e9f);
  const Spectrum Y2 = Filled(1e8f);  // ERL 0.1
  for (int i = 1; i < 500; ++i) {
    erl.Update(true, X2, Y2);
    ASSERT_EQ(1000.f, erl.ErlTimeDomain()) << i;
    ASSERT_EQ(1000.f, erl.Erl()[10]);
  }
  erl.Update(true, X2, Y2);
  EXPECT_LT(erl.ErlTimeDomain(), 1000.f);
  for (int i = 0; i < 300; ++i)
    erl.Update(true, X2, Y2);
  EXPECT_NEAR(0.1f, erl.ErlTimeDomain(), 0.01f);
  EXPECT_NEAR(0.1f, erl.Erl()[10], 0.01f);
  // The edge bins 0 and 64 copy their neighbours 1 and 63.
  EXPECT_EQ(erl.Erl()[1], erl.Erl()[0]);
  EXPECT_EQ(erl.Erl()[63], erl.Erl()[64]);

  // A reset restarts the count only: the estimates stay for 500 blocks,
  // whatever the signals say.
  erl.Reset();
  const Spectrum Y2_loud = Filled(1e12f);
  const float held = erl.ErlTimeDomain();
  for (int i = 1; i < 500; ++i)
    erl.Update(true, X2, Filled(1e5f));
  EXPECT_EQ(held, erl.ErlTimeDomain());
  // Not converged: nothing moves either.
  for (int i = 0; i < 100; ++i)
    erl.Update(false, X2, Y2_loud);
  EXPECT_EQ(held, erl.ErlTimeDomain());
}

TEST(ErlTrackerTest, WeakRenderBinsDoNotMove) {
  ErlTracker erl(500);
  Spectrum X2 = Filled(1e9f);
  // Power exactly at the threshold is excluded, so bin 20 stays at the maximum.
  X2[20] = kErlErleRenderPowerThreshold;  // not above the threshold
  const Spectrum Y2 = Filled(1e7f);
  for (int i = 0; i < 700; ++i)
    erl.Update(true, X2, Y2);
  EXPECT_EQ(1000.f, erl.Erl()[20]);
  // Other bins converge towards 1e7 / 1e9 = 0.01.
  EXPECT_LT(erl.Erl()[21], 1.f);
}

TEST(ErlTrackerTest, AnEstimateRisesBackAfterTheHold) {
  // No startup phase, so the estimate moves from the first update.
  ErlTracker erl(0);
  const Spectrum X2 = Filled(1e9f);
  for (int i = 0; i < 200; ++i)
    erl.Update(true, X2, Filled(1e8f));
  const float low = erl.ErlTimeDomain();
  // Louder echo is not taken at once; after the 1000-block hold the
  // estimate doubles per block towards the maximum.
  for (int i = 0; i < 790; ++i)
    erl.Update(true, X2, Filled(1e9f));
  EXPECT_EQ(low, erl.ErlTimeDomain());
  for (int i = 0; i < 300; ++i)
    erl.Update(true, X2, Filled(1e9f));
  EXPECT_LT(low * 2.f, erl.ErlTimeDomain());
}

class ErleTrackerTest : public ::testing::Test {
 protected:
  // 13 partitions of unit frequency responses for one capture channel.
  ErleTrackerTest()
      : buffer_(RenderDelayBuffer::Create(Aec3Settings(), 16000, 1)),
        responses_(1, std::vector<Spectrum>(13, Filled(1.f))) {}

  // Feeds the same spectra for `blocks` updates, with converged and onset detection flags applying
  // to every update.
  void Run(ErleTracker* erle, int blocks, const Spectrum& X2, const Spectrum& Y2,
           const Spectrum& E2, bool converged = true, bool onset_detection = true) {
    const std::vector<Spectrum> y2(1, Y2), e2(1, E2);
    for (int i = 0; i < blocks; ++i) {
      erle->Update(buffer_->RenderHistory(), responses_, X2, y2, e2, {converged},
                   onset_detection);
    }
  }

  std::unique_ptr<RenderDelayBuffer> buffer_;
  FilterFrequencyResponses responses_;
};

TEST_F(ErleTrackerTest, SubbandEstimateRisesToTheMaximaAndIgnoresWeakRender) {
  aec3_test::ScopedAec3Trials trials("");
  ErleTracker erle(Aec3Settings(), 1);
  Spectrum X2 = Filled(1e9f);
  X2[20] = 1e3f;  // weak render in bin 20
  // Y2 / E2 = 100, with onset detection off; 499 blocks keep the tracker inside its startup phase.
  Run(&erle, 499, X2, Filled(1e8f), Filled(1e6f), true, false);
  EXPECT_EQ(1.f, erle.Erle()[0][10]);  // still in the startup phase
  Run(&erle, 300, X2, Filled(1e8f), Filled(1e6f), true, false);
  // ERLE 100 measured; clamped to 4 below 4 kHz and 1.5 above.
  EXPECT_FLOAT_EQ(4.f, erle.Erle()[0][10]);
  EXPECT_FLOAT_EQ(1.5f, erle.Erle()[0][40]);
  EXPECT_FLOAT_EQ(4.f, erle.Erle()[0][20]);
  EXPECT_EQ(erle.Erle()[0][1], erle.Erle()[0][0]);
  EXPECT_EQ(erle.Erle()[0][63], erle.Erle()[0][64]);
  EXPECT_GT(erle.FullbandErleLog2(), 1.9f);
  ASSERT_TRUE(erle.LinearFilterQualities()[0]);
  EXPECT_LE(*erle.LinearFilterQualities()[0], 1.f);
  EXPECT_GE(*erle.LinearFilterQualities()[0], 0.f);
  // Measurements of ERLE 1.2: the other bins fall, the weak-render bin
  // does not.
  Run(&erle, 600, X2, Filled(1.2e6f), Filled(1e6f), true, false);
  EXPECT_NEAR(1.2f, erle.Erle()[0][10], 0.01f);
  EXPECT_FLOAT_EQ(4.f, erle.Erle()[0][20]);
}

TEST_F(ErleTrackerTest, OnsetsDecayToTheMinimumUnlessTheKillSwitchIsOn) {
  // Runs once without and once with the kill switch field trial.
  for (const bool kill_switch : {false, true}) {
    SCOPED_TRACE(kill_switch);
    aec3_test::ScopedAec3Trials trials(
        kill_switch ? "VRTC-Aec3MinErleDuringOnsetsKillSwitch/Enabled/" : "");
    ErleTracker erle(Aec3Settings(), 1, /*startup_phase_length_blocks=*/0);
    const Spectrum X2 = Filled(1e9f);
    // ERLE 3 measured continuously.
    Run(&erle, 600, X2, Filled(3e6f), Filled(1e6f));
    EXPECT_NEAR(3.f, erle.Erle()[0][10], 0.05f);
    const float onset = erle.ErleOnsets()[0][10];
    if (kill_switch) {
      // The first measurement after the (initial) onset moved it.
      EXPECT_GT(onset, 1.1f);
    } else {
      EXPECT_EQ(1.f, onset);
    }
    // Nothing more is measured (no convergence): from 100 blocks after the
    // last update the estimate decays to the onset value.
    Run(&erle, 400, X2, Filled(3e6f), Filled(1e6f), /*converged=*/false);
    EXPECT_NEAR(onset, erle.Erle()[0][10], 0.01f);
  }
}

TEST(SectionErleTrackerTest, SectionBoundariesGrowTowardsTheTail) {
  struct Case {
    size_t partitions;
    size_t sections;
    size_t headroom_samples;
    std::vector<size_t> boundaries;
  };
  // A headroom of 128 moves the first boundary to block 2, where a headroom of 32 leaves it at 0;
  // the last boundary is always the partition count.
  for (const Case& c : {Case{13, 1, 32, {0, 13}}, Case{13, 2, 32, {0, 2, 13}},
                        Case{13, 4, 128, {2, 4, 7, 10, 13}}, Case{40, 4, 32, {0, 2, 6, 14, 40}}}) {
    Aec3Settings settings;
    settings.filter.refined.partitions = c.partitions;
    settings.erle.num_sections = c.sections;
    settings.delay.delay_headroom_samples = c.headroom_samples;
    SectionErleTracker tracker(settings, 1);
    EXPECT_EQ(c.boundaries, tracker.section_boundaries_blocks()) << c.partitions << " "
                                                                  << c.sections;
  }
}

TEST(SectionErleTrackerTest, WithOneSectionTheSpectrumIsTheSubbandEstimate) {
  Aec3Settings settings;
  auto buffer = RenderDelayBuffer::Create(settings, 16000, 1);
  FilterFrequencyResponses responses(1, std::vector<Spectrum>(13, Filled(1.f)));
  // Same settings apart from the section count, and no startup phase in either tracker.
  ErleTracker one(settings, 1, 0);
  settings.erle.num_sections = 3;
  ErleTracker three(settings, 1, 0);
  const std::vector<Spectrum> y2(1, Filled(3e6f)), e2(1, Filled(1e6f));
  for (int i = 0; i < 100; ++i) {
    one.Update(buffer->RenderHistory(), responses, Filled(1e9f), y2, e2, {true}, true);
    three.Update(buffer->RenderHistory(), responses, Filled(1e9f), y2, e2, {true}, true);
  }
  // A measured ERLE of 3 has pushed the one-section estimate above 1.5.
  EXPECT_GT(one.Erle()[0][10], 1.5f);
  // No render in the history: the sections carry nothing, no correction.
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
    EXPECT_NEAR(one.Erle()[0][k], three.Erle()[0][k], 1e-5f) << k;
}

}  // namespace
}  // namespace vrtc
