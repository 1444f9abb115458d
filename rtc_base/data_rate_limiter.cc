/*
 * CanUse accepts a request that fits either a fresh period or what is left of the current one, and
 * Use restarts the period once time has passed its end.
 */
#include "rtc_base/data_rate_limiter.h"

namespace rtc {

DataRateLimiter::~DataRateLimiter() = default;

bool DataRateLimiter::CanUse(size_t desired, double time) {
  // The second clause also applies after the period has ended, so unused room in the old count can
  // still allow a request.
  return (time > period_end_ && desired <= max_per_period_) ||
         (used_in_period_ + desired <= max_per_period_);
}

void DataRateLimiter::Use(size_t used, double time) {
  if (time > period_end_) {
    period_start_ = time;
    period_end_ = time + period_length_;
    used_in_period_ = used;
  } else {
    used_in_period_ += used;
  }
}

}  // namespace rtc
