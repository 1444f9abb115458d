// The three values every jitter-buffer handle of the process shares: the
// count of live handles (each takes its number from it), the smoothed NACK
// loss rate and the table of RTT limits. Handles may live on different
// threads, so they are read and written only under the one lock.
#ifndef SDK_OVELO_ENGINE_NETEQ_SRC_INTERNAL_SHARED_HANDLE_STATE_H_
#define SDK_OVELO_ENGINE_NETEQ_SRC_INTERNAL_SHARED_HANDLE_STATE_H_

#include <stdint.h>

#include <mutex>

namespace ovelo {
namespace internal {

struct SharedHandleState {
  static constexpr int kRttLimitSlots = 12;

  std::mutex mutex;
  int live_instances = 0;
  double nack_loss_rate = 0.0;
  int32_t rtt_limits[kRttLimitSlots] = {};
};

SharedHandleState& GetSharedHandleState();

}  // namespace internal
}  // namespace ovelo

#endif  // SDK_OVELO_ENGINE_NETEQ_SRC_INTERNAL_SHARED_HANDLE_STATE_H_
