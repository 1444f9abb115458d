// A rebuilt media packet posted back to the receiving thread, so that
// offering it to recovery again happens after the current delivery unwinds
// instead of deeper on the same stack.
//
//   thread->Post(RTC_FROM_HERE, this, 0, new RSFEC::FECReDecodeMessage(packet));
#ifndef MODULES_RTP_RTCP_SOURCE_RS_FEC_REDECODE_MESSAGE_H_
#define MODULES_RTP_RTCP_SOURCE_RS_FEC_REDECODE_MESSAGE_H_

#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/message_queue.h"

namespace RSFEC {

class FECReDecodeMessage : public rtc::MessageData {
 public:
  explicit FECReDecodeMessage(const vrtc::RtpPacketReceived& packet) : packet(packet) {}
  vrtc::RtpPacketReceived packet;
};

}  // namespace RSFEC

#endif  // MODULES_RTP_RTCP_SOURCE_RS_FEC_REDECODE_MESSAGE_H_
