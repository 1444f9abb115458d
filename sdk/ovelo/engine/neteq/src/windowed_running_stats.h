// ovelo::WindowedRunningStats: mean, population variance, minimum and
// maximum over a sliding window of (time, value) samples, bounded both by
// count and by age. Each sample costs amortised constant time: the moments
// are updated incrementally and the extremes come from two monotonic queues.
//
//   ovelo::WindowedRunningStats rtt(200, 4000.0);
//   rtt.Add(rtc::ovelo::MonotonicNanos(), 120.0);
//   double spread = rtt.mean() + std::sqrt(std::max(rtt.variance(), 0.0));
#ifndef SDK_OVELO_ENGINE_NETEQ_SRC_WINDOWED_RUNNING_STATS_H_
#define SDK_OVELO_ENGINE_NETEQ_SRC_WINDOWED_RUNNING_STATS_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <vector>

namespace ovelo {

class WindowedRunningStats {
 public:
  static constexpr double kEmptyMin = 1e18;
  static constexpr double kEmptyMax = -1e18;

  WindowedRunningStats(int32_t capacity, double max_age_ms);

  // `time_ns` from a monotonic clock, never decreasing.
  void Add(int64_t time_ns, double value);
  void Reset();

  int32_t count() const { return count_; }
  double mean() const { return mean_; }
  double variance() const { return variance_; }
  double min() const { return min_; }
  double max() const { return max_; }

 private:
  struct Sample {
    int64_t time_ns = 0;
    double value = 0.0;
  };
  struct Candidate {
    int32_t index;
    double value;
  };

  void RemoveOldest();

  const int32_t capacity_;
  int32_t count_ = 0;
  int32_t oldest_ = 0;
  int32_t next_ = 0;
  std::vector<Sample> samples_;
  std::deque<Candidate> min_queue_;
  std::deque<Candidate> max_queue_;
  double variance_ = 0.0;
  double mean_ = 0.0;
  double min_ = kEmptyMin;
  double max_ = kEmptyMax;
  const double max_age_ms_;
};

}  // namespace ovelo

#endif  // SDK_OVELO_ENGINE_NETEQ_SRC_WINDOWED_RUNNING_STATS_H_
