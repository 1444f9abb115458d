// A flag one thread sets and others wait for, with a deadlock report for
// waits that last suspiciously long.
//
//   rtc::ovelo::Event done;                       // auto-reset, unset
//   queue->PostTask([&done] { Work(); done.Set(); });
//   done.Wait(rtc::ovelo::Event::kForever, 3 * rtc::ovelo::kNumMicrosecsPerSec);
//
// Durations are microseconds; kForever waits without end. An auto-reset
// event is cleared again by the one waiter that consumes a signal; a
// manual-reset event stays set until Reset.
#ifndef SDK_OVELO_RTC_BASE_EVENT_H_
#define SDK_OVELO_RTC_BASE_EVENT_H_

#include <pthread.h>
#include <stdint.h>

#include <limits>

namespace rtc {
namespace ovelo {

class Event {
 public:
  static constexpr int64_t kForever = std::numeric_limits<int64_t>::max();

  Event();
  Event(bool manual_reset, bool initially_signaled);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Sets the flag and wakes every waiter.
  void Set();
  void Reset();

  // True when the event was signalled within `give_up_after_us`, false on
  // time-out. When `warn_after_us` is shorter than the give-up time and
  // passes first, a probable deadlock is reported once
  // (WarnCurrentThreadIsDeadlocked) and the wait goes on.
  bool Wait(int64_t give_up_after_us, int64_t warn_after_us);
  bool Wait(int64_t give_up_after_us) { return Wait(give_up_after_us, kForever); }

 private:
  // Waits until the flag is set or `deadline` (null: none) passes; true when
  // no error (time-out) ended it.
  bool WaitUntil(const struct timespec* deadline);

  pthread_mutex_t event_mutex_;
  pthread_cond_t event_cond_;
  const bool is_manual_reset_;
  bool event_status_;
};

// Logs "Probable deadlock:" and the calling thread's stack at warning, when
// warnings print.
void WarnCurrentThreadIsDeadlocked();

}  // namespace ovelo
}  // namespace rtc

#endif  // SDK_OVELO_RTC_BASE_EVENT_H_
