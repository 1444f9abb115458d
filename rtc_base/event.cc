/*
 * Implements rtc::Event with a pthread mutex, a condition variable timed on the monotonic clock,
 * and a status flag that changes only under the mutex. Set broadcasts to every waiter.
 * WaitWithWarning waits in two stages: first to an optional warning deadline, where it logs a
 * probable deadlock with the stack, then to the give-up deadline. An auto-reset event is cleared
 * by the one waiter that sees it set.
 */
#include "rtc_base/event.h"

#include <errno.h>
#include <time.h>

#include <atomic>

#include "rtc_base/checks.h"
#include "rtc_base/internal/event_warn_delay.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "sdk/android/native_api/stacktrace/stacktrace.h"

namespace rtc {
namespace event_internal {
namespace {
// Read on every unbounded Wait; relaxed order suffices because only this value is shared.
std::atomic<int> g_deadlock_warn_delay_ms{kDefaultDeadlockWarnDelayMs};
}  // namespace

void SetDeadlockWarnDelayMsForTesting(int ms) {
  g_deadlock_warn_delay_ms.store(ms, std::memory_order_relaxed);
}

int DeadlockWarnDelayMs() { return g_deadlock_warn_delay_ms.load(std::memory_order_relaxed); }

}  // namespace event_internal

namespace {

// The monotonic time `ms` from now, as pthread_cond_timedwait wants it.
struct timespec DeadlineAfterMs(int ms) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Carries excess nanoseconds into seconds: tv_nsec 900000000 plus 250 ms gives 1150000000 ns, so
  // one second is added and 150000000 ns are kept.
  int64_t nanos = static_cast<int64_t>(now.tv_nsec) + ms * kNumNanosecsPerMillisec;
  int64_t seconds = static_cast<int64_t>(now.tv_sec) + nanos / kNumNanosecsPerSec;
  nanos %= kNumNanosecsPerSec;
  // Only a negative ms leaves a negative remainder; borrowing one second keeps tv_nsec within [0,
  // 1e9).
  if (nanos < 0) {
    nanos += kNumNanosecsPerSec;
    seconds -= 1;
  }
  struct timespec deadline;
  deadline.tv_sec = static_cast<time_t>(seconds);
  deadline.tv_nsec = static_cast<long>(nanos);
  return deadline;
}

void WarnProbableDeadlock() {
  // Skips the cost of capturing the stack when warnings would not be written.
  if (!RTC_LOG_IS_ON(LS_WARNING)) return;
  RTC_LOG(LS_WARNING) << "Probable deadlock:";
  RTC_LOG(LS_WARNING) << StackTraceToString(GetStackTrace());
}

}  // namespace

Event::Event() : Event(false, false) {}

Event::Event(bool manual_reset, bool initially_signaled)
    : is_manual_reset_(manual_reset), event_status_(initially_signaled) {
  RTC_CHECK(pthread_mutex_init(&event_mutex_, nullptr) == 0);
  pthread_condattr_t cond_attr;
  RTC_CHECK(pthread_condattr_init(&cond_attr) == 0);
  // Deadlines come from CLOCK_MONOTONIC, so the condition must time its waits on the same clock.
  RTC_CHECK(pthread_condattr_setclock(&cond_attr, CLOCK_MONOTONIC) == 0);
  RTC_CHECK(pthread_cond_init(&event_cond_, &cond_attr) == 0);
  pthread_condattr_destroy(&cond_attr);
}

Event::~Event() {
  pthread_mutex_destroy(&event_mutex_);
  pthread_cond_destroy(&event_cond_);
}

void Event::Set() {
  pthread_mutex_lock(&event_mutex_);
  event_status_ = true;
  pthread_cond_broadcast(&event_cond_);
  pthread_mutex_unlock(&event_mutex_);
}

void Event::Reset() {
  pthread_mutex_lock(&event_mutex_);
  event_status_ = false;
  pthread_mutex_unlock(&event_mutex_);
}

bool Event::Wait(int give_up_after_ms) {
  return give_up_after_ms == kForever
             ? WaitWithWarning(kForever, event_internal::DeadlockWarnDelayMs())
             : WaitWithWarning(give_up_after_ms, kForever);
}

bool Event::WaitWithWarning(int give_up_after_ms, int warn_after_ms) {
  // Warns only if the warning comes no later than giving up. Give-up 40 with warn 120 never warns,
  // while 60 with 60 does, because the warning deadline is computed first and so is never later.
  const bool has_warn_deadline =
      warn_after_ms != kForever &&
      (give_up_after_ms == kForever || warn_after_ms <= give_up_after_ms);
  const bool has_give_up_deadline = give_up_after_ms != kForever;
  // Taken before the mutex, so time spent waiting for it counts.
  const struct timespec warn_deadline =
      has_warn_deadline ? DeadlineAfterMs(warn_after_ms) : timespec{};
  const struct timespec give_up_deadline =
      has_give_up_deadline ? DeadlineAfterMs(give_up_after_ms) : timespec{};

  pthread_mutex_lock(&event_mutex_);
  int error = 0;
  if (has_warn_deadline) {
    while (!event_status_ && error == 0) {
      error = pthread_cond_timedwait(&event_cond_, &event_mutex_, &warn_deadline);
    }
    // Clearing the time-out lets the second loop go on waiting toward the give-up deadline.
    if (error == ETIMEDOUT) {
      // Written under the mutex: a Set() meanwhile waits for the warning.
      if (!event_status_) WarnProbableDeadlock();
      error = 0;
    }
  }
  while (!event_status_ && error == 0) {
    error = has_give_up_deadline
                ? pthread_cond_timedwait(&event_cond_, &event_mutex_, &give_up_deadline)
                : pthread_cond_wait(&event_cond_, &event_mutex_);
  }
  // A time-out that raced with Set() still counts as seeing the event set.
  const bool signaled = event_status_ && (error == 0 || error == ETIMEDOUT);
  // Because this is cleared under the mutex, the other waiters woken by the same broadcast see
  // false and wait again.
  if (signaled && !is_manual_reset_) event_status_ = false;
  pthread_mutex_unlock(&event_mutex_);
  return signaled;
}

}  // namespace rtc
