// The media stack's clock: monotonic milliseconds and microseconds for
// intervals, and the wall clock as NTP time for RTCP sender reports and
// synchronisation.
//
//   vrtc::Clock* clock = vrtc::Clock::SystemInstance();
//   int64_t start_ms = clock->NowMs();
//   uint64_t ntp = clock->NowNtp();   // seconds << 32 | fraction (2^-32 s)
//
// Tests substitute their own Clock, or a RealTimeClock with a chosen wall
// time, wherever a component takes a Clock*.
#ifndef SYSTEM_WRAPPERS_INCLUDE_CLOCK_H_
#define SYSTEM_WRAPPERS_INCLUDE_CLOCK_H_

#include <stdint.h>
#include <sys/time.h>

#include "api/units/timestamp.h"

namespace vrtc {

// Seconds from 1900-01-01 (the NTP epoch) to 1970-01-01 (the Unix epoch).
constexpr uint32_t kNtpJan1970 = 2208988800u;
// One NTP fraction unit is 2^-32 s.
constexpr double kMagicNtpFractionalUnit = 4294967296.0;

// Milliseconds of a 64-bit NTP time (seconds in the high half, fraction in
// the low half), the fraction rounded to the nearest millisecond.
int64_t NtpToMs(uint64_t ntp);

class Clock {
 public:
  virtual ~Clock() = default;

  // Monotonic time.
  virtual Timestamp Now() const = 0;
  virtual int64_t NowMs() const = 0;
  virtual int64_t NowUs() const = 0;

  // Wall-clock time since the NTP epoch: seconds << 32 | fraction.
  virtual uint64_t NowNtp() const = 0;
  // The same in milliseconds.
  virtual int64_t NowNtpMs() const = 0;

  // The process-wide real-time clock; never destroyed.
  static Clock* SystemInstance();
};

// Monotonic time from the process clocks and NTP time from the wall clock that
// WallClockTimeVal reads.
class RealTimeClock : public Clock {
 public:
  Timestamp Now() const override;
  int64_t NowMs() const override;
  int64_t NowUs() const override;
  uint64_t NowNtp() const override;
  int64_t NowNtpMs() const override;

  // Wall-clock seconds and microseconds since the Unix epoch, no time zone.
  virtual timeval WallClockTimeVal() const = 0;
};

// The wall clock is gettimeofday().
class UnixRealTimeClock : public RealTimeClock {
 public:
  timeval WallClockTimeVal() const override;
};

}  // namespace vrtc

#endif  // SYSTEM_WRAPPERS_INCLUDE_CLOCK_H_
