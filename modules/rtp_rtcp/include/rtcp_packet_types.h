// Bit flags naming RTCP packet types, as the RTCP sender schedules them and
// the RTCP receiver reports what a compound packet held.
//
//   rtcp_sender.SendRTCP(feedback_state, vrtc::kRtcpPli);
//   if (flags & (vrtc::kRtcpSr | vrtc::kRtcpRr)) ...
#ifndef MODULES_RTP_RTCP_INCLUDE_RTCP_PACKET_TYPES_H_
#define MODULES_RTP_RTCP_INCLUDE_RTCP_PACKET_TYPES_H_

#include <stdint.h>

namespace vrtc {

enum RTCPPacketType : uint32_t {
  kRtcpReport = 0x1,
  kRtcpSr = 0x2,
  kRtcpRr = 0x4,
  kRtcpSdes = 0x8,
  kRtcpBye = 0x10,
  kRtcpPli = 0x20,
  kRtcpNack = 0x40,
  kRtcpFir = 0x80,
  kRtcpTmmbr = 0x100,
  kRtcpTmmbn = 0x200,
  kRtcpSrReq = 0x400,
  kRtcpApp = 0x1000,
  kRtcpLossNotification = 0x2000,
  kRtcpRemb = 0x10000,
  kRtcpXrReceiverReferenceTime = 0x40000,
  kRtcpXrDlrrReportBlock = 0x80000,
  kRtcpTransportFeedback = 0x100000,
  kRtcpXrTargetBitrate = 0x200000,
  kRtcpRemoteSimulcastControl = 0x400000,
  kRtcpUserRequest = 0x800000,
  // The three XR blocks go out together as one XR packet.
  kRtcpAnyExtendedReports =
      kRtcpXrReceiverReferenceTime | kRtcpXrDlrrReportBlock | kRtcpXrTargetBitrate,
};

enum class RtcpMode { kOff = 0, kCompound = 1, kReducedSize = 2 };

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_INCLUDE_RTCP_PACKET_TYPES_H_
