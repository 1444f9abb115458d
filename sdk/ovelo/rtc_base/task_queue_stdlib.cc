// A task queue whose thread runs a plain loop, woken through an event.
// Immediate and delayed tasks share one posting order, so a due delayed
// task posted before an immediate one runs first.
#include <map>
#include <memory>
#include <queue>
#include <utility>

#include "absl/strings/string_view.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "api/task_queue/task_queue_base.h"
#include "rtc_base/checks.h"
#include "rtc_base/event.h"
#include "rtc_base/internal/task_queue_internal.h"
#include "rtc_base/platform_thread.h"
#include "rtc_base/synchronization/mutex.h"
#include "rtc_base/time_utils.h"

namespace vrtc {
namespace ovelo {
namespace {

using rtc::ovelo::Event;

// All queues, the order counter and the quit flag are guarded by pending_lock_, and every change
// is followed by flag_notify_.Set(). The thread loops on GetNextTask until told to quit, then
// destroys what is left.
class TaskQueueStdlib final : public TaskQueueBase {
 public:
  TaskQueueStdlib(absl::string_view name, rtc::ovelo::ThreadPriority priority);

  using TaskQueueBase::PostDelayedTask;
  using TaskQueueBase::PostTask;

  void Delete() override;
  void PostTask(Task task, const PostTaskTraits& traits, const Location& location) override;
  void PostDelayedTask(Task task, int64_t delay_us, const PostDelayedTaskTraits& traits,
                       const Location& location) override;

 private:
  using OrderId = uint64_t;
  // The key of a delayed task is fire time first, then posting order, so two tasks due at the same
  // microsecond run in the order they were posted.
  struct DelayedEntryTimeout {
    int64_t fire_time_us;
    OrderId order;
    bool operator<(const DelayedEntryTimeout& other) const {
      return fire_time_us != other.fire_time_us ? fire_time_us < other.fire_time_us
                                                : order < other.order;
    }
  };
  // GetNextTask's answer to the loop: quit, a task to run, or how long to sleep, where kForever
  // means until the next notify.
  struct NextTask {
    bool final_task = false;
    Task run_task;
    int64_t sleep_time_us = Event::kForever;
  };

  ~TaskQueueStdlib() override = default;

  static rtc::ovelo::PlatformThread InitializeThread(TaskQueueStdlib* me, absl::string_view name,
                                                     rtc::ovelo::ThreadPriority priority);
  NextTask GetNextTask();
  void ProcessTasks();

  // Set after every change the thread must see.
  Event flag_notify_;

  vrtc::ovelo::Mutex pending_lock_;
  bool thread_should_quit_ = false;
  // One counter numbers immediate and delayed posts alike, starting at 1. GetNextTask compares
  // these numbers to decide which of two ready tasks runs first.
  OrderId thread_posting_order_ = 0;
  std::queue<std::pair<OrderId, Task>> pending_queue_;
  std::map<DelayedEntryTimeout, Task> delayed_queue_;

