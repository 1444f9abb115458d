// Process clocks, calendar conversion and the local-time text forms.
//
//   int64_t start = rtc::MonotonicMillis();
//   ...
//   int64_t elapsed_ms = rtc::MonotonicMillis() - start;
//   std::string stamp = rtc::FormatLocalTime(rtc::WallClockMicros());
//     // "2026-12-14 05:41:06.123"
#ifndef RTC_BASE_TIME_UTILS_H_
#define RTC_BASE_TIME_UTILS_H_

#include <stdint.h>
#include <time.h>

#include <string>

namespace rtc {

constexpr int64_t kNumMillisecsPerSec = 1000;
constexpr int64_t kNumMicrosecsPerSec = 1000000;
constexpr int64_t kNumNanosecsPerSec = 1000000000;
constexpr int64_t kNumMicrosecsPerMillisec = 1000;
constexpr int64_t kNumNanosecsPerMillisec = 1000000;
constexpr int64_t kNumNanosecsPerMicrosec = 1000;

// CLOCK_MONOTONIC. Milliseconds are the clock of message queues and events.
int64_t MonotonicNanos();
int64_t MonotonicMicros();
int64_t MonotonicMillis();
// std::chrono::steady_clock in ms; same source and scale as MonotonicMillis.
int64_t SteadyClockMillis();
// gettimeofday(): since the Unix epoch.
int64_t WallClockMicros();
int64_t WallClockMillis();

// Seconds since the epoch of a broken-down UTC time, or -1 when any field is
// out of range (including any year before 1970).
int64_t TmToSeconds(const struct tm& tm);

// "%04d-%02d-%02d %02d:%02d:%02d.%03d" of the local time.
std::string FormatLocalTime(int64_t wall_clock_us);
// "%04d-%02d-%02d-%02d-%02d-%02d" of the local time, for file names.
std::string FormatLocalTimeForFileName(int64_t wall_clock_us);

}  // namespace rtc

#endif  // RTC_BASE_TIME_UTILS_H_
