// A waitable event: one thread waits until another sets it.
//
// An auto-reset event (the default) is cleared by the wait that sees it set,
// so each Set() releases one waiter; a manual-reset event stays set and
// releases every waiter until Reset(). Waits run on the monotonic clock, so
// changes of the wall clock do not stretch or cut them.
//
// A wait without a time limit that has not returned after 3 seconds logs
// "Probable deadlock:" and the waiting thread's stack once, then goes on
// waiting.
//
//   rtc::Event done;
//   worker->Post([&] { Work(); done.Set(); });
//   done.Wait(rtc::Event::kForever);
//
//   rtc::Event ready(/*manual_reset=*/true, /*initially_signaled=*/false);
//   if (!ready.Wait(500)) { ... }  // timed out after 500 ms
#ifndef RTC_BASE_EVENT_H_
#define RTC_BASE_EVENT_H_

#include <pthread.h>

namespace rtc {

class Event {
 public:
  // Wait time meaning "no limit"; also "never" for the warning time.
  static constexpr int kForever = -1;

  // Auto reset, not set.
  Event();
  Event(bool manual_reset, bool initially_signaled);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event();

  // Sets the event and wakes every waiter.
  void Set();
  void Reset();

  // Waits until the event is set or `give_up_after_ms` have passed; true when
  // the event was seen set. kForever waits without limit and warns once about
  // a probable deadlock after 3 seconds.
  bool Wait(int give_up_after_ms);

  // As Wait, with the warning after `warn_after_ms` (kForever: never). No
  // warning is written when the wait gives up first.
  bool WaitWithWarning(int give_up_after_ms, int warn_after_ms);

 private:
  pthread_mutex_t event_mutex_;
  pthread_cond_t event_cond_;
  const bool is_manual_reset_;
  bool event_status_;
};

}  // namespace rtc

#endif  // RTC_BASE_EVENT_H_