  // Built last: the thread reads everything above.
  rtc::ovelo::PlatformThread thread_;
};

TaskQueueStdlib::TaskQueueStdlib(absl::string_view name, rtc::ovelo::ThreadPriority priority)
    : thread_(InitializeThread(this, name, priority)) {}

rtc::ovelo::PlatformThread TaskQueueStdlib::InitializeThread(TaskQueueStdlib* me,
                                                             absl::string_view name,
                                                             rtc::ovelo::ThreadPriority priority) {
  Event started;
  auto thread = rtc::ovelo::PlatformThread::SpawnThread(
      [&started, me] {
        CurrentTaskQueueSetter set_current(me);
        started.Set();
        me->ProcessTasks();
      },
      std::string(name), rtc::ovelo::ThreadAttributes().SetPriority(priority),
      /*joinable=*/true);
  // `started` is a local captured by reference, so the constructor must not return before the
  // thread has set it.
  started.Wait(Event::kForever, 3 * rtc::ovelo::kNumMicrosecsPerSec);
  return thread;
}

void TaskQueueStdlib::Delete() {
  RTC_DCHECK(!IsCurrent());
  {
    vrtc::ovelo::MutexLock lock(&pending_lock_);
    // Set under the lock, so the next GetNextTask pass sees it; the notify that follows wakes a
    // sleeping thread.
    thread_should_quit_ = true;
  }
  flag_notify_.Set();
  // The join waits until the thread has destroyed any tasks still left; only then is the queue
  // freed.
  thread_.Finalize();
  delete this;
}

void TaskQueueStdlib::PostTask(Task task, const PostTaskTraits& /*traits*/,
                               const Location& /*location*/) {
  {
    vrtc::ovelo::MutexLock lock(&pending_lock_);
    pending_queue_.push(std::make_pair(++thread_posting_order_, std::move(task)));
  }
  flag_notify_.Set();
}

void TaskQueueStdlib::PostDelayedTask(Task task, int64_t delay_us,
                                      const PostDelayedTaskTraits& /*traits*/,
                                      const Location& /*location*/) {
  const int64_t now_us = rtc::ovelo::TimeMicros();
  // A fire time that would reach or pass kForever is stored as kForever, so the addition cannot
  // overflow, and GetNextTask then sleeps without a limit for that task.
  const int64_t fire_time_us =
      delay_us >= Event::kForever - now_us ? Event::kForever : now_us + delay_us;
  {
    vrtc::ovelo::MutexLock lock(&pending_lock_);
    delayed_queue_[DelayedEntryTimeout{fire_time_us, ++thread_posting_order_}] = std::move(task);
  }
  flag_notify_.Set();
}

TaskQueueStdlib::NextTask TaskQueueStdlib::GetNextTask() {
  NextTask result;
  const int64_t tick_us = rtc::ovelo::TimeMicros();
  vrtc::ovelo::MutexLock lock(&pending_lock_);
  // Quitting wins over any work that is due.
  if (thread_should_quit_) {
    result.final_task = true;
    return result;
  }
  if (!delayed_queue_.empty()) {
    auto delayed = delayed_queue_.begin();
    const DelayedEntryTimeout& entry = delayed->first;
    if (tick_us >= entry.fire_time_us) {
      // A due delayed task still yields to an immediate task posted before it. With immediate
      // order 3 waiting and delayed order 5 due, order 3 runs first.
      if (!pending_queue_.empty() && pending_queue_.front().first < entry.order) {
        result.run_task = std::move(pending_queue_.front().second);
        pending_queue_.pop();
        return result;
      }
      result.run_task = std::move(delayed->second);
      delayed_queue_.erase(delayed);
      return result;
    }
    // Whole milliseconds, rounded up: waking early would only spin.
    const int64_t remaining_us = entry.fire_time_us - tick_us;
    // Rounded up to whole milliseconds: with 2300 µs left, (2300 + 999) / 1000 * 1000 gives a
    // sleep of 3000 µs.
    result.sleep_time_us =
        entry.fire_time_us == Event::kForever
            ? Event::kForever
            : (remaining_us + rtc::ovelo::kNumMicrosecsPerMillisec - 1) /
                  rtc::ovelo::kNumMicrosecsPerMillisec * rtc::ovelo::kNumMicrosecsPerMillisec;
  }
  // An immediate task runs even when no delayed task is due; the loop then ignores sleep_time_us.
  if (!pending_queue_.empty()) {
    result.run_task = std::move(pending_queue_.front().second);
    pending_queue_.pop();
  }
  return result;
}

void TaskQueueStdlib::ProcessTasks() {
  while (true) {
    NextTask task = GetNextTask();
    if (task.final_task) break;
    if (task.run_task) {
      // The task runs after GetNextTask has released the lock, so it may post to this queue.
      std::move(task.run_task)();
      continue;
    }
    // An idle queue is not a deadlock: no warning.
    flag_notify_.Wait(task.sleep_time_us, task.sleep_time_us);
  }
  // Tasks still waiting are destroyed unrun, with this queue still current;
  // they are moved out first so a destructor may post without deadlocking.
  std::queue<std::pair<OrderId, Task>> pending;
  std::map<DelayedEntryTimeout, Task> delayed;
  {
    vrtc::ovelo::MutexLock lock(&pending_lock_);
    pending.swap(pending_queue_);
    delayed.swap(delayed_queue_);
  }
}

class TaskQueueStdlibFactory final : public TaskQueueFactory {
 public:
  std::unique_ptr<TaskQueueBase, TaskQueueDeleter> CreateTaskQueue(
      absl::string_view name, Priority priority) const override {
    return std::unique_ptr<TaskQueueBase, TaskQueueDeleter>(
        new TaskQueueStdlib(name, task_queue_internal::ThreadPriorityFor(priority)));
  }
};

}  // namespace

std::unique_ptr<TaskQueueFactory> CreateTaskQueueStdlibFactory() {
  return std::make_unique<TaskQueueStdlibFactory>();
}

}  // namespace ovelo
}  // namespace vrtc
