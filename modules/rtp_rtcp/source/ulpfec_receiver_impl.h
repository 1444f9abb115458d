// The ULPFEC receiver behind vrtc::UlpfecReceiver::Create; see
// ulpfec_receiver.h for its use.
#ifndef MODULES_RTP_RTCP_SOURCE_ULPFEC_RECEIVER_IMPL_H_
#define MODULES_RTP_RTCP_SOURCE_ULPFEC_RECEIVER_IMPL_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "modules/rtp_rtcp/source/ulpfec_receiver.h"
#include "rtc_base/synchronization/recursive_lock.h"

namespace vrtc {

class UlpfecReceiverImpl : public UlpfecReceiver {
 public:
  UlpfecReceiverImpl(uint32_t ssrc, RecoveredPacketReceiver* callback,
                     const std::vector<RtpExtension>& extensions,
                     const rtc::MonotonicClock* clock);
  ~UlpfecReceiverImpl() override;

  bool AddReceivedRedPacket(const RtpPacketReceived& rtp_packet,
                            uint8_t ulpfec_payload_type) override;
  int32_t ProcessReceivedFec() override;
  FecPacketCounter GetPacketCounter() const override;

 private:
  // RED packets whose SSRC differs from this are refused with a warning, as
  // UlpfecReceiverTest.RefusesWhatItCannotTake shows.
  const uint32_t ssrc_;
  const RtpHeaderExtensionMap extensions_;
  // Recursive, so the thread holding it may lock it again; mutable so the const GetPacketCounter
  // can take it.
  mutable rtc::RecursiveLock lock_;
  // Gets the media unwrapped from RED and the rebuilt packets; the receiver tests see the
  // unwrapped media first, in arrival order.
  RecoveredPacketReceiver* const recovered_packet_callback_;
  const std::unique_ptr<ForwardErrorCorrection> fec_;
  // Holds the packets AddReceivedRedPacket accepted until ProcessReceivedFec runs.
  std::vector<std::unique_ptr<ForwardErrorCorrection::ReceivedPacket>> received_packets_;
  ForwardErrorCorrection::RecoveredPacketList recovered_packets_;
  // Counts every RED packet, those with ULPFEC and those rebuilt; first_packet_time_ms leaves -1
  // once packets arrive.
  FecPacketCounter packet_counter_;
  const rtc::MonotonicClock* const clock_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_ULPFEC_RECEIVER_IMPL_H_
