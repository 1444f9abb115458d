// A byte budget refilled by elapsed time at a target rate, capped at what the
// rate gives in 500 ms. The pacer keeps two: one for media, one for padding.
//
//   vrtc::IntervalBudget budget(/*initial_target_rate_kbps=*/800);
//   budget.IncreaseBudget(/*delta_time_ms=*/5);   // +500 bytes
//   if (budget.bytes_remaining() > 0) Send(packet);
//   budget.UseBudget(packet_size);
#ifndef MODULES_PACING_INTERVAL_BUDGET_H_
#define MODULES_PACING_INTERVAL_BUDGET_H_

#include <stddef.h>
#include <stdint.h>

namespace vrtc {

class IntervalBudget {
 public:
  explicit IntervalBudget(int initial_target_rate_kbps);
  IntervalBudget(int initial_target_rate_kbps, bool can_build_up_underuse);

  // Clamps what remains into the new window.
  void set_target_rate_kbps(int64_t target_rate_kbps);
  // Without underuse build-up, budget left over from the last interval is
  // lost: only a deficit is carried.
  void IncreaseBudget(int64_t delta_time_ms);
  void UseBudget(size_t bytes);

  // May be negative after sending more than the budget allowed.
  int64_t bytes_remaining() const { return bytes_remaining_; }
  int64_t max_bytes_in_budget() const { return max_bytes_in_budget_; }
  // bytes_remaining / max_bytes_in_budget, 0 when the window is empty.
  double budget_ratio() const;
  int64_t target_rate_kbps() const { return target_rate_kbps_; }

 private:
  int64_t target_rate_kbps_ = 0;
  int64_t max_bytes_in_budget_ = 0;
  int64_t bytes_remaining_ = 0;
  bool can_build_up_underuse_;
};

}  // namespace vrtc

#endif  // MODULES_PACING_INTERVAL_BUDGET_H_
