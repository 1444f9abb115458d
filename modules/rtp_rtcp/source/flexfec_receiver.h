// Rebuilds lost media packets of one video stream from its FlexFEC stream.
//
//   vrtc::FlexfecReceiver receiver(clock, kFlexfecSsrc, kMediaSsrc, &call);
//   receiver.OnRtpPacket(packet);   // every packet of either stream
//
// Rebuilt packets go to the recovered-packet receiver, which hands them back
// marked as recovered; those are ignored. No lock: the receive stream calls
// it on one thread.
#ifndef MODULES_RTP_RTCP_SOURCE_FLEXFEC_RECEIVER_H_
#define MODULES_RTP_RTCP_SOURCE_FLEXFEC_RECEIVER_H_

#include <stdint.h>

#include <memory>

#include "modules/rtp_rtcp/include/recovered_packet_receiver.h"
#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/ulpfec_receiver.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

class FlexfecReceiver {
 public:
  FlexfecReceiver(Clock* clock, uint32_t ssrc, uint32_t protected_media_ssrc,
                  RecoveredPacketReceiver* recovered_packet_receiver);
  ~FlexfecReceiver();
  FlexfecReceiver(const FlexfecReceiver&) = delete;
  FlexfecReceiver& operator=(const FlexfecReceiver&) = delete;

  void OnRtpPacket(const RtpPacketReceived& packet);
  FecPacketCounter GetPacketCounter() const { return packet_counter_; }

 private:
  std::unique_ptr<ForwardErrorCorrection::ReceivedPacket> AddReceivedPacket(
      const RtpPacketReceived& packet);
  void ProcessReceivedPacket(const ForwardErrorCorrection::ReceivedPacket& received_packet);

  const uint32_t ssrc_;
  const uint32_t protected_media_ssrc_;
  const std::unique_ptr<ForwardErrorCorrection> erasure_code_;
  ForwardErrorCorrection::RecoveredPacketList recovered_packets_;
  RecoveredPacketReceiver* const recovered_packet_receiver_;
  Clock* const clock_;
  int64_t last_recovered_packet_ms_ = -1;
  FecPacketCounter packet_counter_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_FLEXFEC_RECEIVER_H_
