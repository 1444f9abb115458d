// Repeating tasks: a closure that runs on a task queue again and again, each
// run returning the delay until the next one.
//
// Runs are scheduled from when each run was due, not from when it happened,
// so a late run shortens the next delay (down to 0) and the series keeps its
// rhythm instead of drifting.
//
//   vrtc::RepeatingTaskHandle handle =
//       vrtc::RepeatingTaskHandle::Start(queue.Get(), [this] {
//         SendReport();
//         return vrtc::TimeDelta::Millis(100);
//       });
//   ...
//   // On the same queue:
//   handle.Stop();
#ifndef RTC_BASE_TASK_UTILS_REPEATING_TASK_H_
#define RTC_BASE_TASK_UTILS_REPEATING_TASK_H_

#include <stdint.h>

#include <memory>
#include <type_traits>
#include <utility>

#include "api/task_queue/queued_task.h"
#include "api/task_queue/task_queue_base.h"
#include "api/units/time_delta.h"
#include "api/units/timestamp.h"

namespace vrtc {

class RepeatingTaskHandle;

namespace vrtc_repeating_task_impl {

// The clock of repeating tasks, in microseconds; tests may pass their own.
using MicrosClock = int64_t (*)();

// Replaces the monotonic clock for tasks that name no clock of their own,
// process-wide, until reset with null: a simulated time controller runs
// queues whose delays follow its clock, and a task measuring its lateness
// against the real clock would stretch every delay. Tasks already started
// keep the clock they began with.
void SetDefaultClockForTesting(MicrosClock clock);

class RepeatingTaskBase : public QueuedTask {
 public:
  RepeatingTaskBase(TaskQueueBase* task_queue, TimeDelta first_delay,
                    MicrosClock clock = nullptr);
  ~RepeatingTaskBase() override;

  // Stops the series; takes effect at the next run. Call on the task queue.
  void Stop();
  bool Stopped() const { return next_run_time_.IsPlusInfinity(); }

 private:
  // Runs the work and returns the delay to the next run.
  virtual TimeDelta RunClosure() = 0;
  bool Run() final;
  Timestamp Now() const;

  TaskQueueBase* const task_queue_;
  const MicrosClock clock_;
  // Plus infinity once stopped.
  Timestamp next_run_time_;
};

template <class Closure>
class RepeatingTaskImpl final : public RepeatingTaskBase {
 public:
  RepeatingTaskImpl(TaskQueueBase* task_queue, TimeDelta first_delay, Closure&& closure,
                    MicrosClock clock = nullptr)
      : RepeatingTaskBase(task_queue, first_delay, clock),
        closure_(std::forward<Closure>(closure)) {
    static_assert(
        std::is_same<TimeDelta, typename std::invoke_result<
                                    typename std::decay<Closure>::type&>::type>::value,
        "the closure must return the delay to its next run as a vrtc::TimeDelta");
  }

 private:
  TimeDelta RunClosure() override { return closure_(); }

  typename std::decay<Closure>::type closure_;
};

}  // namespace vrtc_repeating_task_impl

// Starts and stops one repeating task. The task itself belongs to its queue;
// the handle only points at it, so Stop() must run on that queue.
class RepeatingTaskHandle {
 public:
  RepeatingTaskHandle() = default;
  RepeatingTaskHandle(RepeatingTaskHandle&& other) : task_(other.task_) {
    other.task_ = nullptr;
  }
  RepeatingTaskHandle& operator=(RepeatingTaskHandle&& other) {
    task_ = other.task_;
    other.task_ = nullptr;
    return *this;
  }
  RepeatingTaskHandle(const RepeatingTaskHandle&) = delete;
  RepeatingTaskHandle& operator=(const RepeatingTaskHandle&) = delete;

  // First run as soon as the queue gets to it.
  template <class Closure>
  static RepeatingTaskHandle Start(TaskQueueBase* task_queue, Closure&& closure) {
    auto task = std::make_unique<vrtc_repeating_task_impl::RepeatingTaskImpl<Closure>>(
        task_queue, TimeDelta::Zero(), std::forward<Closure>(closure));
    RepeatingTaskHandle handle(task.get());
    task_queue->PostTask(std::move(task));
    return handle;
  }

  // First run after `first_delay`.
  template <class Closure>
  static RepeatingTaskHandle DelayedStart(TaskQueueBase* task_queue, TimeDelta first_delay,
                                          Closure&& closure) {
    auto task = std::make_unique<vrtc_repeating_task_impl::RepeatingTaskImpl<Closure>>(
        task_queue, first_delay, std::forward<Closure>(closure));
    RepeatingTaskHandle handle(task.get());
    task_queue->PostDelayedTask(std::move(task), static_cast<uint32_t>(first_delay.ms()));
    return handle;
  }

  // Stops the task (it is deleted at its next run). Call on the task's queue.
  void Stop();
  bool Running() const { return task_ != nullptr; }

 private:
  explicit RepeatingTaskHandle(vrtc_repeating_task_impl::RepeatingTaskBase* task)
      : task_(task) {}

  vrtc_repeating_task_impl::RepeatingTaskBase* task_ = nullptr;
};

}  // namespace vrtc

#endif  // RTC_BASE_TASK_UTILS_REPEATING_TASK_H_
