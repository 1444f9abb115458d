// A clock that moves only when a test moves it: the one time source of the
// RTP tests and benchmarks and of the simulated network test bed, so that a
// run gives the same result on any machine at any load.
//
//   test::SimulatedClock clock(/*initial_ms=*/100000);
//   clock.AdvanceMs(20);
//   clock.AdvanceUs(250);
#ifndef TEST_SIMULATED_CLOCK_H_
#define TEST_SIMULATED_CLOCK_H_

#include <stdint.h>

#include <atomic>

#include "system_wrappers/include/clock.h"

namespace test {

class SimulatedClock : public vrtc::Clock {
 public:
  explicit SimulatedClock(int64_t initial_ms) : now_us_(initial_ms * 1000) {}
  vrtc::Timestamp Now() const override { return vrtc::Timestamp::Micros(now_us_.load()); }
  int64_t NowMs() const override { return now_us_.load() / 1000; }
  int64_t NowUs() const override { return now_us_.load(); }
  // NTP time starts at the NTP epoch with the monotonic time: tests only
  // need it to move.
  uint64_t NowNtp() const override {
    const int64_t us = now_us_.load();
    return (static_cast<uint64_t>(us / 1000000) << 32) |
           static_cast<uint64_t>((us % 1000000) * 4294967296.0 / 1e6);
  }
  int64_t NowNtpMs() const override { return now_us_.load() / 1000; }
  void AdvanceMs(int64_t ms) { now_us_ += ms * 1000; }
  void AdvanceUs(int64_t us) { now_us_ += us; }

 private:
  std::atomic<int64_t> now_us_;
};

}  // namespace test

#endif  // TEST_SIMULATED_CLOCK_H_
