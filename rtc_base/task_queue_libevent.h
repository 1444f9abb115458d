// The task queue over a libevent loop: one thread per queue, sleeping in the
// loop until a one-byte message on a wake-up pipe or a timer wakes it.
//
//   std::unique_ptr<vrtc::TaskQueueFactory> factory =
//       vrtc::CreateTaskQueueLibeventFactory();
//   auto queue = factory->CreateTaskQueue("IncomingVideoStream",
//                                         vrtc::TaskQueueFactory::Priority::HIGH);
//
// Factory priorities map onto thread priorities: NORMAL -> normal,
// HIGH -> realtime, LOW -> low (see rtc_base/platform_thread.h).
#ifndef RTC_BASE_TASK_QUEUE_LIBEVENT_H_
#define RTC_BASE_TASK_QUEUE_LIBEVENT_H_

#include <memory>

#include "api/task_queue/task_queue_factory.h"

namespace vrtc {

std::unique_ptr<TaskQueueFactory> CreateTaskQueueLibeventFactory();

}  // namespace vrtc

#endif  // RTC_BASE_TASK_QUEUE_LIBEVENT_H_
