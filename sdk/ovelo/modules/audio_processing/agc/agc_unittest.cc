/*
 * Checks parts of the level analyser. The loudness histogram takes out high-probability bursts of
 * seven updates or fewer when low-probability updates bound them on both sides, and keeps bursts
 * of eight or more. Its 100-entry window forgets its oldest entry. The analyser keeps its -18 dBFS
 * default when a target such as 0, 5, -100 or -200 is refused. On silence it never reports a level
 * error.
 */
#include "modules/audio_processing/agc/agc.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/agc/loudness_histogram.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr int kChunk = 160;  // 10 ms at 16 kHz

TEST(OveloLoudnessHistogramTest, ShortBurstsBetweenLowProbabilitiesAreTakenOut) {
  struct Case {
    int burst;
    bool kept;
  } const kCases[] = {{1, false}, {7, false}, {8, true}, {20, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.burst);
    auto histogram = LoudnessHistogram::Create(100);
    // Ten low-probability updates come before the burst, so it has a low neighbour on its left.
    for (int i = 0; i < 10; ++i) histogram->Update(100.0, 0.1);
    for (int i = 0; i < c.burst; ++i) histogram->Update(3000.0, 0.9);
    // This closing low-probability update ends the burst, and only then can the burst be judged.
    histogram->Update(100.0, 0.1);
    // 0.9 in Q10 is 921; probabilities of 0.2 and below count as none.
    EXPECT_DOUBLE_EQ(histogram->AudioContent(), c.kept ? c.burst * 921 / 1024.0 : 0.0);
    // num_updates counts every update, even the ones in a burst that was taken out.
    EXPECT_EQ(histogram->num_updates(), 10 + c.burst + 1);
  }
}

TEST(OveloLoudnessHistogramTest, WindowForgetsTheOldestEntry) {
  auto histogram = LoudnessHistogram::Create(100);
  for (int i = 0; i < 100; ++i) histogram->Update(1000.0, 0.5);
  // 100 updates of 0.5 fill the window, and 0.5 in Q10 is 512.
  EXPECT_DOUBLE_EQ(histogram->AudioContent(), 100 * 512 / 1024.0);
  histogram->Update(10.0, 0.25);
  // The 101st update pushes out one 512 and adds 256, which is 0.25 in Q10.
  EXPECT_DOUBLE_EQ(histogram->AudioContent(), (99 * 512 + 256) / 1024.0);
  histogram->Reset();
  EXPECT_EQ(histogram->num_updates(), 0);
  // After Reset, CurrentRms falls back to the centre of the first bin.
  EXPECT_DOUBLE_EQ(histogram->CurrentRms(), LoudnessHistogram::BinCenter(0));
}

TEST(OveloAgcTest, TargetLevelOutsideItsRangeIsRefused) {
  Agc agc;
  EXPECT_EQ(agc.target_level_dbfs(), -18);
  for (int level : {0, 5, -100, -200}) EXPECT_EQ(agc.set_target_level_dbfs(level), -1) << level;
  EXPECT_EQ(agc.target_level_dbfs(), -18);
  EXPECT_EQ(agc.set_target_level_dbfs(-99), 0);
  EXPECT_EQ(agc.set_target_level_dbfs(-1), 0);
  EXPECT_EQ(agc.target_level_dbfs(), -1);
}

TEST(OveloAgcTest, SilenceNeverAnswers) {
  Agc agc;
  const std::vector<int16_t> silence(kChunk, 0);
  // The sentinel shows that a false GetLevelErrorDb leaves its output untouched.
  int error = 12345;
  for (int i = 0; i < 300; ++i) {
    agc.Process(silence);
    ASSERT_FALSE(agc.GetLevelErrorDb(&error)) << i;
  }
  EXPECT_EQ(error, 12345);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
