// Running percentile and moving median of a sample stream.
//
//   vrtc::PercentileFilter<int64_t> p95(0.95f);
//   p95.Insert(12); p95.Insert(30); p95.Erase(12);
//   int64_t v = p95.GetPercentileValue();
//
//   vrtc::MovingMedianFilter<int64_t> median(/*window_size=*/100);
//   median.Insert(offset_ms);
//   int64_t smooth = median.GetFilteredValue();
#ifndef MODULES_RTP_RTCP_SOURCE_PERCENTILE_FILTER_H_
#define MODULES_RTP_RTCP_SOURCE_PERCENTILE_FILTER_H_

#include <stddef.h>

#include <cmath>
#include <iterator>
#include <list>
#include <set>

#include "rtc_base/checks.h"

namespace vrtc {

template <typename T>
class PercentileFilter {
 public:
  // `percentile` in 0..1.
  explicit PercentileFilter(float percentile) : percentile_(percentile), it_(set_.end()) {}

  void Insert(const T& value) {
    set_.insert(value);
    if (set_.size() == 1u) {
      it_ = set_.begin();
      index_ = 0;
    } else if (value < *it_) {
      ++index_;
    }
    UpdatePercentileIterator();
  }

  // False when `value` is not stored.
  bool Erase(const T& value) {
    auto found = set_.find(value);
    if (found == set_.end()) return false;
    if (found == it_) {
      it_ = set_.erase(found);  // the next element takes the same index
    } else {
      const bool at_or_below = !(*it_ < *found);
      set_.erase(found);
      if (at_or_below) --index_;
    }
    UpdatePercentileIterator();
    return true;
  }

  // The value at the percentile; T() when empty.
  T GetPercentileValue() const { return set_.empty() ? T() : *it_; }

 private:
  void UpdatePercentileIterator() {
    if (set_.empty()) return;
    const int64_t target =
        static_cast<int64_t>(std::floor(percentile_ * static_cast<float>(set_.size() - 1)));
    std::advance(it_, target - index_);
    index_ = target;
  }

  const float percentile_;
  std::multiset<T> set_;
  typename std::multiset<T>::iterator it_;
  int64_t index_ = 0;
};

template <typename T>
class MovingMedianFilter {
 public:
  explicit MovingMedianFilter(size_t window_size) : window_size_(window_size), filter_(0.5f) {
    RTC_CHECK(window_size > 0);
  }

  void Insert(const T& value) {
    filter_.Insert(value);
    samples_.push_back(value);
    if (samples_.size() > window_size_) {
      filter_.Erase(samples_.front());
      samples_.pop_front();
    }
  }
  // The median of the stored samples; T() when none.
  T GetFilteredValue() const { return filter_.GetPercentileValue(); }
  size_t GetNumberOfSamplesStored() const { return samples_.size(); }

 private:
  const size_t window_size_;
  PercentileFilter<T> filter_;
  std::list<T> samples_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_PERCENTILE_FILTER_H_
