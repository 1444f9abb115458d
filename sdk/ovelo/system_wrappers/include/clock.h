// The clock object the audio engine library's jitter buffer and codecs take,
// so tests can hand them a simulated one.
//
//   vrtc::ovelo::Clock* clock = vrtc::ovelo::Clock::SystemInstance();
//   const int64_t now_ms = clock->TimeInMilliseconds();
//   const uint64_t ntp = clock->ConvertTimestampToNtpTime(clock->CurrentTime());
//
// NTP time is 64 bits: whole seconds since 1 January 1900 in the high half
// (wrapping), the fraction of a second in units of 2^-32 s in the low half.
#ifndef SDK_OVELO_SYSTEM_WRAPPERS_INCLUDE_CLOCK_H_
#define SDK_OVELO_SYSTEM_WRAPPERS_INCLUDE_CLOCK_H_

#include <stdint.h>

namespace vrtc {
namespace ovelo {

class Clock {
 public:
  virtual ~Clock() = default;
  // Now, in µs.
  virtual int64_t CurrentTime() = 0;
  // The instant `time_us` of this clock as NTP time.
  virtual uint64_t ConvertTimestampToNtpTime(int64_t time_us) = 0;

  int64_t TimeInMilliseconds() { return CurrentTime() / 1000; }
  int64_t TimeInMicroseconds() { return CurrentTime(); }

  // The process-wide real-time clock; never freed.
  static Clock* SystemInstance();
};

// The monotonic clock, with the wall clock's offset (taken once per process)
// for NTP time.
class RealTimeClock final : public Clock {
 public:
  int64_t CurrentTime() override;
  uint64_t ConvertTimestampToNtpTime(int64_t time_us) override;
};

// NTP time of `time_us` on a clock that is `offset_us` behind NTP's epoch.
uint64_t MicrosToNtp(int64_t time_us, int64_t offset_us);

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_SYSTEM_WRAPPERS_INCLUDE_CLOCK_H_
