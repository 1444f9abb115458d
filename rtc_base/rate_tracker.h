// A bucketed rate tracker: counts samples in fixed-length time buckets and
// reports units per second over a recent interval or since the start.
//
//   rtc::RateTracker packets(100, 10);  // 10 buckets of 100 ms
//   packets.AddSamples(1);
//   double per_second = packets.ComputeRateForInterval(1000);
//
// Tests override Time() to drive the clock.
#ifndef RTC_BASE_RATE_TRACKER_H_
#define RTC_BASE_RATE_TRACKER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtc {

class RateTracker {
 public:
  RateTracker();
  RateTracker(int64_t bucket_milliseconds, size_t bucket_count);
  // A copy has the same bucket layout but has not started.
  RateTracker(const RateTracker& other);
  RateTracker& operator=(const RateTracker&) = delete;
  virtual ~RateTracker();

  void AddSamples(size_t sample_count);
  double ComputeRateForInterval(int64_t interval_milliseconds) const;
  double ComputeTotalRate() const;

 protected:
  // Current time in ms; overridable so tests control the clock.
  virtual int64_t Time() const;

 private:
  void EnsureInitialized();
  size_t NextBucketIndex(size_t index) const;

  const int64_t bucket_milliseconds_;
  const size_t bucket_count_;
  std::vector<size_t> sample_buckets_;
  size_t total_sample_count_ = 0;
  size_t current_bucket_ = 0;
  int64_t bucket_start_time_milliseconds_ = -1;
  int64_t initialization_time_milliseconds_ = 0;
};

}  // namespace rtc

#endif  // RTC_BASE_RATE_TRACKER_H_
