/*
 * These functions read CLOCK_MONOTONIC for nanoseconds, microseconds and milliseconds, and
 * gettimeofday for the wall clock. Every coarser unit is derived by truncating division of one
 * fresh reading.
 */
#include "rtc_base/time_utils.h"

#include <sys/time.h>
#include <time.h>

namespace rtc {
namespace ovelo {

int64_t MonotonicNanos() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Widening tv_sec to 64 bits before the multiply keeps seconds times 10^9 from overflowing where
  // time_t is 32 bits.
  return static_cast<int64_t>(now.tv_sec) * kNumNanosecsPerSec + now.tv_nsec;
}

int64_t MonotonicMillis() { return MonotonicNanos() / kNumNanosecsPerMillisec; }

// This returns the same value as MonotonicMillis.
int64_t TimeMillis() { return MonotonicNanos() / kNumNanosecsPerMillisec; }

int64_t TimeMicros() { return MonotonicNanos() / kNumNanosecsPerMicrosec; }

int64_t TimeAfter(int64_t elapsed_ms) { return TimeMillis() + elapsed_ms; }

int64_t WallClockMicros() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<int64_t>(now.tv_sec) * kNumMicrosecsPerSec + now.tv_usec;
}

int64_t WallClockMillis() { return WallClockMicros() / kNumMicrosecsPerMillisec; }

}  // namespace ovelo
}  // namespace rtc
