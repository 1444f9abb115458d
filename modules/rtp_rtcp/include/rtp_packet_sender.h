// vrtc::RtpPacketSender: the pacer's intake. RTP senders hand it packets that
// are numbered and typed; it sends them later, on its own thread.
//
//   std::vector<std::unique_ptr<vrtc::RtpPacketToSend>> packets;
//   packets.push_back(std::move(packet));   // packet_type() set
//   pacer->EnqueuePackets(std::move(packets));
#ifndef MODULES_RTP_RTCP_INCLUDE_RTP_PACKET_SENDER_H_
#define MODULES_RTP_RTCP_INCLUDE_RTP_PACKET_SENDER_H_

#include <memory>
#include <vector>

#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"

namespace vrtc {

class RtpPacketSender {
 public:
  virtual ~RtpPacketSender() = default;
  // Takes the packets in order; every one has its packet type set.
  virtual void EnqueuePackets(std::vector<std::unique_ptr<RtpPacketToSend>> packets) = 0;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_INCLUDE_RTP_PACKET_SENDER_H_
