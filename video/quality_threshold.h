// Classifies a series of measurements as low or high over a sliding window,
// with hysteresis: the state changes only when a set share of the window
// agrees, and the share of samples taken in the high state is kept. The
// receive statistics proxy samples frame rate, QP and frame-rate variance
// with three of these to find bad calls.
//
//   vrtc::QualityThreshold fps(/*low=*/12, /*high=*/14, /*fraction=*/0.8f,
//                              /*max_measurements=*/10);
//   fps.AddMeasurement(current_fps);
//   absl::optional<bool> high = fps.IsHigh();        // empty: undecided
//   absl::optional<double> variance = fps.CalculateVariance();
//   absl::optional<double> share = fps.FractionHigh(/*min_required_samples=*/10);
//
// Not thread-safe; its owner serialises the calls.
#ifndef VIDEO_QUALITY_THRESHOLD_H_
#define VIDEO_QUALITY_THRESHOLD_H_

#include <stdint.h>

#include <memory>

#include "absl/types/optional.h"

namespace vrtc {

class QualityThreshold {
 public:
  // Stops the process unless fraction > 0.5, max_measurements > 1 and
  // low_threshold < high_threshold: a window that cannot hold a majority
  // would let both states be true at once.
  QualityThreshold(int low_threshold, int high_threshold, float fraction, int max_measurements);
  ~QualityThreshold();
  QualityThreshold(const QualityThreshold&) = delete;
  QualityThreshold& operator=(const QualityThreshold&) = delete;

  void AddMeasurement(int measurement);
  // True high, false low, empty before enough of the window agreed once.
  absl::optional<bool> IsHigh() const;
  // The sample variance (n - 1) of a full window; empty before it is full.
  absl::optional<double> CalculateVariance() const;
  // Share of the decided samples taken in the high state; empty with fewer
  // than `min_required_samples` decided samples.
  absl::optional<double> FractionHigh(int min_required_samples) const;

 private:
  const std::unique_ptr<int[]> buffer_;
  const int max_measurements_;
  const float fraction_;
  const int low_threshold_;
  const int high_threshold_;
  int until_full_;
  int next_index_ = 0;
  absl::optional<bool> is_high_;
  // 64 bits: a window of large measurements cannot overflow it.
  int64_t sum_ = 0;
  int count_low_ = 0;
  int count_high_ = 0;
  int num_high_states_ = 0;
  int num_certain_states_ = 0;
};

}  // namespace vrtc

#endif  // VIDEO_QUALITY_THRESHOLD_H_
