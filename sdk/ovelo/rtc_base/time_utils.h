// Clocks of the audio engine library: the monotonic clock in ns, µs and ms
// for timers, queues, statistics and log stamps, and the wall clock only for
// the NTP offset of vrtc::ovelo::Clock.
//
//   const int64_t start_ms = rtc::ovelo::TimeMillis();
//   ...
//   const int64_t elapsed_ms = rtc::ovelo::TimeDiff(rtc::ovelo::TimeMillis(), start_ms);
//
// All divisions truncate toward zero.
#ifndef SDK_OVELO_RTC_BASE_TIME_UTILS_H_
#define SDK_OVELO_RTC_BASE_TIME_UTILS_H_

#include <stdint.h>

namespace rtc {
namespace ovelo {

constexpr int64_t kNumMillisecsPerSec = 1000;
constexpr int64_t kNumMicrosecsPerSec = 1000000;
constexpr int64_t kNumNanosecsPerSec = 1000000000;
constexpr int64_t kNumMicrosecsPerMillisec = 1000;
constexpr int64_t kNumNanosecsPerMillisec = 1000000;
constexpr int64_t kNumNanosecsPerMicrosec = 1000;

// CLOCK_MONOTONIC: seconds × 10^9 + nanoseconds.
int64_t MonotonicNanos();
int64_t MonotonicMillis();
int64_t TimeMillis();
int64_t TimeMicros();
// TimeMillis() + `elapsed_ms`.
int64_t TimeAfter(int64_t elapsed_ms);
inline int64_t TimeDiff(int64_t later, int64_t earlier) { return later - earlier; }

// gettimeofday since 1970.
int64_t WallClockMicros();
int64_t WallClockMillis();

}  // namespace ovelo
}  // namespace rtc

#endif  // SDK_OVELO_RTC_BASE_TIME_UTILS_H_
