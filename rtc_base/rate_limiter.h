// Admits bytes (retransmissions, mostly) only while the rate measured over a
// sliding window stays under a maximum, and measures what it refused.
//
//   vrtc::RateLimiter limiter(clock, /*max_window_ms=*/1000);
//   limiter.SetMaxRate(300000);                       // bits per second
//   if (limiter.TryUseRate(packet.size())) Resend(packet);
//
// Thread-safe: the pacer and encoder threads ask, the controllers configure.
#ifndef RTC_BASE_RATE_LIMITER_H_
#define RTC_BASE_RATE_LIMITER_H_

#include <stddef.h>
#include <stdint.h>

#include "absl/types/optional.h"
#include "rtc_base/rate_statistics.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

class RateLimiter {
 public:
  // `clock` must outlive the limiter.
  RateLimiter(Clock* clock, int64_t max_window_ms);
  ~RateLimiter();
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // True (and counted as used) when `packet_size_bytes` more keeps the rate
  // within the maximum. Everything passes until the window has a rate.
  bool TryUseRate(size_t packet_size_bytes);

  void SetMaxRate(uint32_t max_rate_bps);
  // False, and no change to the rate windows, for a window the statistics
  // cannot hold.
  bool SetWindowSize(int64_t window_size_ms);

  absl::optional<uint32_t> GetAcceptedRate();
  absl::optional<uint32_t> GetRefusedRate();

 private:
  Clock* const clock_;
  rtc::RecursiveLock lock_;
  RateStatistics accepted_rate_;
  RateStatistics refused_rate_;
  int64_t window_size_ms_;
  uint32_t max_rate_bps_ = UINT32_MAX;
};

}  // namespace vrtc

#endif  // RTC_BASE_RATE_LIMITER_H_
