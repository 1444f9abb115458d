/*
 * Checks the floor and full-scale results, the mixing of loud, quiet and muted blocks, the reset
 * on a block length change, and the clamping and truncation of float input.
 */
#include "modules/audio_processing/rms_level.h"

#include <cmath>
#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

TEST(RmsLevelTest, EdgeCases) {
  RmsLevel meter;
  EXPECT_EQ(127, meter.Average());
  RmsLevel::Levels levels = meter.AverageAndPeak();
  EXPECT_EQ(127, levels.average);
  EXPECT_EQ(127, levels.peak);

  std::vector<int16_t> square(160);
  for (size_t i = 0; i < square.size(); ++i)
    square[i] = i % 2 ? 32767 : -32767;
  meter.Analyze(square.data(), square.size());
  EXPECT_EQ(0, meter.Average());

  meter.AnalyzeMuted(160);
  meter.AnalyzeMuted(160);
  // Muted blocks leave the sum at zero, so the floor.
  EXPECT_EQ(127, meter.Average());
}

TEST(RmsLevelTest, AverageAndPeakOverBlocks) {
  RmsLevel meter;
  std::vector<int16_t> loud(160, 3277), quiet(160, 33);  // -20 and -60 dB
  meter.Analyze(loud.data(), 160);
  meter.Analyze(quiet.data(), 160);
  meter.AnalyzeMuted(160);
  const RmsLevel::Levels levels = meter.AverageAndPeak();
  EXPECT_EQ(20, levels.peak);
  // Mean square one third of the loud block's.
  EXPECT_EQ(static_cast<int>(20 + 10 * std::log10(3.0) + 0.5), levels.average);
}

TEST(RmsLevelTest, ChangingTheBlockLengthDiscardsEarlierBlocks) {
  RmsLevel meter;
  std::vector<int16_t> loud(160, 32767), quiet(80, 33);
  meter.Analyze(loud.data(), 160);
  meter.Analyze(quiet.data(), 80);
  // The 80-sample block discards the loud one; 33 alone is about 59.9 dB, so 60.
  EXPECT_EQ(60, meter.Average());
  // Floats are clamped and truncated first.
  std::vector<float> floats(80, 40000.0f);
  meter.AnalyzeFloat(floats.data(), 80);
  EXPECT_EQ(0, meter.Average());
  std::vector<float> tiny(80, 0.9f);
  // 0.9 truncates to 0, a zero sum, so the floor.
  meter.AnalyzeFloat(tiny.data(), 80);
  EXPECT_EQ(127, meter.Average());
  // An empty block changes nothing.
  meter.Analyze(loud.data(), 160);
  meter.Analyze(nullptr, 0);
  EXPECT_EQ(0, meter.Average());
}

}  // namespace
}  // namespace vrtc
