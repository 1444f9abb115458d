// The level of audio in whole decibels below full scale (0 is full scale,
// 127 the floor), as the audio-level RTP header extension and the level
// statistics of the processing module report it.
//
//   vrtc::RmsLevel meter;
//   meter.Analyze(frame, 160);            // once per 10 ms block
//   int level = meter.Average();          // over everything since the last query
//   vrtc::RmsLevel::Levels both = meter.AverageAndPeak();
//
// Blocks must keep one length: a block of another length discards what was
// accumulated before it.
#ifndef MODULES_AUDIO_PROCESSING_RMS_LEVEL_H_
#define MODULES_AUDIO_PROCESSING_RMS_LEVEL_H_

#include <cstddef>
#include <cstdint>

#include "absl/types/optional.h"

namespace vrtc {

class RmsLevel {
 public:
  struct Levels {
    int average;
    int peak;
  };

  static constexpr int kMinLevelDb = 127;
  // The level that tells an inaudible signal from a muted one.
  static constexpr int kInaudibleLevelDb = 126;

  // What Average() reports for a signal that is not all zeros but whose mean
  // square lies at or below the floor: the floor itself, or 126 so that a
  // listener can tell it from silence (the audio engine's level reports).
  enum class QuietAverage { kFloor, kInaudible };

  explicit RmsLevel(QuietAverage quiet_average = QuietAverage::kFloor);

  void Reset();

  // 16-bit samples.
  void Analyze(const int16_t* data, size_t length);
  // Floats on the 16-bit scale; each is clamped to [-32768, 32767] and
  // truncated before squaring.
  void AnalyzeFloat(const float* data, size_t length);
  // `length` samples of silence.
  void AnalyzeMuted(size_t length);

  // The level of everything analysed since the last query (127 for nothing;
  // see QuietAverage), then a complete reset.
  int Average();
  // The average as above and the level of the loudest block.
  Levels AverageAndPeak();

 private:
  // Resets the meter when `length` is not the established block size.
  void CheckBlockSize(size_t length);

  const QuietAverage quiet_average_;
  float sum_square_ = 0.0f;
  size_t sample_count_ = 0;
  float max_sum_square_ = 0.0f;
  absl::optional<size_t> block_size_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_RMS_LEVEL_H_
