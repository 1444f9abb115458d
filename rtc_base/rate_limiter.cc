/*
 * Admits a packet only while the accepted bytes, measured as a rate over a sliding window, stay
 * under the maximum. A second window records the bytes that were refused. Both RateStatistics use
 * a scale of 8000, so bytes per millisecond come out as bits per second.
 */
#include "rtc_base/rate_limiter.h"

namespace vrtc {

RateLimiter::RateLimiter(Clock* clock, int64_t max_window_ms)
    : clock_(clock),
      accepted_rate_(max_window_ms, 8000),
      refused_rate_(max_window_ms, 8000),
      window_size_ms_(max_window_ms) {}

RateLimiter::~RateLimiter() = default;

bool RateLimiter::TryUseRate(size_t packet_size_bytes) {
  rtc::RecursiveLockScope scope(&lock_);
  const int64_t now_ms = clock_->NowMs();
  // Until the accepted window can report a rate, every packet is admitted without any check.
  const absl::optional<uint32_t> current = accepted_rate_.Rate(now_ms);
  if (current) {
    // The rate the window would show with this packet added.
    const uint64_t addition =
        window_size_ms_ > 0 ? packet_size_bytes * 8000u / static_cast<uint64_t>(window_size_ms_)
                            : 0;
    if (*current + addition > max_rate_bps_) {
      // Refused bytes are recorded only here, and GetRefusedRate reports them.
      refused_rate_.Update(static_cast<int64_t>(packet_size_bytes), now_ms);
      return false;
    }
  }
  accepted_rate_.Update(static_cast<int64_t>(packet_size_bytes), now_ms);
  return true;
}

void RateLimiter::SetMaxRate(uint32_t max_rate_bps) {
  rtc::RecursiveLockScope scope(&lock_);
  max_rate_bps_ = max_rate_bps;
}

bool RateLimiter::SetWindowSize(int64_t window_size_ms) {
  rtc::RecursiveLockScope scope(&lock_);
  const int64_t now_ms = clock_->NowMs();
  const bool accepted = accepted_rate_.SetWindowSize(window_size_ms, now_ms);
  refused_rate_.SetWindowSize(window_size_ms, now_ms);
  // The cached size changes only when the statistics accept it, so the added rate above is always
  // spread over the same window the statistics use.
  if (accepted) window_size_ms_ = window_size_ms;
  return accepted;
}

absl::optional<uint32_t> RateLimiter::GetAcceptedRate() {
  rtc::RecursiveLockScope scope(&lock_);
  return accepted_rate_.Rate(clock_->NowMs());
}

absl::optional<uint32_t> RateLimiter::GetRefusedRate() {
  rtc::RecursiveLockScope scope(&lock_);
  return refused_rate_.Rate(clock_->NowMs());
}

}  // namespace vrtc
