// Keeps the warnings a peer can raise in every unit of an aggregation packet
// (H.264 STAP-A, H.265 AP) to one line per packet at most, and to one packet
// in n across packets: a 64 KB packet holds over 16,000 units, each of which
// would otherwise log its own line. The depacketizer keeps one
// rtc::OneInNCounter per warning; each packet keeps one flag per warning.
//
//   rtc::OneInNCounter unparsed_sps_{100};   // member of the depacketizer
//   bool raised_unparsed_sps = false;        // local to one packet
//   for (const Unit& unit : units) {
//     if (!Parse(unit) && internal::LogOncePerPacket(&raised_unparsed_sps, &unparsed_sps_)) {
//       RTC_LOG(LS_WARNING) << "Failed to parse SPS id from SPS slice.";
//     }
//   }
#ifndef MODULES_RTP_RTCP_SOURCE_INTERNAL_LOG_ONCE_PER_PACKET_H_
#define MODULES_RTP_RTCP_SOURCE_INTERNAL_LOG_ONCE_PER_PACKET_H_

#include "rtc_base/one_in_n_counter.h"

namespace vrtc {
namespace internal {

// Whether a warning a packet raises is logged: the first time the packet
// raises it, if its counter (one count per packet) picks this packet. Later
// units of the same packet neither log nor count.
inline bool LogOncePerPacket(bool* raised_in_packet, rtc::OneInNCounter* packets_raising) {
  if (*raised_in_packet) return false;
  *raised_in_packet = true;
  return packets_raising->Count();
}

}  // namespace internal
}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_INTERNAL_LOG_ONCE_PER_PACKET_H_
