// rtc::TaskQueue: the owning handle of a task queue that media objects hold.
//
// Destroying the handle deletes the queue: a running task finishes first,
// tasks that have not run are deleted unrun.
//
//   rtc::TaskQueue encoder_queue(task_queue_factory->CreateTaskQueue(
//       "AudioEncoder", vrtc::TaskQueueFactory::Priority::NORMAL));
//   encoder_queue.PostTask([this] { EncodeNext(); });
//   encoder_queue.PostDelayedTask([this] { Flush(); }, 20);
#ifndef RTC_BASE_TASK_QUEUE_H_
#define RTC_BASE_TASK_QUEUE_H_

#include <stdint.h>

#include <memory>
#include <type_traits>
#include <utility>

#include "api/task_queue/queued_task.h"
#include "api/task_queue/task_queue_base.h"
#include "api/task_queue/to_queued_task.h"

namespace rtc {

class TaskQueue {
 public:
  // Takes ownership; logs "<address> TaskQue New" at info severity.
  explicit TaskQueue(std::unique_ptr<vrtc::TaskQueueBase, vrtc::TaskQueueDeleter> task_queue);
  // Logs "<address> TaskQue Delete", then deletes the queue.
  ~TaskQueue();

  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // Whether the caller runs on this queue.
  bool IsCurrent() const { return impl_->IsCurrent(); }
  vrtc::TaskQueueBase* Get() { return impl_; }

  void PostTask(std::unique_ptr<vrtc::QueuedTask> task);
  void PostDelayedTask(std::unique_ptr<vrtc::QueuedTask> task, uint32_t milliseconds);

  // Callables are wrapped into tasks that run them once.
  template <class Closure,
            typename std::enable_if<!std::is_convertible<
                Closure, std::unique_ptr<vrtc::QueuedTask>>::value>::type* = nullptr>
  void PostTask(Closure&& closure) {
    PostTask(vrtc::ToQueuedTask(std::forward<Closure>(closure)));
  }
  template <class Closure,
            typename std::enable_if<!std::is_convertible<
                Closure, std::unique_ptr<vrtc::QueuedTask>>::value>::type* = nullptr>
  void PostDelayedTask(Closure&& closure, uint32_t milliseconds) {
    PostDelayedTask(vrtc::ToQueuedTask(std::forward<Closure>(closure)), milliseconds);
  }

 private:
  vrtc::TaskQueueBase* const impl_;
};

}  // namespace rtc

#endif  // RTC_BASE_TASK_QUEUE_H_
