// vrtc::RtxReceiveStream: turns received RTX retransmissions (RFC 4588) back
// into the media packets they repair and hands them to the media stream's
// sink. Registered for the RTX SSRC through the call's stream receiver
// controller.
//
//   vrtc::RtxReceiveStream rtx(&media_sink, {{/*rtx pt=*/97, /*media pt=*/96}},
//                              media_ssrc, /*is_audio=*/false, receive_stats);
//   auto receiver = controller->CreateReceiver(rtx_ssrc, &rtx);
//
// No state changes after construction; OnRtpPacket runs on the delivering
// thread.
#ifndef CALL_RTX_RECEIVE_STREAM_H_
#define CALL_RTX_RECEIVE_STREAM_H_

#include <stdint.h>

#include <map>

#include "call/rtp_packet_sink_interface.h"

namespace vrtc {

class ReceiveStatistics;

class RtxReceiveStream : public RtpPacketSinkInterface {
 public:
  // `associated_payload_types` maps RTX payload types to media payload
  // types; packets of unmapped types are dropped. `receive_statistics` may be
  // null. Neither sink nor statistics are owned.
  RtxReceiveStream(RtpPacketSinkInterface* media_sink, std::map<int, int> associated_payload_types,
                   uint32_t media_ssrc, bool is_audio, ReceiveStatistics* receive_statistics);
  ~RtxReceiveStream() override;
  RtxReceiveStream(const RtxReceiveStream&) = delete;
  RtxReceiveStream& operator=(const RtxReceiveStream&) = delete;

  void OnRtpPacket(const RtpPacketReceived& rtx_packet) override;

 private:
  RtpPacketSinkInterface* const media_sink_;
  const std::map<int, int> associated_payload_types_;
  const uint32_t media_ssrc_;
  const bool is_audio_;
  ReceiveStatistics* const receive_statistics_;
};

}  // namespace vrtc

#endif  // CALL_RTX_RECEIVE_STREAM_H_
