/*
 * Accumulates the sum of squared samples and the sample count over blocks of one length, keeping
 * the largest single-block sum for the peak. Average and AverageAndPeak turn a mean square into
 * whole decibels below a full-scale mean square of 32768^2, then reset everything, the block
 * length included.
 */
#include "modules/audio_processing/rms_level.h"

#include <algorithm>
#include <cmath>

namespace vrtc {
namespace {

// -127 dB relative to a mean square of 32768^2.
constexpr float kMinMeanSquare = 0.00021423966f;
constexpr float kFullScaleMeanSquare = 1073741824.0f;  // 32768^2

// 10 log10 of the ratio, rounded by adding 0.5 and truncating, then clamped to [0, 127]: a mean
// square of 3277^2 is about 0.01 of full scale and gives 20.
int LevelOf(float mean_square) {
  if (mean_square <= kMinMeanSquare)
    return RmsLevel::kMinLevelDb;
  const float db = -10.0f * std::log10(mean_square / kFullScaleMeanSquare);
  const int level = static_cast<int>(db + 0.5f);
  return std::min(RmsLevel::kMinLevelDb, std::max(0, level));
}

}  // namespace

RmsLevel::RmsLevel(QuietAverage quiet_average) : quiet_average_(quiet_average) {
  Reset();
}

void RmsLevel::Reset() {
  sum_square_ = 0.0f;
  sample_count_ = 0;
  max_sum_square_ = 0.0f;
  block_size_ = absl::nullopt;
}

void RmsLevel::CheckBlockSize(size_t length) {
  // The first block after a reset sets the length; any other length resets and starts over.
  if (block_size_ && *block_size_ == length)
    return;
  Reset();
  block_size_ = length;
}

void RmsLevel::Analyze(const int16_t* data, size_t length) {
  if (length == 0)
    return;
  CheckBlockSize(length);
  float block_sum = 0.0f;
  for (size_t i = 0; i < length; ++i) {
    const float sample = data[i];
    block_sum += sample * sample;
  }
  sum_square_ += block_sum;
  sample_count_ += length;
  max_sum_square_ = std::max(max_sum_square_, block_sum);
}

void RmsLevel::AnalyzeFloat(const float* data, size_t length) {
  if (length == 0)
    return;
  CheckBlockSize(length);
  float block_sum = 0.0f;
  for (size_t i = 0; i < length; ++i) {
    const float clamped = std::min(32767.0f, std::max(-32768.0f, data[i]));
    // Truncation toward zero: 0.9 becomes 0 and -1.5 becomes -1.
    const float sample = static_cast<float>(static_cast<int16_t>(clamped));
    block_sum += sample * sample;
  }
  sum_square_ += block_sum;
  sample_count_ += length;
  max_sum_square_ = std::max(max_sum_square_, block_sum);
}

void RmsLevel::AnalyzeMuted(size_t length) {
  if (length == 0)
    return;
  CheckBlockSize(length);
  // Silence only adds to the count, lowering the mean square.
  sample_count_ += length;
}

int RmsLevel::Average() {
  int level =
      sample_count_ == 0 ? kMinLevelDb : LevelOf(sum_square_ / static_cast<float>(sample_count_));
  // Only a nonzero sum that still lands on the floor becomes 126, and only in kInaudible mode.
  if (level == kMinLevelDb && sum_square_ != 0.0f && quiet_average_ == QuietAverage::kInaudible)
    level = kInaudibleLevelDb;
  Reset();
  return level;
}

RmsLevel::Levels RmsLevel::AverageAndPeak() {
  Levels levels;
  if (sample_count_ == 0) {
    levels.average = kMinLevelDb;
    levels.peak = kMinLevelDb;
  } else {
    levels.average = LevelOf(sum_square_ / static_cast<float>(sample_count_));
    // The peak is the loudest block's own mean square, its sum over the fixed block length.
    levels.peak = LevelOf(max_sum_square_ / static_cast<float>(*block_size_));
  }
  Reset();
  return levels;
}

}  // namespace vrtc
