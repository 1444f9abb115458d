/*
 * Keeps a byte count that elapsed time at the target rate raises and sent bytes lower, held
 * between minus and plus the window's worth of bytes. Changing the rate recomputes that cap and
 * clamps what is left into it.
 */
#include "modules/pacing/interval_budget.h"

#include <algorithm>

namespace vrtc {
namespace {
constexpr int64_t kWindowMs = 500;
}  // namespace

IntervalBudget::IntervalBudget(int initial_target_rate_kbps)
    : IntervalBudget(initial_target_rate_kbps, false) {}

IntervalBudget::IntervalBudget(int initial_target_rate_kbps, bool can_build_up_underuse)
    : can_build_up_underuse_(can_build_up_underuse) {
  set_target_rate_kbps(initial_target_rate_kbps);
}

void IntervalBudget::set_target_rate_kbps(int64_t target_rate_kbps) {
  target_rate_kbps_ = target_rate_kbps;
  // kbps times ms over 8 is bytes. For example, 800 kbps over the 500 ms window gives 500 × 800 /
  // 8 = 50,000 bytes.
  max_bytes_in_budget_ = (kWindowMs * target_rate_kbps_) / 8;
  bytes_remaining_ = std::min(std::max(-max_bytes_in_budget_, bytes_remaining_), max_bytes_in_budget_);
}

void IntervalBudget::IncreaseBudget(int64_t delta_time_ms) {
  const int64_t bytes = target_rate_kbps_ * delta_time_ms / 8;
  if (bytes_remaining_ < 0 || can_build_up_underuse_) {
    bytes_remaining_ = std::min(bytes_remaining_ + bytes, max_bytes_in_budget_);
  } else {
    // A positive leftover is dropped. At 800 kbps, 5 ms leaves exactly 500 bytes, whatever
    // remained before.
    bytes_remaining_ = std::min(bytes, max_bytes_in_budget_);
  }
}

void IntervalBudget::UseBudget(size_t bytes) {
  // The deficit never goes below minus the window's bytes, so a large overshoot is repaid within
  // one window.
  bytes_remaining_ = std::max(bytes_remaining_ - static_cast<int64_t>(bytes), -max_bytes_in_budget_);
}

double IntervalBudget::budget_ratio() const {
  if (max_bytes_in_budget_ == 0) return 0.0;
  return static_cast<double>(bytes_remaining_) / static_cast<double>(max_bytes_in_budget_);
}

}  // namespace vrtc
