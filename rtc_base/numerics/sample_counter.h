// Running sum, count and maximum of integer samples.
//
//   rtc::SampleCounter qp;
//   qp.Add(30);
//   absl::optional<int> max_qp = qp.Max();
#ifndef RTC_BASE_NUMERICS_SAMPLE_COUNTER_H_
#define RTC_BASE_NUMERICS_SAMPLE_COUNTER_H_

#include <cstdint>

#include "absl/types/optional.h"

namespace rtc {

class SampleCounter {
 public:
  void Add(int sample) {
    sum_ += sample;
    ++num_samples_;
    if (!max_ || sample > *max_)
      max_ = sample;
  }
  void Add(const SampleCounter& other) {
    sum_ += other.sum_;
    num_samples_ += other.num_samples_;
    if (other.max_ && (!max_ || *max_ < *other.max_))
      max_ = other.max_;
  }
  // Empty before the first sample.
  absl::optional<int> Avg() const {
    if (num_samples_ == 0)
      return absl::nullopt;
    return static_cast<int>(sum_ / num_samples_);
  }
  absl::optional<int> Max() const { return max_; }
  int64_t Sum() const { return sum_; }
  int64_t NumSamples() const { return num_samples_; }

 private:
  int64_t sum_ = 0;
  int64_t num_samples_ = 0;
  absl::optional<int> max_;
};

}  // namespace rtc

#endif  // RTC_BASE_NUMERICS_SAMPLE_COUNTER_H_
