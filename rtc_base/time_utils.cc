/*
 * Reads the monotonic clock through clock_gettime, the steady clock through std::chrono and the
 * wall clock through gettimeofday, and derives the coarser units from the finest reading by
 * integer division. TmToSeconds checks a broken-down UTC date and counts its days arithmetically,
 * with no time zone involved. The two formatters split a wall-clock microsecond value into local
 * calendar fields with localtime_r and print them.
 */
#include "rtc_base/time_utils.h"

#include <stdio.h>
#include <sys/time.h>

#include <chrono>

namespace rtc {

// The seconds are widened to int64_t before scaling, so the product cannot overflow a narrower
// time_t.
int64_t MonotonicNanos() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNumNanosecsPerSec + ts.tv_nsec;
}

int64_t MonotonicMicros() { return MonotonicNanos() / kNumNanosecsPerMicrosec; }

int64_t MonotonicMillis() { return MonotonicNanos() / kNumNanosecsPerMillisec; }

int64_t SteadyClockMillis() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
             .count() /
         kNumNanosecsPerMillisec;
}

int64_t WallClockMicros() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * kNumMicrosecsPerSec + tv.tv_usec;
}

int64_t WallClockMillis() { return WallClockMicros() / kNumMicrosecsPerMillisec; }

namespace {

bool IsLeapYear(int year) {
  return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0);
}

}  // namespace

int64_t TmToSeconds(const struct tm& tm) {
  static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  static const int kDaysBeforeMonth[12] = {0,   31,  59,  90,  120, 151,
                                           181, 212, 243, 273, 304, 334};
  const int year = tm.tm_year + 1900;
  const bool leap = IsLeapYear(year);
  // Unsigned comparisons reject negative fields too.
  if (tm.tm_year < 70 || static_cast<unsigned>(tm.tm_mon) > 11 || tm.tm_mday < 1 ||
      static_cast<unsigned>(tm.tm_sec) > 59 || static_cast<unsigned>(tm.tm_min) > 59 ||
      static_cast<unsigned>(tm.tm_hour) > 23) {
    return -1;
  }
  // February gets a 29th day only in leap years, so 2001-02-29 and 2100-02-29 fail the check
  // below.
  const int month_days = kMonthDays[tm.tm_mon] + ((leap && tm.tm_mon == 1) ? 1 : 0);
  if (tm.tm_mday > month_days) return -1;

  // Day 0 is 1970-01-01: 477 leap days fall in the years before it, plus one
  // for the day-of-month starting at 1.
  int64_t days = year / 400 + year / 4 - year / 100 + tm.tm_mday -
                 ((leap && tm.tm_mon < 2) ? 1 : 0) + kDaysBeforeMonth[tm.tm_mon] - 478 +
                 static_cast<int64_t>(tm.tm_year - 70) * 365;
  // For 2000-02-29 the day count above is 485 + 29 - 1 + 31 - 478 + 30 * 365 = 11016, which is
  // 951782400 s; the hours, minutes and seconds are then folded in step by step.
  return ((days * 24 + tm.tm_hour) * 60 + tm.tm_min) * 60 + tm.tm_sec;
}

namespace {

struct tm LocalTime(int64_t wall_clock_us) {
  // The sub-second microseconds are dropped here; FormatLocalTime prints the milliseconds from the
  // remainder instead.
  time_t seconds = static_cast<time_t>(wall_clock_us / kNumMicrosecsPerSec);
  struct tm local = {};
  localtime_r(&seconds, &local);
  return local;
}

}  // namespace

std::string FormatLocalTime(int64_t wall_clock_us) {
  struct tm t = LocalTime(wall_clock_us);
  char buffer[128];
  // The millisecond field is the remainder, truncated: 1709296215678901 µs leaves 678901 µs, which
  // prints as .678.
  snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.tm_year + 1900,
           t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
           static_cast<int>((wall_clock_us % kNumMicrosecsPerSec) / 1000));
  return buffer;
}

std::string FormatLocalTimeForFileName(int64_t wall_clock_us) {
  struct tm t = LocalTime(wall_clock_us);
  char buffer[128];
  snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d-%02d-%02d-%02d", t.tm_year + 1900,
           t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buffer;
}

}  // namespace rtc
