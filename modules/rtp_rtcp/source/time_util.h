// NTP time for RTCP: the process's monotonic clock mapped onto the NTP
// epoch, and compact (16.16) NTP intervals in milliseconds.
//
//   uint64_t ntp = vrtc::MicrosToNtp(rtc::MonotonicMicros());
//   uint32_t compact = static_cast<uint32_t>(ntp >> 16);   // middle 32 bits
//   int64_t rtt_ms = vrtc::CompactNtpIntervalToMs(now_compact - sent_compact);
#ifndef MODULES_RTP_RTCP_SOURCE_TIME_UTIL_H_
#define MODULES_RTP_RTCP_SOURCE_TIME_UTIL_H_

#include <stdint.h>

namespace vrtc {

// Milliseconds to add to the monotonic clock to get NTP time: wall clock
// minus monotonic clock plus the 2,208,988,800 s from 1900 to 1970. Taken
// once per process, so NTP times move with the monotonic clock.
int64_t NtpOffsetMs();

// NTP time (seconds, wrapping at 32 bits, in the high half; fraction in
// units of 2^-32 s in the low half) of a monotonic time in microseconds.
uint64_t MicrosToNtp(int64_t time_us);

// A compact NTP interval in ms, rounded half up. Negative intervals (above
// 0x80000000) and intervals that round to 0 give 1, so an RTT is never 0.
int64_t CompactNtpIntervalToMs(uint32_t compact_ntp_interval);

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_TIME_UTIL_H_
