// The task-queue interface of the audio engine library: a worker that runs
// posted closures one after the other, at once or after a delay.
//
//   vrtc::ovelo::TaskQueueBase* queue = ...;
//   queue->PostTask([this] { OnTimer(); });
//   queue->PostDelayedTask([this] { OnTimer(); }, 10 * 1000);   // µs
//   if (queue->IsCurrent()) { ... }
//
// Traits and source locations are accepted and ignored. A queue is made by a
// vrtc::ovelo::TaskQueueFactory (api/task_queue/task_queue_factory.h) and
// ended by Delete, from another thread.
#ifndef SDK_OVELO_API_TASK_QUEUE_TASK_QUEUE_BASE_H_
#define SDK_OVELO_API_TASK_QUEUE_TASK_QUEUE_BASE_H_

#include <stdint.h>

#include "absl/functional/any_invocable.h"

namespace vrtc {
namespace ovelo {

// Runs once and is consumed by running.
using Task = absl::AnyInvocable<void() &&>;

struct PostTaskTraits {};
struct PostDelayedTaskTraits {
  bool high_precision = false;
};
struct Location {
  const char* function = nullptr;
  const char* file = nullptr;
  int line = 0;
};

class TaskQueueBase {
 public:
  // Stops the queue and destroys it: a running task finishes, tasks still
  // waiting are destroyed unrun. Never from the queue's own thread.
  virtual void Delete() = 0;

  // Runs `task` after every task posted before it. Any thread.
  virtual void PostTask(Task task, const PostTaskTraits& traits, const Location& location) = 0;

  // Runs `task` once `delay_us` microseconds have passed. Any thread.
  virtual void PostDelayedTask(Task task, int64_t delay_us, const PostDelayedTaskTraits& traits,
                               const Location& location) = 0;

  void PostTask(Task task) { PostTask(std::move(task), PostTaskTraits{}, Location{}); }
  void PostDelayedTask(Task task, int64_t delay_us) {
    PostDelayedTask(std::move(task), delay_us, PostDelayedTaskTraits{}, Location{});
  }

  // The queue whose work runs on the calling thread, or null.
  static TaskQueueBase* Current();
  bool IsCurrent() const { return Current() == this; }

 protected:
  // Names `task_queue` as current on the calling thread while it lives and
  // restores the previous one afterwards.
  class CurrentTaskQueueSetter {
   public:
    explicit CurrentTaskQueueSetter(TaskQueueBase* task_queue);
    ~CurrentTaskQueueSetter();
    CurrentTaskQueueSetter(const CurrentTaskQueueSetter&) = delete;
    CurrentTaskQueueSetter& operator=(const CurrentTaskQueueSetter&) = delete;

   private:
    TaskQueueBase* const previous_;
  };

  virtual ~TaskQueueBase() = default;
};

// Ends a queue through Delete, for owners that hold one.
struct TaskQueueDeleter {
  void operator()(TaskQueueBase* task_queue) const { task_queue->Delete(); }
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_API_TASK_QUEUE_TASK_QUEUE_BASE_H_
