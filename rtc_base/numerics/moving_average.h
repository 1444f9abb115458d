// Average of the last N integer samples.
//
//   rtc::MovingAverage delay(10);
//   delay.AddSample(40);
//   absl::optional<int> avg = delay.GetAverage();
#ifndef RTC_BASE_NUMERICS_MOVING_AVERAGE_H_
#define RTC_BASE_NUMERICS_MOVING_AVERAGE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "absl/types/optional.h"

namespace rtc {

class MovingAverage {
 public:
  explicit MovingAverage(size_t window_size) : history_(window_size, 0) {}

  void AddSample(int sample) {
    ++count_;
    size_t index = count_ % history_.size();
    if (count_ > history_.size())
      sum_ -= history_[index];
    sum_ += sample;
    history_[index] = sample;
  }
  // Empty before the first sample.
  absl::optional<int> GetAverage() const {
    if (count_ == 0)
      return absl::nullopt;
    size_t held = count_ < history_.size() ? count_ : history_.size();
    return static_cast<int>(sum_ / static_cast<int64_t>(held));
  }
  // Forgets every sample.
  void Reset() {
    count_ = 0;
    sum_ = 0;
  }
  size_t Size() const { return count_ < history_.size() ? count_ : history_.size(); }

 private:
  size_t count_ = 0;
  int64_t sum_ = 0;
  std::vector<int> history_;
};

}  // namespace rtc

#endif  // RTC_BASE_NUMERICS_MOVING_AVERAGE_H_
