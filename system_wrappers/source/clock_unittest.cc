/*
 * Checks the clock conversions against fixed wall-clock times. A subclass overrides the wall-clock
 * read, so NowNtp and NowNtpMs see chosen seconds and microseconds, and each case pins the NTP
 * seconds, fraction and milliseconds. Further tests cover borrowing from negative microseconds and
 * the rounding in NtpToMs. Another checks that the shared system clock reads the same sources as
 * the rtc time utilities.
 */
#include "system_wrappers/include/clock.h"

#include "gtest/gtest.h"
#include "rtc_base/time_utils.h"

namespace vrtc {
namespace {

// A real-time clock whose wall clock reads a chosen time.
class FixedWallClock : public RealTimeClock {
 public:
  FixedWallClock(time_t seconds, suseconds_t micros) {
    tv_.tv_sec = seconds;
    tv_.tv_usec = micros;
  }
  // Only the wall-clock read is replaced; the NTP arithmetic of RealTimeClock runs unchanged.
  timeval WallClockTimeVal() const override { return tv_; }

 private:
  timeval tv_;
};

TEST(ClockTest, NtpFromWallClock) {
  struct Case {
    time_t seconds;
    suseconds_t micros;
    uint32_t ntp_seconds;
    uint32_t ntp_fraction;
    int64_t ntp_ms;
  };
  // In the expected fractions a whole second is 2^32 units, so 500000 us gives 2147483648 and
  // 250000 us gives 1073741824.
  const Case cases[] = {
      // The epoch plus half a second.
      {0, 500000, 2208988800u, 2147483648u, 2208988800LL * 1000 + 500},
      {1700000000, 0, 3908988800u, 0u, 3908988800LL * 1000},
      {1700000000, 250000, 3908988800u, 1073741824u, 3908988800LL * 1000 + 250},
      // 1 us is 4294.97 fraction units, rounded.
      {1, 1, 2208988801u, 4295u, 2208988801LL * 1000},
      {1, 999999, 2208988801u, 4294963001u, 2208988802LL * 1000},
      // A microsecond count beyond one second carries into the seconds.
      {0, 1500000, 2208988801u, 2147483648u, 2208988801LL * 1000 + 500},
      // NTP seconds are 32 bits: era 1 starts in February 2036.
      {2085978496, 0, 0u, 0u, 0},
  };
  for (const Case& c : cases) {
    FixedWallClock clock(c.seconds, c.micros);
    const uint64_t ntp = clock.NowNtp();
    EXPECT_EQ(ntp >> 32, c.ntp_seconds) << c.seconds << "." << c.micros;
    EXPECT_EQ(static_cast<uint32_t>(ntp), c.ntp_fraction) << c.seconds << "." << c.micros;
    EXPECT_EQ(clock.NowNtpMs(), c.ntp_ms) << c.seconds << "." << c.micros;
  }
}

TEST(ClockTest, NegativeMicrosecondsBorrowFromTheSeconds) {
  FixedWallClock clock(10, -250000);
  EXPECT_EQ(clock.NowNtp() >> 32, 2208988809u);
  // 10 s minus 0.25 s is 9.75 s. The seconds drop to 2208988809, and the remaining 0.75 becomes
  // the fraction 3221225472.
  EXPECT_EQ(static_cast<uint32_t>(clock.NowNtp()), 3221225472u);
  EXPECT_EQ(clock.NowNtpMs(), 2208988809LL * 1000 + 750);
}

TEST(ClockTest, NtpToMsRoundsTheFraction) {
  const uint64_t seconds = 3908988800u;
  EXPECT_EQ(NtpToMs(seconds << 32), 3908988800LL * 1000);
  EXPECT_EQ(NtpToMs(seconds << 32 | 2147483648u), 3908988800LL * 1000 + 500);
  // 499.49999992 ms and 499.50000015 ms either side of the rounding point.
  EXPECT_EQ(NtpToMs(seconds << 32 | 2145336164u), 3908988800LL * 1000 + 499);
  EXPECT_EQ(NtpToMs(seconds << 32 | 2145336165u), 3908988800LL * 1000 + 500);
  // An all-ones fraction is just under one second and rounds up into the next whole second.
  EXPECT_EQ(NtpToMs(seconds << 32 | 0xFFFFFFFFu), 3908988801LL * 1000);
}

TEST(ClockTest, SystemInstanceReadsTheProcessClocks) {
  Clock* clock = Clock::SystemInstance();
  ASSERT_NE(clock, nullptr);
  // The instance is shared, so two calls return the same pointer.
  EXPECT_EQ(clock, Clock::SystemInstance());

  // Each reading is bracketed by direct reads of the same source, so it must fall between them.
  const int64_t monotonic_before = rtc::MonotonicMillis();
  const int64_t now_ms = clock->NowMs();
  EXPECT_GE(now_ms, monotonic_before);
  EXPECT_LE(now_ms, rtc::MonotonicMillis());
  const int64_t micros_before = rtc::MonotonicMicros();
  const int64_t now_us = clock->NowUs();
  EXPECT_GE(now_us, micros_before);
  EXPECT_LE(now_us, rtc::MonotonicMicros());
  const int64_t timestamp_before = rtc::MonotonicMicros();
  const Timestamp now = clock->Now();
  EXPECT_GE(now.us(), timestamp_before);
  EXPECT_LE(now.us(), rtc::MonotonicMicros());

  const int64_t wall_before = rtc::WallClockMillis();
  const int64_t ntp_ms = clock->NowNtpMs();
  const int64_t wall_after = rtc::WallClockMillis();
  EXPECT_GE(ntp_ms, wall_before + int64_t{kNtpJan1970} * 1000);
  // The extra millisecond allows for NowNtpMs rounding a half millisecond up.
  EXPECT_LE(ntp_ms, wall_after + int64_t{kNtpJan1970} * 1000 + 1);
  // NowNtp is a separate wall-clock read with its own rounding, so only closeness to NowNtpMs is
  // checked.
  EXPECT_NEAR(static_cast<double>(NtpToMs(clock->NowNtp())), static_cast<double>(ntp_ms), 100.0);
}

}  // namespace
}  // namespace vrtc
