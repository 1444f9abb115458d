/*
 * Keeps samples in a ring of capacity slots running from oldest_ to next_. Add first evicts for
 * room and for age, then updates the mean and population variance incrementally and pushes the
 * value into two monotonic queues of slot indices whose fronts are the current minimum and
 * maximum. RemoveOldest undoes the moment update and pops a queue front only when it holds the
 * evicted slot.
 */
#include "engine/neteq/src/windowed_running_stats.h"

namespace ovelo {

WindowedRunningStats::WindowedRunningStats(int32_t capacity, double max_age_ms)
    : capacity_(capacity), samples_(static_cast<size_t>(capacity)), max_age_ms_(max_age_ms) {}

void WindowedRunningStats::Add(int64_t time_ns, double value) {
  if (count_ == capacity_) RemoveOldest();
  while (count_ > 0 &&
         static_cast<double>(time_ns - samples_[oldest_].time_ns) / 1000000.0 > max_age_ms_) {
    RemoveOldest();
  }
  if (count_ == 0) {
    variance_ = 0.0;
    mean_ = min_ = max_ = value;
  } else {
    const double n = count_;
    const double new_mean = value / (n + 1) + n * mean_ / (n + 1);
    // For 2 then 4: n = 1, the new mean is 3, and the variance becomes (2 * 1 - 0) / 2 = 1, the
    // population variance of the two.
    variance_ += ((value - mean_) * (value - new_mean) - variance_) / (n + 1);
    mean_ = new_mean;
  }
  while (!min_queue_.empty() && !(min_queue_.back().value < value)) min_queue_.pop_back();
  min_queue_.push_back({next_, value});
  min_ = min_queue_.front().value;
  while (!max_queue_.empty() && !(max_queue_.back().value > value)) max_queue_.pop_back();
  max_queue_.push_back({next_, value});
  max_ = max_queue_.front().value;
  samples_[next_] = {time_ns, value};
  ++count_;
  next_ = (next_ + 1) % capacity_;
}

void WindowedRunningStats::RemoveOldest() {
  const double x = samples_[oldest_].value;
  const double n = count_;
  if (count_ == 1) {
    mean_ = 0.0;
    variance_ = 0.0;
  } else {
    const double new_mean = (mean_ * n - x) / (n - 1);
    variance_ = (variance_ * n - (x - mean_) * (x - new_mean)) / (n - 1);
    mean_ = new_mean;
  }
  if (!min_queue_.empty() && min_queue_.front().index == oldest_) {
    min_queue_.pop_front();
    min_ = min_queue_.empty() ? kEmptyMin : min_queue_.front().value;
  }
  if (!max_queue_.empty() && max_queue_.front().index == oldest_) {
    max_queue_.pop_front();
    max_ = max_queue_.empty() ? kEmptyMax : max_queue_.front().value;
  }
  --count_;
  oldest_ = (oldest_ + 1) % capacity_;
}

void WindowedRunningStats::Reset() {
  count_ = 0;
  oldest_ = 0;
  next_ = 0;
  min_queue_.clear();
  max_queue_.clear();
  mean_ = 0.0;
  variance_ = 0.0;
  min_ = kEmptyMin;
  max_ = kEmptyMax;
}

}  // namespace ovelo
