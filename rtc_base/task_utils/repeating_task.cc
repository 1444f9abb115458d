/*
 * Implements the repeating task's run loop. Each Run on the queue calls the closure and then
 * re-posts the same task object. The delay is measured from when this run was due, so lateness is
 * taken off the next wait. Stop only marks the task by setting its due time to plus infinity; the
 * next Run sees the mark and returns true so the queue deletes the task.
 */
#include "rtc_base/task_utils/repeating_task.h"

#include <atomic>
#include <limits>

#include "rtc_base/checks.h"
#include "rtc_base/time_utils.h"

namespace vrtc {
namespace vrtc_repeating_task_impl {
namespace {

// Atomic, so a test can swap the clock while tasks are being built on other threads; each task
// reads it once, in its constructor.
std::atomic<MicrosClock> default_clock_for_testing{nullptr};

MicrosClock DefaultClock() {
  const MicrosClock clock = default_clock_for_testing.load();
  return clock != nullptr ? clock : &rtc::MonotonicMicros;
}

}  // namespace

void SetDefaultClockForTesting(MicrosClock clock) { default_clock_for_testing.store(clock); }

RepeatingTaskBase::RepeatingTaskBase(TaskQueueBase* task_queue, TimeDelta first_delay,
                                     MicrosClock clock)
    : task_queue_(task_queue),
      clock_(clock != nullptr ? clock : DefaultClock()),
      next_run_time_(Now() + first_delay) {}

RepeatingTaskBase::~RepeatingTaskBase() = default;

Timestamp RepeatingTaskBase::Now() const { return Timestamp::Micros(clock_()); }

bool RepeatingTaskBase::Run() {
  RTC_DCHECK(task_queue_->IsCurrent());
  if (Stopped()) return true;

  TimeDelta delay = RunClosure();
  // The closure may have stopped the series itself.
  if (Stopped()) return true;
  // "Never again" from the closure ends the series rather than overflowing
  // the delay below.
  if (delay.IsPlusInfinity()) return true;

  // Due at 100 ms, run at 130 ms, closure returns 100 ms: lost_time is 30, the next due time is
  // 200, and 70 is posted; a run 150 ms late goes negative and is clamped to 0.
  const TimeDelta lost_time = Now() - next_run_time_;
  next_run_time_ += delay;
  delay -= lost_time;
  if (delay < TimeDelta::Zero()) delay = TimeDelta::Zero();

  // Rounds half up to whole milliseconds: 10499 us gives 10 and 10501 us gives 11; very long
  // delays are then capped at the uint32_t maximum.
  const int64_t delay_ms = (delay.us() + 500) / 1000;
  const uint32_t post_ms = delay_ms > std::numeric_limits<uint32_t>::max()
                               ? std::numeric_limits<uint32_t>::max()
                               : static_cast<uint32_t>(delay_ms);
  // Ownership of this object goes back to the queue, and returning false tells the queue not to
  // delete it.
  task_queue_->PostDelayedTask(std::unique_ptr<QueuedTask>(this), post_ms);
  return false;
}

void RepeatingTaskBase::Stop() {
  RTC_DCHECK(task_queue_->IsCurrent());
  next_run_time_ = Timestamp::PlusInfinity();
}

}  // namespace vrtc_repeating_task_impl

void RepeatingTaskHandle::Stop() {
  if (task_ == nullptr) return;
  task_->Stop();
  // The pointer is dropped, so Running() turns false and a second Stop does nothing.
  task_ = nullptr;
}

}  // namespace vrtc
