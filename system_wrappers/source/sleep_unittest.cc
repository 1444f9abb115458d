#include "system_wrappers/include/sleep.h"

#include "gtest/gtest.h"
#include "rtc_base/time_utils.h"

namespace vrtc {
namespace {

TEST(SleepTest, SleepsAtLeastTheAskedTime) {
  for (int ms : {0, 1, 25}) {
    const int64_t start = rtc::MonotonicMicros();
    SleepForMs(ms);
    const int64_t elapsed_us = rtc::MonotonicMicros() - start;
    EXPECT_GE(elapsed_us, ms * 1000) << ms;
    // Only catches the time taken in the wrong unit (25 s for 25 ms).
    EXPECT_LT(elapsed_us, 10 * 1000 * 1000) << ms;
  }
}

}  // namespace
}  // namespace vrtc
