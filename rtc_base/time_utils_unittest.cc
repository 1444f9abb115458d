/*
 * Checks TmToSeconds against hand-computed epoch seconds, against every rejected field and against
 * gmtime_r over a sweep of dates. Pins the layout of both local-time formatters under a UTC zone,
 * and checks that the clock readers agree in units.
 */
#include "rtc_base/time_utils.h"

#include <stdlib.h>

#include "gtest/gtest.h"

namespace rtc {
namespace {

// Takes calendar numbers (month 1..12) and shifts them into struct tm's offsets; the fields it
// does not set stay zero.
struct tm MakeTm(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(TmToSecondsTest, Cases) {
  struct Case {
    struct tm t;
    int64_t seconds;
  };
  const Case cases[] = {
      {MakeTm(1970, 1, 1), 0},
      {MakeTm(1970, 1, 2), 86400},
      {MakeTm(2000, 2, 29), 951782400},  // leap day (divisible by 400)
      {MakeTm(2001, 2, 29), -1},         // not a leap year
      {MakeTm(1900 + 200, 2, 29), -1},   // 2100: divisible by 100, not 400
      {MakeTm(2024, 3, 1, 12, 30, 15), 1709296215},
      {MakeTm(1969, 12, 31, 23, 59, 59), -1},
      {MakeTm(2020, 13, 1), -1},
      {MakeTm(2020, 0, 1), -1},  // month -1 compares as a huge unsigned value
      {MakeTm(2020, 4, 31), -1},
      {MakeTm(2020, 1, 0), -1},
      {MakeTm(2020, 1, 1, 24), -1},
      {MakeTm(2020, 1, 1, 0, 60), -1},
      {MakeTm(2020, 1, 1, 0, 0, 60), -1},
      {MakeTm(2020, 1, 1, -1), -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TmToSeconds(c.t), c.seconds)
        << c.t.tm_year + 1900 << "-" << c.t.tm_mon + 1 << "-" << c.t.tm_mday << " "
        << c.t.tm_hour << ":" << c.t.tm_min << ":" << c.t.tm_sec;
  }
  // Agrees with the C library across many dates.
  for (int64_t s = 0; s < 4102444800; s += 86400 * 37 + 3671) {
    // Stepping 37 days plus 3671 s makes the time of day drift, and the sweep stops before
    // 4102444800, which is 2100-01-01.
    time_t t = static_cast<time_t>(s);
    struct tm utc;
    gmtime_r(&t, &utc);
    ASSERT_EQ(TmToSeconds(utc), s);
  }
}

TEST(LocalTimeFormatTest, Layout) {
  // Fixes the zone so that localtime_r yields the UTC fields the expected strings hold.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2024-03-01 12:30:15.678901 UTC
  const int64_t us = 1709296215678901;
  EXPECT_EQ(FormatLocalTime(us), "2024-03-01 12:30:15.678");
  EXPECT_EQ(FormatLocalTimeForFileName(us), "2024-03-01-12-30-15");
}

TEST(ClockTest, UnitsAgree) {
  const int64_t ns = MonotonicNanos();
  const int64_t us = MonotonicMicros();
  const int64_t ms = MonotonicMillis();
  // Each reader samples after the previous one, so a coarser reading is equal or later; 1000 is a
  // loose bound for scheduling delay.
  EXPECT_GE(us, ns / 1000);
  EXPECT_GE(ms, ns / 1000000);
  EXPECT_LE(ms - ns / 1000000, 1000);
  EXPECT_NEAR(SteadyClockMillis(), MonotonicMillis(), 1000);
  EXPECT_NEAR(WallClockMillis(), WallClockMicros() / 1000, 1000);
  EXPECT_GT(WallClockMillis(), 1600000000000);
}

}  // namespace
}  // namespace rtc
