/*
 * Implements Event on a pthread mutex and a condition variable set to the monotonic clock, the
 * same clock DeadlineAfter reads, so wall-clock changes never move a time-out. `event_status_` is
 * the shared flag and is read or written only with `event_mutex_` held. Set raises it and
 * broadcasts. Wait computes its deadlines before taking the lock, then waits in WaitUntil with the
 * lock held. If the warn deadline passes first, it drops the lock to report a probable deadlock.
 * Finally it clears the flag for an auto-reset event.
 */
#include "rtc_base/event.h"

#include <errno.h>
#include <time.h>

#include <string>
#include <vector>

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/stack_trace.h"

namespace rtc {
namespace ovelo {
namespace {

// The monotonic time `duration_us` from now.
struct timespec DeadlineAfter(int64_t duration_us) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Whole seconds and the sub-second remainder are added separately, and a nanosecond sum of 1e9
  // or more carries one second: now.tv_nsec 900000000 plus 250000 us gives nanos 1150000000, so
  // tv_sec gains 1 and tv_nsec is 150000000.
  const int64_t nanos = now.tv_nsec + (duration_us % 1000000) * 1000;
  struct timespec deadline;
  deadline.tv_sec = now.tv_sec + static_cast<time_t>(duration_us / 1000000) +
                    static_cast<time_t>(nanos / 1000000000);
  deadline.tv_nsec = static_cast<long>(nanos % 1000000000);
  return deadline;
}

}  // namespace

Event::Event() : Event(false, false) {}

Event::Event(bool manual_reset, bool initially_signaled)
    : is_manual_reset_(manual_reset), event_status_(initially_signaled) {
  RTC_CHECK(pthread_mutex_init(&event_mutex_, nullptr) == 0);
  pthread_condattr_t cond_attr;
  RTC_CHECK(pthread_condattr_init(&cond_attr) == 0);
  // The condition variable must use the clock DeadlineAfter uses, or pthread_cond_timedwait would
  // read these monotonic deadlines against real time.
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
  // Broadcast wakes every waiter. For an auto-reset event, the first to retake the lock clears the
  // flag in Wait, and the rest see it unset in WaitUntil's loop and sleep again.
  pthread_cond_broadcast(&event_cond_);
  pthread_mutex_unlock(&event_mutex_);
}

void Event::Reset() {
  pthread_mutex_lock(&event_mutex_);
  event_status_ = false;
  pthread_mutex_unlock(&event_mutex_);
}

bool Event::WaitUntil(const struct timespec* deadline) {
  int error = 0;
  // Must be called with the mutex held. The loop absorbs spurious wake-ups, and any nonzero return
  // such as a time-out ends it.
  while (!event_status_ && error == 0) {
    error = deadline ? pthread_cond_timedwait(&event_cond_, &event_mutex_, deadline)
                     : pthread_cond_wait(&event_cond_, &event_mutex_);
  }
  // A signal that came with the time-out still counts.
  return event_status_;
}

bool Event::Wait(int64_t give_up_after_us, int64_t warn_after_us) {
  // Warning happens only when its time is shorter than the give-up time. The one-argument Wait
  // passes kForever, so it never warns; Wait(kForever, 3 s) warns once, while Wait(10 ms, 3 s)
  // does not.
  const bool warn = warn_after_us < give_up_after_us;
  struct timespec warn_deadline = {};
  struct timespec give_up_deadline = {};
  if (warn) warn_deadline = DeadlineAfter(warn_after_us);
  // kForever gets no deadline, so the wait uses pthread_cond_wait without end.
  const bool gives_up = give_up_after_us != kForever;
  if (gives_up) give_up_deadline = DeadlineAfter(give_up_after_us);

  pthread_mutex_lock(&event_mutex_);
  bool signalled;
  if (warn) {
    signalled = WaitUntil(&warn_deadline);
    if (!signalled) {
      // Report without the lock, so the setter is not held up by the report.
      pthread_mutex_unlock(&event_mutex_);
      WarnCurrentThreadIsDeadlocked();
      pthread_mutex_lock(&event_mutex_);
      // The give-up deadline was computed at the call, so time spent before and during the report
      // counts against it. A Set made while unlocked is seen at once, because WaitUntil checks the
      // flag first.
      signalled = WaitUntil(gives_up ? &give_up_deadline : nullptr);
    }
  } else {
    signalled = WaitUntil(gives_up ? &give_up_deadline : nullptr);
  }
  // Exactly one waiter consumes the signal of an auto-reset event.
  if (signalled && !is_manual_reset_) event_status_ = false;
  pthread_mutex_unlock(&event_mutex_);
  return signalled;
}

void WarnCurrentThreadIsDeadlocked() {
  // Returning early when warnings would not print also skips the cost of capturing the stack.
  if (IsLogNoopWarning()) return;
  RTC_LOG(LS_WARNING) << "Probable deadlock:";
  RTC_LOG(LS_WARNING) << vrtc::ovelo::StackTraceToText(vrtc::ovelo::CaptureStackTrace());
}

}  // namespace ovelo
}  // namespace rtc
