// Caps the bytes that may be used per period of time.
//
//   rtc::DataRateLimiter limiter(/*max_per_period=*/1000, /*period_length=*/1.0);
//   if (limiter.CanUse(size, now_seconds)) {
//     Send(...);
//     limiter.Use(size, now_seconds);
//   }
#ifndef RTC_BASE_DATA_RATE_LIMITER_H_
#define RTC_BASE_DATA_RATE_LIMITER_H_

#include <stddef.h>

namespace rtc {

class DataRateLimiter {
 public:
  DataRateLimiter(size_t max, double period)
      : max_per_period_(max), period_length_(period) {}
  virtual ~DataRateLimiter();

  // True when `desired` bytes fit in the current period, or in a fresh one
  // when `time` (seconds) lies after the current period's end. A request
  // larger than the allowance never fits.
  bool CanUse(size_t desired, double time);
  // Records `used` bytes at `time`, starting a new period when the current
  // one has ended.
  void Use(size_t used, double time);

  size_t used_in_period() const { return used_in_period_; }
  size_t max_per_period() const { return max_per_period_; }

 private:
  size_t max_per_period_;
  double period_length_;
  size_t used_in_period_ = 0;
  double period_start_ = 0.0;
  double period_end_ = 0.0;
};

}  // namespace rtc

#endif  // RTC_BASE_DATA_RATE_LIMITER_H_
