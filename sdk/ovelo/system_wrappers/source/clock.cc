/*
 * Implements the engine's real-time clock, which reads the monotonic microsecond clock. It turns
 * instants into NTP time by adding one offset fixed per process, which maps monotonic time onto
 * seconds since 1900. MicrosToNtp splits the shifted microseconds into a 32-bit seconds half and a
 * 2^-32 s fraction.
 */
#include "system_wrappers/include/clock.h"

#include "rtc_base/time_utils.h"

namespace vrtc {
namespace ovelo {
namespace {

// Seconds from 1 January 1900 to 1 January 1970.
constexpr int64_t kNtpJan1970Seconds = 2208988800;

// A function-local static, so every conversion in the process shares one offset. Later changes to
// the wall clock do not move NTP results.
int64_t NtpOffsetUs() {
  // Taken once, monotonic clock first.
  static const int64_t offset_us = [] {
    const int64_t monotonic_us = rtc::ovelo::TimeMicros();
    return rtc::ovelo::WallClockMicros() - monotonic_us +
           kNtpJan1970Seconds * rtc::ovelo::kNumMicrosecsPerSec;
  }();
  return offset_us;
}

}  // namespace

uint64_t MicrosToNtp(int64_t time_us, int64_t offset_us) {
  const int64_t ntp_us = time_us + offset_us;
  // The cast keeps only the low 32 bits of the seconds, so NTP seconds wrap.
  const uint32_t seconds = static_cast<uint32_t>(ntp_us / rtc::ovelo::kNumMicrosecsPerSec);
  const uint64_t fraction_us = static_cast<uint64_t>(ntp_us % rtc::ovelo::kNumMicrosecsPerSec);
  // fraction_us is below 10^6, so shifting it by 32 stays under 2^52. For example, 500000 µs gives
  // 2^31.
  const uint32_t fraction =
      static_cast<uint32_t>((fraction_us << 32) / rtc::ovelo::kNumMicrosecsPerSec);
  return (static_cast<uint64_t>(seconds) << 32) | fraction;
}

Clock* Clock::SystemInstance() {
  static Clock* const clock = new RealTimeClock();
  return clock;
}

int64_t RealTimeClock::CurrentTime() { return rtc::ovelo::TimeMicros(); }

uint64_t RealTimeClock::ConvertTimestampToNtpTime(int64_t time_us) {
  return MicrosToNtp(time_us, NtpOffsetUs());
}

}  // namespace ovelo
}  // namespace vrtc
