// The largest sample of a sliding time window, for "the worst value of the
// last second" figures (interframe delay, longest timing frame).
//
//   rtc::MovingMaxCounter<int> interframe_max(/*window_length_ms=*/1000);
//   interframe_max.Add(delay_ms, now_ms);
//   absl::optional<int> worst = interframe_max.Max(now_ms);
//
// Samples are kept in decreasing order of value: a new sample makes every
// older sample that is not larger useless (it leaves the window first and
// can never be the maximum again), so they are dropped at once. Each sample
// is added and removed once, so the cost per sample is constant on average
// and the memory is bounded by the samples of one window. Times must not go
// backwards. Not thread-safe.
#ifndef RTC_BASE_NUMERICS_MOVING_MAX_COUNTER_H_
#define RTC_BASE_NUMERICS_MOVING_MAX_COUNTER_H_

#include <stdint.h>

#include <deque>
#include <utility>

#include "absl/types/optional.h"

namespace rtc {

// `T` needs `operator<=`.
template <class T>
class MovingMaxCounter {
 public:
  explicit MovingMaxCounter(int64_t window_length_ms) : window_length_ms_(window_length_ms) {}
  MovingMaxCounter(const MovingMaxCounter&) = delete;
  MovingMaxCounter& operator=(const MovingMaxCounter&) = delete;

  void Add(const T& sample, int64_t current_time_ms) {
    RollWindow(current_time_ms);
    while (!samples_.empty() && samples_.back().second <= sample) samples_.pop_back();
    // A sample of the same time as a larger kept one adds nothing: both
    // leave the window together.
    if (samples_.empty() || samples_.back().first < current_time_ms) {
      samples_.emplace_back(current_time_ms, sample);
    }
  }

  // Empty when no sample of the window is left.
  absl::optional<T> Max(int64_t current_time_ms) {
    RollWindow(current_time_ms);
    if (samples_.empty()) return absl::nullopt;
    return samples_.front().second;
  }

  void Reset() { samples_.clear(); }

 private:
  // A sample exactly one window old has left it.
  void RollWindow(int64_t current_time_ms) {
    const int64_t window_begin_ms = current_time_ms - window_length_ms_;
    while (!samples_.empty() && samples_.front().first <= window_begin_ms) samples_.pop_front();
  }

  const int64_t window_length_ms_;
  // (time, value), values strictly decreasing from front to back.
  std::deque<std::pair<int64_t, T>> samples_;
};

}  // namespace rtc

#endif  // RTC_BASE_NUMERICS_MOVING_MAX_COUNTER_H_
