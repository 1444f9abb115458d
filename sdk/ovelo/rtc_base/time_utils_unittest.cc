/*
 * Checks that the clock units agree with each other, that later reads never go back, and that
 * TimeDiff is a plain subtraction.
 */
#include "rtc_base/time_utils.h"

#include "gtest/gtest.h"

namespace rtc {
namespace ovelo {
namespace {

TEST(OveloTimeUtilsTest, UnitsAgreeAndNeverGoBack) {
  const int64_t ns = MonotonicNanos();
  const int64_t us = TimeMicros();
  const int64_t ms = TimeMillis();
  // The reads go in order from ns to µs, so each later, coarser read can only equal or pass the
  // truncated earlier one.
  EXPECT_GE(us, ns / 1000);
  EXPECT_GE(ms, ns / 1000000);
  EXPECT_GE(MonotonicMillis(), ms);
  EXPECT_GE(TimeAfter(50), ms + 50);
  EXPECT_EQ(TimeDiff(10, 25), -15);
  EXPECT_GE(WallClockMillis(), WallClockMicros() / 1000 - 1);
  EXPECT_GT(WallClockMillis(), int64_t{1600000000000});
}

}  // namespace
}  // namespace ovelo
}  // namespace rtc
