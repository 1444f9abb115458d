// A replaceable source of monotonic time for code with multi-second timing.
//
// Production code reads rtc::MonotonicClock::System(), which is
// rtc::MonotonicMillis()/MonotonicMicros(). Tests hand a ManualMonotonicClock
// to the object under test and move time forward themselves instead of
// sleeping for seconds.
//
//   rtc::ManualMonotonicClock clock(/*start_ms=*/1000);
//   queue.SetClockForTesting(&clock);
//   clock.AdvanceMs(6000);
#ifndef RTC_BASE_MONOTONIC_CLOCK_H_
#define RTC_BASE_MONOTONIC_CLOCK_H_

#include <stdint.h>

#include <atomic>

namespace rtc {

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual int64_t NowMillis() const = 0;
  virtual int64_t NowMicros() const = 0;

  // The process clock (CLOCK_MONOTONIC); never destroyed.
  static const MonotonicClock* System();
};

// A clock that moves only when told to; safe to read from any thread.
class ManualMonotonicClock : public MonotonicClock {
 public:
  explicit ManualMonotonicClock(int64_t start_ms = 0) : now_us_(start_ms * 1000) {}

  int64_t NowMillis() const override { return now_us_.load() / 1000; }
  int64_t NowMicros() const override { return now_us_.load(); }

  void SetMs(int64_t ms) { now_us_.store(ms * 1000); }
  void AdvanceMs(int64_t ms) { now_us_.fetch_add(ms * 1000); }
  void AdvanceUs(int64_t us) { now_us_.fetch_add(us); }

 private:
  std::atomic<int64_t> now_us_;
};

}  // namespace rtc

#endif  // RTC_BASE_MONOTONIC_CLOCK_H_
