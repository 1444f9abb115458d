// A clock for the engine's tests that moves only when the test moves it; its
// NTP time is its own microseconds (tests read no wall time from it).
//
//   vrtc::ovelo::ManualClock clock;          // starts at 0 µs
//   clock.AdvanceMs(10);
//   neteq->GetAudio(&frame);                 // sees 10 ms later
#ifndef SDK_OVELO_SYSTEM_WRAPPERS_TEST_MANUAL_CLOCK_H_
#define SDK_OVELO_SYSTEM_WRAPPERS_TEST_MANUAL_CLOCK_H_

#include <stdint.h>

#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace ovelo {

class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t start_us = 0) : now_us_(start_us) {}

  int64_t CurrentTime() override { return now_us_; }
  uint64_t ConvertTimestampToNtpTime(int64_t time_us) override {
    return static_cast<uint64_t>(time_us);
  }

  void SetMs(int64_t ms) { now_us_ = ms * 1000; }
  void AdvanceMs(int64_t ms) { now_us_ += ms * 1000; }
  void AdvanceUs(int64_t us) { now_us_ += us; }

 private:
  int64_t now_us_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_SYSTEM_WRAPPERS_TEST_MANUAL_CLOCK_H_
