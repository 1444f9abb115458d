/*
 * Reads the process clocks: monotonic milliseconds and microseconds for measuring intervals, and
 * the wall clock turned into a 64-bit NTP value (32 bits of seconds above 32 bits of fraction) or
 * into NTP milliseconds. The wall clock comes from the virtual WallClockTimeVal, so a subclass can
 * supply a fixed time. NtpToMs turns an NTP value back into milliseconds.
 */
#include "system_wrappers/include/clock.h"

#include "rtc_base/time_utils.h"

namespace vrtc {
namespace {

// NTP seconds and the fraction of a second (in [0, 1)) of a wall-clock time.
void WallClockToNtp(const timeval& tv, uint32_t* seconds, double* fraction) {
  *seconds = static_cast<uint32_t>(tv.tv_sec) + kNtpJan1970;
  double f = static_cast<double>(tv.tv_usec) / 1e6;
  // gettimeofday keeps tv_usec in [0, 1e6); carry anything else into the
  // seconds so the fraction never goes negative.
  while (f >= 1.0) {
    ++*seconds;
    f -= 1.0;
  }
  while (f < 0.0) {
    --*seconds;
    f += 1.0;
  }
  *fraction = f;
}

}  // namespace

int64_t NtpToMs(uint64_t ntp) {
  const uint32_t seconds = static_cast<uint32_t>(ntp >> 32);
  const uint32_t fraction = static_cast<uint32_t>(ntp);
  // Divides the fraction by the units per millisecond and rounds half up. An all-ones fraction
  // rounds to 1000 ms and so carries into the next second.
  const double fraction_ms = fraction / (kMagicNtpFractionalUnit / 1000.0);
  return static_cast<int64_t>(fraction_ms + 0.5) + static_cast<int64_t>(seconds) * 1000;
}

Clock* Clock::SystemInstance() {
  // Built once on the first call and never deleted, so every caller gets the same pointer for the
  // life of the process.
  static Clock* const clock = new UnixRealTimeClock();
  return clock;
}

Timestamp RealTimeClock::Now() const { return Timestamp::Micros(NowUs()); }

int64_t RealTimeClock::NowMs() const { return rtc::MonotonicMillis(); }

int64_t RealTimeClock::NowUs() const { return rtc::MonotonicMicros(); }

uint64_t RealTimeClock::NowNtp() const {
  uint32_t seconds = 0;
  double fraction = 0;
  // NowNtp and NowNtpMs read the wall clock, not the monotonic source behind NowMs and NowUs.
  WallClockToNtp(WallClockTimeVal(), &seconds, &fraction);
  const uint32_t ntp_fraction =
      static_cast<uint32_t>(fraction * kMagicNtpFractionalUnit + 0.5);
  return static_cast<uint64_t>(seconds) << 32 | ntp_fraction;
}

int64_t RealTimeClock::NowNtpMs() const {
  uint32_t seconds = 0;
  double fraction = 0;
  WallClockToNtp(WallClockTimeVal(), &seconds, &fraction);
  // Rounded on its own rather than derived from NowNtp. For example, 999999 us is 999.999 ms,
  // which rounds up to the next whole second.
  return static_cast<int64_t>(seconds) * 1000 + static_cast<int64_t>(fraction * 1000.0 + 0.5);
}

timeval UnixRealTimeClock::WallClockTimeVal() const {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return tv;
}

}  // namespace vrtc
