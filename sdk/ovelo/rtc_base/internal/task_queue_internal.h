// Shared by the engine's two task queues, and their test seam. Not for use
// elsewhere.
#ifndef SDK_OVELO_RTC_BASE_INTERNAL_TASK_QUEUE_INTERNAL_H_
#define SDK_OVELO_RTC_BASE_INTERNAL_TASK_QUEUE_INTERNAL_H_

#include <stdint.h>

#include "api/task_queue/task_queue_factory.h"
#include "rtc_base/platform_thread.h"

namespace vrtc {
namespace ovelo {
namespace task_queue_internal {

// The thread priority of a queue of `priority`.
inline rtc::ovelo::ThreadPriority ThreadPriorityFor(TaskQueueFactory::Priority priority) {
  switch (priority) {
    case TaskQueueFactory::Priority::HIGH:
      return rtc::ovelo::ThreadPriority::kRealtime;
    case TaskQueueFactory::Priority::LOW:
      return rtc::ovelo::ThreadPriority::kLow;
    case TaskQueueFactory::Priority::NORMAL:
      break;
  }
  return rtc::ovelo::ThreadPriority::kNormal;
}

// Test seam: wake-up bytes the libevent queues of this process have written for posted
// tasks (quit bytes are not counted).
uint64_t LibeventWakeupBytesWritten();

}  // namespace task_queue_internal
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_RTC_BASE_INTERNAL_TASK_QUEUE_INTERNAL_H_
