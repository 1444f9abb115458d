// vrtc::TaskQueueBase: a queue that runs vrtc::QueuedTask objects one at a
// time, in posting order, on a thread of its own.
//
// Queues are made by a vrtc::TaskQueueFactory and destroyed through Delete(),
// which the owning pointer's deleter calls: it stops the queue, waits for a
// task that is running, and deletes every task that has not run.
//
//   auto queue = factory->CreateTaskQueue("EncoderQueue",
//                                         vrtc::TaskQueueFactory::Priority::HIGH);
//   queue->PostTask(vrtc::ToQueuedTask([] { Encode(); }));
//   queue->PostDelayedTask(vrtc::ToQueuedTask([] { Poll(); }), 100);
//   // on a task of that queue:
//   RTC_DCHECK(queue->IsCurrent());
#ifndef API_TASK_QUEUE_TASK_QUEUE_BASE_H_
#define API_TASK_QUEUE_TASK_QUEUE_BASE_H_

#include <stdint.h>

#include <memory>

#include "api/task_queue/queued_task.h"

namespace vrtc {

class TaskQueueBase {
 public:
  // Stops the queue and destroys it: a running task finishes, pending tasks
  // are deleted unrun. Must not be called from the queue's own thread.
  virtual void Delete() = 0;

  // Runs `task` after every task posted before it. Any thread.
  virtual void PostTask(std::unique_ptr<QueuedTask> task) = 0;

  // Runs `task` once `milliseconds` have passed, interleaved with immediate
  // tasks. Any thread.
  virtual void PostDelayedTask(std::unique_ptr<QueuedTask> task, uint32_t milliseconds) = 0;

  // The queue whose task is running on the calling thread, or null.
  static TaskQueueBase* Current();
  bool IsCurrent() const { return Current() == this; }

 protected:
  // Marks `task_queue` as current on the calling thread for its lifetime and
  // restores the previous value afterwards.
  class CurrentTaskQueueSetter {
   public:
    explicit CurrentTaskQueueSetter(TaskQueueBase* task_queue);
    ~CurrentTaskQueueSetter();
    CurrentTaskQueueSetter(const CurrentTaskQueueSetter&) = delete;
    CurrentTaskQueueSetter& operator=(const CurrentTaskQueueSetter&) = delete;

   private:
    TaskQueueBase* const previous_;
  };

  // Only Delete() destroys a queue.
  virtual ~TaskQueueBase() = default;
};

// The deleter of owning queue pointers: calls Delete().
struct TaskQueueDeleter {
  void operator()(TaskQueueBase* task_queue) const { task_queue->Delete(); }
};

}  // namespace vrtc

#endif  // API_TASK_QUEUE_TASK_QUEUE_BASE_H_
