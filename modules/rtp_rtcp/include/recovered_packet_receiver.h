// Where FEC receivers hand the media packets they rebuilt (or unwrapped from
// RED): the call parses the bytes, marks the packet as recovered and delivers
// it synchronously to the receive path of its SSRC.
//
//   class Call : public vrtc::RecoveredPacketReceiver {
//     void OnRecoveredPacket(const uint8_t* packet, size_t length) override;
//   };
//   vrtc::FlexfecReceiver receiver(clock, flexfec_ssrc, media_ssrc, &call);
//
// The delivery may come straight back into the FEC receiver that made the
// call (a rebuilt packet is offered to recovery again), so receivers never
// hold their own lock while calling it.
#ifndef MODULES_RTP_RTCP_INCLUDE_RECOVERED_PACKET_RECEIVER_H_
#define MODULES_RTP_RTCP_INCLUDE_RECOVERED_PACKET_RECEIVER_H_

#include <stddef.h>
#include <stdint.h>

namespace vrtc {

class RecoveredPacketReceiver {
 public:
  // `packet` holds one whole RTP packet and is valid only during the call.
  virtual void OnRecoveredPacket(const uint8_t* packet, size_t length) = 0;

 protected:
  virtual ~RecoveredPacketReceiver() = default;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_INCLUDE_RECOVERED_PACKET_RECEIVER_H_
