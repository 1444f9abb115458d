/*
 * Each public operation takes the recursive lock and forwards to the demuxer, which has MID
 * routing off from construction. A Receiver registers its SSRC when built and removes its sink
 * when destroyed, so its lifetime is the registration.
 */
#include "call/rtp_stream_receiver_controller.h"

#include "rtc_base/logging.h"

namespace vrtc {

RtpStreamReceiverController::Receiver::Receiver(RtpStreamReceiverController* controller,
                                                uint32_t ssrc, RtpPacketSinkInterface* sink)
    : controller_(controller), sink_(sink) {
  // Through the interface, so that the registration is logged like any other.
  RtpStreamReceiverControllerInterface* registrar = controller_;
  // On failure the Receiver is still built, and its destructor still removes by sink rather than
  // by SSRC.
  if (!registrar->AddSink(ssrc, sink_)) {
    RTC_LOG(LS_ERROR) << "RtpStreamReceiverController::Receiver::Receiver: Sink "
                      << "could not be added for SSRC=" << ssrc << ".";
  }
}

RtpStreamReceiverController::Receiver::~Receiver() { controller_->RemoveSink(sink_); }

// Packets carrying a MID are then routed by RSID, SSRC or payload type like any other.
RtpStreamReceiverController::RtpStreamReceiverController() { demuxer_.set_use_mid(false); }

RtpStreamReceiverController::~RtpStreamReceiverController() = default;

std::unique_ptr<RtpStreamReceiverInterface> RtpStreamReceiverController::CreateReceiver(
    uint32_t ssrc, RtpPacketSinkInterface* sink) {
  return std::make_unique<Receiver>(this, ssrc, sink);
}

bool RtpStreamReceiverController::AddSink(uint32_t ssrc, RtpPacketSinkInterface* sink) {
  // Logged before the lock is taken, for refused registrations too.
  RTC_LOG(LS_INFO) << "RtpStreamReceiverController::AddSink SSRC=" << ssrc << ".";
  rtc::RecursiveLockScope scope(&lock_);
  return demuxer_.AddSink(ssrc, sink);
}

bool RtpStreamReceiverController::RemoveSink(const RtpPacketSinkInterface* sink) {
  rtc::RecursiveLockScope scope(&lock_);
  return demuxer_.RemoveSink(sink);
}

bool RtpStreamReceiverController::OnRtpPacket(const RtpPacketReceived& packet) {
  rtc::RecursiveLockScope scope(&lock_);
  return demuxer_.OnRtpPacket(packet);
}

}  // namespace vrtc
