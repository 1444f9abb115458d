/*
 * Keeps the last max_measurements values in a ring buffer, with running counts of those at or
 * below the low threshold and at or above the high one. AddMeasurement updates the buffer, sum and
 * counts together, then lets the state flip only once the given fraction of the whole window
 * agrees. The three getters only read that state.
 */
#include "video/quality_threshold.h"

#include "rtc_base/checks.h"

namespace vrtc {

// The member initialisers run before the body's checks, so a non-positive max_measurements is
// replaced by 1 here; the allocation stays valid until RTC_CHECK stops the process.
QualityThreshold::QualityThreshold(int low_threshold, int high_threshold, float fraction,
                                   int max_measurements)
    : buffer_(new int[max_measurements > 0 ? max_measurements : 1]),
      max_measurements_(max_measurements),
      fraction_(fraction),
      low_threshold_(low_threshold),
      high_threshold_(high_threshold),
      until_full_(max_measurements) {
  RTC_CHECK_GT(fraction, 0.5f);
  RTC_CHECK_GT(max_measurements, 1);
  RTC_CHECK_LT(low_threshold, high_threshold);
}

QualityThreshold::~QualityThreshold() = default;

void QualityThreshold::AddMeasurement(int measurement) {
  // Once the window is full, the slot about to be overwritten holds the oldest value, and its
  // share of the sum and counts must be removed. Before that, the slot holds no measurement.
  const bool window_full = until_full_ == 0;
  const int leaving = window_full ? buffer_[next_index_] : 0;
  buffer_[next_index_] = measurement;
  next_index_ = (next_index_ + 1) % max_measurements_;
  sum_ += static_cast<int64_t>(measurement) - leaving;

  if (window_full) {
    // Low is tested before high, as in the increment below, so each decrement undoes exactly what
    // was counted when that value entered.
    if (leaving <= low_threshold_) {
      --count_low_;
    } else if (leaving >= high_threshold_) {
      --count_high_;
    }
  }
  if (measurement <= low_threshold_) {
    ++count_low_;
  } else if (measurement >= high_threshold_) {
    ++count_high_;
  }

  // The threshold is a fraction of the full window even while it fills. With 10 slots and 0.8,
  // eight values must agree, so IsHigh stays empty for at least the first seven measurements.
  // Since fraction > 0.5, both counts cannot reach it at once.
  const float sufficient = fraction_ * static_cast<float>(max_measurements_);
  if (static_cast<float>(count_high_) >= sufficient) {
    is_high_ = true;
  } else if (static_cast<float>(count_low_) >= sufficient) {
    is_high_ = false;
  }

  if (until_full_ > 0) --until_full_;

  // Only measurements taken after a state was first decided count for FractionHigh, each tallied
  // in the state it just produced.
  if (is_high_) {
    if (*is_high_) ++num_high_states_;
    ++num_certain_states_;
  }
}

absl::optional<bool> QualityThreshold::IsHigh() const { return is_high_; }

absl::optional<double> QualityThreshold::CalculateVariance() const {
  // Until every slot has been written, some slots are uninitialised, so no variance is given.
  if (until_full_ > 0) return absl::nullopt;
  const double mean = static_cast<double>(sum_) / max_measurements_;
  double error_sum = 0.0;
  for (int i = 0; i < max_measurements_; ++i) {
    const double error = buffer_[i] - mean;
    error_sum += error * error;
  }
  return error_sum / (max_measurements_ - 1);
}

absl::optional<double> QualityThreshold::FractionHigh(int min_required_samples) const {
  if (num_certain_states_ < min_required_samples) return absl::nullopt;
  return static_cast<double>(num_high_states_) / num_certain_states_;
}

}  // namespace vrtc
