// The task-queue factory the media stack uses by default: queues over a
// libevent loop (see rtc_base/task_queue_libevent.h).
//
//   std::unique_ptr<vrtc::TaskQueueFactory> factory =
//       vrtc::CreateDefaultTaskQueueFactory();
#ifndef API_TASK_QUEUE_DEFAULT_TASK_QUEUE_FACTORY_H_
#define API_TASK_QUEUE_DEFAULT_TASK_QUEUE_FACTORY_H_

#include <memory>

#include "api/task_queue/task_queue_factory.h"

namespace vrtc {

std::unique_ptr<TaskQueueFactory> CreateDefaultTaskQueueFactory();

}  // namespace vrtc

#endif  // API_TASK_QUEUE_DEFAULT_TASK_QUEUE_FACTORY_H_
