// The mean of the last N samples of a series, for averages that must follow
// recent values only (the decoded QP average of a video stream).
//
//   rtc::RollingAccumulator<int> qp(/*max_count=*/30);
//   qp.AddSample(frame_qp);
//   if (qp.count() > 0) stats.qp_avg = static_cast<int>(qp.ComputeMean());
//
// Constant time per sample; the sum is kept in double so a long series of
// ints cannot overflow it. Not thread-safe.
#ifndef RTC_BASE_NUMERICS_ROLLING_ACCUMULATOR_H_
#define RTC_BASE_NUMERICS_ROLLING_ACCUMULATOR_H_

#include <stddef.h>

#include <vector>

#include "rtc_base/checks.h"

namespace rtc {

template <typename T>
class RollingAccumulator {
 public:
  explicit RollingAccumulator(size_t max_count) : samples_(max_count) {
    RTC_DCHECK(max_count > 0);
  }
  RollingAccumulator(const RollingAccumulator&) = delete;
  RollingAccumulator& operator=(const RollingAccumulator&) = delete;

  size_t max_count() const { return samples_.size(); }
  // Samples held: at most `max_count`.
  size_t count() const { return count_; }

  void Reset() {
    count_ = 0;
    next_index_ = 0;
    sum_ = 0.0;
  }

  // Replaces the oldest sample once `max_count` are held.
  void AddSample(T sample) {
    if (count_ == samples_.size()) {
      sum_ -= static_cast<double>(samples_[next_index_]);
    } else {
      ++count_;
    }
    samples_[next_index_] = sample;
    sum_ += static_cast<double>(sample);
    next_index_ = (next_index_ + 1) % samples_.size();
  }

  // 0 when empty.
  double ComputeMean() const { return count_ == 0 ? 0.0 : sum_ / static_cast<double>(count_); }

 private:
  std::vector<T> samples_;
  size_t count_ = 0;
  size_t next_index_ = 0;
  double sum_ = 0.0;
};

}  // namespace rtc

#endif  // RTC_BASE_NUMERICS_ROLLING_ACCUMULATOR_H_
