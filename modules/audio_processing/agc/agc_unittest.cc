// The loudness histogram and the level analysers of the analog gain control.

#include <cmath>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/agc/agc.h"
#include "modules/audio_processing/agc/loudness_histogram.h"

namespace vrtc {
namespace {

// Create with a negative window gives null. The two BinCenter values pin the first and last bins,
// and GetBinIndex clamps 0 to bin 0 and 1e9 to bin 76. The loop shows that each center maps to its
// own bin and that each boundary lies at the arithmetic midpoint of neighbouring centers, checked
// 0.1 % either side.
TEST(LoudnessHistogramTest, BinIndexOfGrid) {
  EXPECT_EQ(LoudnessHistogram::Create(-1), nullptr);
  EXPECT_NEAR(LoudnessHistogram::BinCenter(0), 0.0759621091765857, 1e-12);
  EXPECT_NEAR(LoudnessHistogram::BinCenter(76), 35664.7189489147, 1e-6);
  EXPECT_EQ(LoudnessHistogram::GetBinIndex(0.0), 0);
  EXPECT_EQ(LoudnessHistogram::GetBinIndex(1e9), 76);
  for (int n = 0; n < LoudnessHistogram::kHistSize; n++) {
    EXPECT_EQ(LoudnessHistogram::GetBinIndex(LoudnessHistogram::BinCenter(n)), n);
    if (n + 1 < LoudnessHistogram::kHistSize) {
      const double mid = (LoudnessHistogram::BinCenter(n) + LoudnessHistogram::BinCenter(n + 1)) / 2;
      EXPECT_EQ(LoudnessHistogram::GetBinIndex(mid * 0.999), n);
      EXPECT_EQ(LoudnessHistogram::GetBinIndex(mid * 1.001), n + 1);
    }
  }
}

TEST(LoudnessHistogramTest, WindowForgetsOldestAndTransients) {
  auto histogram = LoudnessHistogram::Create(100);
  // An empty histogram reports the lowest bin center.
  EXPECT_EQ(histogram->CurrentRms(), LoudnessHistogram::BinCenter(0));
  const double loud = LoudnessHistogram::BinCenter(60);
  const double quiet = LoudnessHistogram::BinCenter(30);
  // Long speech at one level.
  for (int i = 0; i < 100; i++) histogram->Update(loud, 0.9);
  EXPECT_NEAR(histogram->CurrentRms(), loud, 1e-9 * loud);
  // Probabilities are kept in steps of 1/1024, so 100 updates at 0.9 give 100 * 921 / 1024, about
  // 89.9.
  EXPECT_NEAR(histogram->AudioContent(), 100 * std::floor(0.9 * 1024) / 1024, 1e-9);
  // The window slides: after 100 more at another level only they count.
  for (int i = 0; i < 100; i++) histogram->Update(quiet, 0.9);
  EXPECT_NEAR(histogram->CurrentRms(), quiet, 1e-9 * quiet);
  // With a window of 100, the second 100 updates push out the first, yet num_updates counts all
  // 200.
  EXPECT_EQ(histogram->num_updates(), 200);

  // A burst of 5 high-probability entries ended by a low one is removed.
  auto burst = LoudnessHistogram::Create(100);
  // A run of five confident entries between two low-probability ones is dropped when the closing
  // low entry arrives; a run of nine is kept at 9 * 921 / 1024.
  burst->Update(quiet, 0.1);
  for (int i = 0; i < 5; i++) burst->Update(loud, 0.9);
  EXPECT_GT(burst->AudioContent(), 4.0);
  burst->Update(quiet, 0.1);
  EXPECT_EQ(burst->AudioContent(), 0.0);
  // Longer than 7: kept.
  for (int i = 0; i < 9; i++) burst->Update(loud, 0.9);
  burst->Update(quiet, 0.1);
  EXPECT_NEAR(burst->AudioContent(), 9 * std::floor(0.9 * 1024) / 1024, 1e-9);

  burst->Reset();
  EXPECT_EQ(burst->num_updates(), 0);
  EXPECT_EQ(burst->AudioContent(), 0.0);
}

// Truncates a sine to int16, so amplitude must stay within the int16 range.
std::vector<int16_t> Tone(int rate, double hz, double amplitude, size_t samples) {
  std::vector<int16_t> out(samples);
  for (size_t n = 0; n < samples; n++)
    out[n] = static_cast<int16_t>(amplitude * std::sin(2 * 3.14159265358979 * hz * n / rate));
  return out;
}

// 0 and -100 are refused while -20 is accepted. ClippedRatio counts only samples at 32767 or
// -32768, so 2 of 4 gives 0.5. Zero samples give 0, and a null output makes GetRmsErrorDb return
// false.
TEST(AgcTest, TargetLevelAndClippedRatio) {
  Agc agc;
  EXPECT_EQ(agc.TargetLevelDbfs(), -18);
  EXPECT_EQ(agc.SetTargetLevelDbfs(0), -1);
  EXPECT_EQ(agc.SetTargetLevelDbfs(-100), -1);
  EXPECT_EQ(agc.SetTargetLevelDbfs(-20), 0);
  EXPECT_EQ(agc.TargetLevelDbfs(), -20);
  const int16_t samples[4] = {32767, -32768, 32766, 0};
  EXPECT_FLOAT_EQ(agc.ClippedRatio(samples, 4), 0.5f);
  EXPECT_EQ(agc.ClippedRatio(samples, 0), 0.0f);
  EXPECT_FALSE(agc.GetRmsErrorDb(nullptr));
}

// No error before 100 detector results, nor while the speech content is
// below 30: silence-level input never gives one.
TEST(AgcTest, NoErrorBeforeEnoughSpeech) {
  // 600 chunks of 10 ms at amplitude 1 never yield an error, so error keeps its sentinel, and the
  // voice probability settles at 0.01.
  Agc agc;
  const std::vector<int16_t> quiet(160, 1);
  int error = 12345;
  for (int chunk = 0; chunk < 600; chunk++) {
    agc.Process(quiet.data(), quiet.size(), 16000);
    ASSERT_FALSE(agc.GetRmsErrorDb(&error)) << chunk;
  }
  EXPECT_EQ(error, 12345);
  EXPECT_FLOAT_EQ(agc.VoiceProbability(), 0.01f);
}

TEST(AdaptiveModeLevelEstimatorAgcTest, TargetMinusOneAndNoEarlyError) {
  // This estimator's target is -1 dBFS. 480 samples at 48 kHz are 10 ms, so 50 chunks are the 500
  // ms named below, and the voice probability must stay within 0 to 1.
  AdaptiveModeLevelEstimatorAgc agc;
  EXPECT_EQ(agc.TargetLevelDbfs(), -1);
  const std::vector<int16_t> tone = Tone(48000, 300, 3000, 480);
  int error = 0;
  for (int chunk = 0; chunk < 50; chunk++) {
    agc.Process(tone.data(), tone.size(), 48000);
    // 500 ms is not enough confident speech.
    EXPECT_FALSE(agc.GetRmsErrorDb(&error));
  }
  EXPECT_GE(agc.VoiceProbability(), 0.0f);
  EXPECT_LE(agc.VoiceProbability(), 1.0f);
}

}  // namespace
}  // namespace vrtc
