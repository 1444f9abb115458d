// An rtc::RateTracker that reads its time from a vrtc::Clock, so that the
// send statistics follow the clock they are given (a simulated one in tests).
//
//   vrtc::internal::ClockRateTracker fps(clock);   // 10 buckets of 100 ms
//   fps.AddSamples(1);
//   double per_second = fps.Rate();
#ifndef VIDEO_INTERNAL_CLOCK_RATE_TRACKER_H_
#define VIDEO_INTERNAL_CLOCK_RATE_TRACKER_H_

#include <stdint.h>

#include "rtc_base/rate_tracker.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace internal {

class ClockRateTracker : public rtc::RateTracker {
 public:
  static constexpr int64_t kBucketMs = 100;
  static constexpr size_t kBucketCount = 10;

  explicit ClockRateTracker(Clock* clock) : RateTracker(kBucketMs, kBucketCount), clock_(clock) {}
  ClockRateTracker(const ClockRateTracker& other) : RateTracker(other), clock_(other.clock_) {}

  // Units per second over the tracker's whole window.
  double Rate() const { return ComputeRateForInterval(kBucketMs * kBucketCount); }

 protected:
  int64_t Time() const override { return clock_->NowMs(); }

 private:
  Clock* const clock_;
};

}  // namespace internal
}  // namespace vrtc

#endif  // VIDEO_INTERNAL_CLOCK_RATE_TRACKER_H_
