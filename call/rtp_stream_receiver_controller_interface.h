// vrtc::RtpStreamReceiverControllerInterface: how a receive stream asks the
// call's packet routing for the packets of its SSRC. The returned receiver
// keeps the registration; destroying it unregisters the sink.
//
//   std::unique_ptr<vrtc::RtpStreamReceiverInterface> receiver =
//       controller->CreateReceiver(config.rtx_ssrc, rtx_stream.get());
#ifndef CALL_RTP_STREAM_RECEIVER_CONTROLLER_INTERFACE_H_
#define CALL_RTP_STREAM_RECEIVER_CONTROLLER_INTERFACE_H_

#include <stdint.h>

#include <memory>

#include "call/rtp_packet_sink_interface.h"

namespace vrtc {

class RtpStreamReceiverInterface {
 public:
  virtual ~RtpStreamReceiverInterface() = default;
};

class RtpStreamReceiverControllerInterface {
 public:
  virtual ~RtpStreamReceiverControllerInterface() = default;

  virtual std::unique_ptr<RtpStreamReceiverInterface> CreateReceiver(
      uint32_t ssrc, RtpPacketSinkInterface* sink) = 0;
  virtual bool AddSink(uint32_t ssrc, RtpPacketSinkInterface* sink) = 0;
  virtual bool RemoveSink(const RtpPacketSinkInterface* sink) = 0;
};

}  // namespace vrtc

#endif  // CALL_RTP_STREAM_RECEIVER_CONTROLLER_INTERFACE_H_
