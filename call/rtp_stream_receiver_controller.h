// vrtc::RtpStreamReceiverController: the call's routing of received RTP to
// its receive streams, one per media type. A demuxer with MID routing off,
// behind a recursive lock: registrations from the worker thread wait for a
// delivery in progress, while a sink may register or unregister from inside
// its own OnRtpPacket on the delivering thread.
//
//   vrtc::RtpStreamReceiverController controller;
//   auto receiver = controller.CreateReceiver(remote_ssrc, &stream);
//   controller.OnRtpPacket(packet);   // the call's packet delivery
#ifndef CALL_RTP_STREAM_RECEIVER_CONTROLLER_H_
#define CALL_RTP_STREAM_RECEIVER_CONTROLLER_H_

#include <stdint.h>

#include <memory>

#include "call/rtp_demuxer.h"
#include "call/rtp_stream_receiver_controller_interface.h"
#include "rtc_base/synchronization/recursive_lock.h"

namespace vrtc {

class RtpStreamReceiverController : public RtpStreamReceiverControllerInterface {
 public:
  RtpStreamReceiverController();
  ~RtpStreamReceiverController() override;

  // The receiver is returned even when the SSRC could not be added (an error
  // is logged); it must not outlive the controller.
  std::unique_ptr<RtpStreamReceiverInterface> CreateReceiver(uint32_t ssrc,
                                                             RtpPacketSinkInterface* sink) override;
  bool AddSink(uint32_t ssrc, RtpPacketSinkInterface* sink) override;
  bool RemoveSink(const RtpPacketSinkInterface* sink) override;

  // Whether a sink took the packet; its OnRtpPacket ran under the lock.
  bool OnRtpPacket(const RtpPacketReceived& packet);

 private:
  class Receiver : public RtpStreamReceiverInterface {
   public:
    Receiver(RtpStreamReceiverController* controller, uint32_t ssrc, RtpPacketSinkInterface* sink);
    ~Receiver() override;

   private:
    RtpStreamReceiverController* const controller_;
    RtpPacketSinkInterface* const sink_;
  };

  rtc::RecursiveLock lock_;
  RtpDemuxer demuxer_;
};

}  // namespace vrtc

#endif  // CALL_RTP_STREAM_RECEIVER_CONTROLLER_H_
