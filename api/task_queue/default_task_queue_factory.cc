/*
 * Supplies the default task-queue factory by returning the libevent-based one unchanged.
 */
#include "api/task_queue/default_task_queue_factory.h"

#include "rtc_base/task_queue_libevent.h"

namespace vrtc {

std::unique_ptr<TaskQueueFactory> CreateDefaultTaskQueueFactory() {
  return CreateTaskQueueLibeventFactory();
}

}  // namespace vrtc
