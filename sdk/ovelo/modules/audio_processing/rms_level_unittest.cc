// The SDK's meter, linked into the engine library as it is, with the
// engine's report of quiet signals.
#include "modules/audio_processing/rms_level.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace ovelo {
namespace {

struct Block {
  size_t length;
  int16_t value;
  size_t repeat = 1;
  // Only the middle sample carries `value`; the rest are zero.
  bool single_sample = false;
};

struct RmsCase {
  const char* name;
  std::vector<Block> blocks;
  int average;
  int peak;
  int average_with_inaudible_rule;
};

// Levels as 10 log10(mean square / 2^30), negated and rounded half up.
const RmsCase kCases[] = {
    {"nothing analysed", {}, 127, 127, 127},
    {"full scale", {{160, 32767}}, 0, 0, 0},
    {"ones: -90.3 dBFS", {{160, 1}}, 90, 90, 90},
    {"zeros", {{160, 0, 3}}, 127, 127, 127},
    // One sample of 1 in 4800: mean square 0.000208, under the floor; its
    // block alone has 1/160.
    {"inaudible, not muted", {{160, 0, 29}, {160, 1, 1, true}}, 127, 112, 126},
    // Sums 160 and 16000 over 160 samples: peak from 100, average from 50.5.
    {"peak and average", {{160, 1}, {160, 10}}, 73, 70, 73},
    // A new block length starts over: only the last block counts.
    {"length change resets", {{160, 10}, {480, 1}, {160, 1}}, 90, 90, 90},
};

void Feed(RmsLevel* meter, const std::vector<Block>& blocks) {
  for (const Block& block : blocks) {
    std::vector<int16_t> samples(block.length, block.single_sample ? 0 : block.value);
    if (block.single_sample) samples[block.length / 2] = block.value;
    for (size_t r = 0; r < block.repeat; ++r) meter->Analyze(samples.data(), samples.size());
  }
}

TEST(OveloRmsLevelTest, LevelsOfKnownSignals) {
  for (const RmsCase& c : kCases) {
    SCOPED_TRACE(c.name);
    RmsLevel plain;
    Feed(&plain, c.blocks);
    const RmsLevel::Levels levels = plain.AverageAndPeak();
    EXPECT_EQ(levels.average, c.average);
    EXPECT_EQ(levels.peak, c.peak);

    RmsLevel engine(RmsLevel::QuietAverage::kInaudible);
    Feed(&engine, c.blocks);
    EXPECT_EQ(engine.Average(), c.average_with_inaudible_rule);
    // The query reset the meter.
    EXPECT_EQ(engine.Average(), 127);

    // The 126 rule belongs to Average only.
    RmsLevel peak_reader(RmsLevel::QuietAverage::kInaudible);
    Feed(&peak_reader, c.blocks);
    EXPECT_EQ(peak_reader.AverageAndPeak().average, c.average);
  }
}

TEST(OveloRmsLevelTest, FloatSamplesAreTruncatedToIntegers) {
  RmsLevel meter(RmsLevel::QuietAverage::kInaudible);
  const std::vector<float> quiet(160, 0.4f);
  meter.AnalyzeFloat(quiet.data(), quiet.size());
  EXPECT_EQ(meter.Average(), 127);
  const std::vector<float> loud(160, 40000.0f);  // clamped to 32767
  meter.AnalyzeFloat(loud.data(), loud.size());
  EXPECT_EQ(meter.Average(), 0);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
