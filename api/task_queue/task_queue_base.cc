/*
 * Records which queue is running on each thread in a thread-local pointer, which the setter saves,
 * replaces and restores so nested setters unwind in order.
 */
#include "api/task_queue/task_queue_base.h"

namespace vrtc {

namespace {
// Null on any thread not running a queue's task.
thread_local TaskQueueBase* current_task_queue = nullptr;
}  // namespace

TaskQueueBase* TaskQueueBase::Current() { return current_task_queue; }

TaskQueueBase::CurrentTaskQueueSetter::CurrentTaskQueueSetter(TaskQueueBase* task_queue)
    : previous_(current_task_queue) {
  current_task_queue = task_queue;
}

TaskQueueBase::CurrentTaskQueueSetter::~CurrentTaskQueueSetter() {
  current_task_queue = previous_;
}

}  // namespace vrtc
