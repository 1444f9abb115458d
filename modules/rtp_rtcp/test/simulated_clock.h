// A clock that moves only when a test moves it, for the RTP send-path tests
// and benchmarks.
//
//   vrtc::rtp_test::SimulatedClock clock(/*initial_ms=*/100000);
//   clock.AdvanceMs(20);
#ifndef MODULES_RTP_RTCP_TEST_SIMULATED_CLOCK_H_
#define MODULES_RTP_RTCP_TEST_SIMULATED_CLOCK_H_

#include <stdint.h>

#include <atomic>

#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace rtp_test {

class SimulatedClock : public Clock {
 public:
  explicit SimulatedClock(int64_t initial_ms) : now_us_(initial_ms * 1000) {}
  Timestamp Now() const override { return Timestamp::Micros(now_us_.load()); }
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

 private:
  std::atomic<int64_t> now_us_;
};

}  // namespace rtp_test
}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_TEST_SIMULATED_CLOCK_H_
