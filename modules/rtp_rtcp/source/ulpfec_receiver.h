// The receiving side of ULPFEC over RED: strips RED from the packets of one
// video stream, hands the media inside back to the call and rebuilds lost
// media packets from the parity packets.
//
//   auto receiver = vrtc::UlpfecReceiver::Create(ssrc, &call, extensions);
//   if (receiver->AddReceivedRedPacket(red_packet, ulpfec_payload_type))
//     receiver->ProcessReceivedFec();   // delivers media and rebuilt packets
//
// Thread-safe. Deliveries happen without the receiver's lock held, because
// the call may hand a delivered packet straight back (RED inside a rebuilt
// packet).
#ifndef MODULES_RTP_RTCP_SOURCE_ULPFEC_RECEIVER_H_
#define MODULES_RTP_RTCP_SOURCE_ULPFEC_RECEIVER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "api/rtp_parameters.h"
#include "modules/rtp_rtcp/include/recovered_packet_receiver.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/monotonic_clock.h"

namespace vrtc {

struct FecPacketCounter {
  // Kept for the counter's published layout; never changed by the ULPFEC and
  // FlexFEC receivers.
  int64_t reserved_counter_0 = 0;
  int64_t reserved_counter_1 = 0;
  int64_t num_packets = 0;
  int64_t num_bytes = 0;
  int64_t num_fec_packets = 0;
  int64_t num_recovered_packets = 0;
  // Monotonic ms of the first packet; -1 before it.
  int64_t first_packet_time_ms = -1;
};

class UlpfecReceiver {
 public:
  // `clock` times the first packet; the process clock when null.
  static std::unique_ptr<UlpfecReceiver> Create(uint32_t ssrc, RecoveredPacketReceiver* callback,
                                                const std::vector<RtpExtension>& extensions,
                                                const rtc::MonotonicClock* clock = nullptr);
  virtual ~UlpfecReceiver() = default;

  // Queues the block of one RED packet of the stream. True when accepted.
  virtual bool AddReceivedRedPacket(const RtpPacketReceived& rtp_packet,
                                    uint8_t ulpfec_payload_type) = 0;
  // Delivers the queued media and everything it made recoverable. 0.
  virtual int32_t ProcessReceivedFec() = 0;
  virtual FecPacketCounter GetPacketCounter() const = 0;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_ULPFEC_RECEIVER_H_
