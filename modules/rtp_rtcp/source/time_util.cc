#include "modules/rtp_rtcp/source/time_util.h"

#include "rtc_base/time_utils.h"

namespace vrtc {
namespace {

// Milliseconds from 1900-01-01 (the NTP epoch) to 1970-01-01.
constexpr int64_t kNtpJan1970Ms = 2208988800000;

}  // namespace

int64_t NtpOffsetMs() {
  // Thread-safe one-time initialisation.
  static const int64_t offset_ms =
      rtc::WallClockMillis() - rtc::MonotonicMillis() + kNtpJan1970Ms;
  return offset_ms;
}

uint64_t MicrosToNtp(int64_t time_us) {
  const int64_t ntp_us = time_us + NtpOffsetMs() * 1000;
  // Monotonic time is never negative, so the divisions round down.
  const uint32_t seconds = static_cast<uint32_t>(ntp_us / 1000000);
  const uint64_t micros = static_cast<uint64_t>(ntp_us % 1000000);
  const uint32_t fraction = static_cast<uint32_t>((micros << 32) / 1000000);
  return (uint64_t{seconds} << 32) | fraction;
}

int64_t CompactNtpIntervalToMs(uint32_t compact_ntp_interval) {
  // A "negative" interval: the clocks disagree; report the smallest RTT.
  if (compact_ntp_interval > 0x80000000) return 1;
  const int64_t ms = (int64_t{compact_ntp_interval} * 1000 + (1 << 15)) >> 16;
  return ms > 0 ? ms : 1;
}

}  // namespace vrtc
