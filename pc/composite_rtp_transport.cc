/*
 * Presents several borrowed RTP transports as one. Route, received-RTCP and adapter signals are
 * connected from every transport, and the ready-to-send, writable, packet-sent and adapter signals
 * also from the chosen send transport. Sending, readiness and writability go only through that
 * send transport and report false while none is chosen. Configuration calls such as RTCP mux,
 * header extensions, socket options and demux sinks go to every transport. sinks_ records the
 * registered demux sinks so DropTransport can remove them from the transport it drops.
 */
#include "pc/composite_rtp_transport.h"

#include <algorithm>
#include <utility>

namespace vrtc {

CompositeRtpTransport::CompositeRtpTransport(std::vector<RtpTransportInternal*> transports)
    : transports_(std::move(transports)) {
  for (RtpTransportInternal* transport : transports_) {
    transport->SignalRouteChanged.connect(this, &CompositeRtpTransport::OnRouteChanged);
    transport->SignalRtcpReceived.connect(this, &CompositeRtpTransport::OnRtcpReceived);
    transport->SignalAdapterChanged.connect(this, &CompositeRtpTransport::ForwardAdapterInfo);
  }
}

CompositeRtpTransport::~CompositeRtpTransport() = default;

void CompositeRtpTransport::ChooseSendTransport(RtpTransportInternal* transport) {
  // Choosing the current transport again emits nothing.
  if (transport == send_transport_) return;
  // Detaching the old send transport keeps its later state changes from being reported as this
  // transport's.
  if (send_transport_ != nullptr) {
    send_transport_->SignalReadyToSendChanged.disconnect(this);
    send_transport_->SignalWritableChanged.disconnect(this);
    send_transport_->SignalPacketSentOut.disconnect(this);
    send_transport_->SignalAdapterChanged.disconnect(this);
  }
  send_transport_ = transport;
  // Passing null leaves no send transport, so sending and readiness report false.
  if (send_transport_ == nullptr) return;
  send_transport_->SignalReadyToSendChanged.connect(this,
                                                    &CompositeRtpTransport::OnReadyToSendChanged);
  send_transport_->SignalWritableChanged.connect(this, &CompositeRtpTransport::OnWritableChanged);
  send_transport_->SignalPacketSentOut.connect(this, &CompositeRtpTransport::OnPacketSentOut);
  send_transport_->SignalAdapterChanged.connect(this, &CompositeRtpTransport::ForwardAdapterInfo);
  // The new state is announced right away: writable only when both RTCP and RTP are writable.
  SignalWritableChanged(send_transport_->IsWritableFor(/*rtcp=*/true) &&
                        send_transport_->IsWritableFor(/*rtcp=*/false));
  // Only readiness is announced here; a not-ready transport produces no signal.
  if (send_transport_->IsReadyForSending()) SignalReadyToSendChanged(true);
}

void CompositeRtpTransport::DropTransport(RtpTransportInternal* transport) {
  auto it = std::find(transports_.begin(), transports_.end(), transport);
  if (it == transports_.end()) return;
  transport->SignalRouteChanged.disconnect(this);
  transport->SignalRtcpReceived.disconnect(this);
  // Each recorded demux sink is removed from the dropped transport only.
  for (RtpPacketSinkInterface* sink : sinks_) transport->RemoveDemuxSink(sink);
  transports_.erase(it);
  // The dropped transport is about to go away: never send on it again.
  if (transport == send_transport_) {
    transport->SignalReadyToSendChanged.disconnect(this);
    transport->SignalWritableChanged.disconnect(this);
    transport->SignalPacketSentOut.disconnect(this);
    transport->SignalAdapterChanged.disconnect(this);
    send_transport_ = nullptr;
  }
}

void CompositeRtpTransport::EnableRtcpMux(bool enable) {
  for (RtpTransportInternal* transport : transports_) transport->EnableRtcpMux(enable);
}

const std::string& CompositeRtpTransport::GetTransportName() const {
  // Static so the returned reference stays valid when there are no transports.
  static const std::string kNone;
  return transports_.empty() ? kNone : transports_.front()->GetTransportName();
}

int CompositeRtpTransport::SetRtpSocketOption(rtc::Socket::Option opt, int value) {
  // Results are ORed, so the sum is 0 only if every transport returned 0.
  int result = 0;
  for (RtpTransportInternal* transport : transports_)
    result |= transport->SetRtpSocketOption(opt, value);
  return result;
}

int CompositeRtpTransport::SetRtcpSocketOption(rtc::Socket::Option opt, int value) {
  int result = 0;
  for (RtpTransportInternal* transport : transports_)
    result |= transport->SetRtcpSocketOption(opt, value);
  return result;
}

bool CompositeRtpTransport::IsRtcpMuxEnabled() const {
  // Only the first transport is asked.
  return !transports_.empty() && transports_.front()->IsRtcpMuxEnabled();
}

bool CompositeRtpTransport::IsReadyForSending() const {
  return send_transport_ != nullptr && send_transport_->IsReadyForSending();
}

void CompositeRtpTransport::ForwardAdapterInfo(const rtc::AdapterInfo& info) {
  rtc::AdapterInfo copy = info;
  SignalAdapterChanged(copy);
}

bool CompositeRtpTransport::IsWritableFor(bool rtcp) const {
  return send_transport_ != nullptr && send_transport_->IsWritableFor(rtcp);
}

bool CompositeRtpTransport::TransmitRtp(rtc::CopyOnWriteBuffer* packet,
                                        const rtc::PacketOptions& options, int flags) {
  return send_transport_ != nullptr && send_transport_->TransmitRtp(packet, options, flags);
}

bool CompositeRtpTransport::TransmitRtcp(rtc::CopyOnWriteBuffer* packet,
                                         const rtc::PacketOptions& options, int flags) {
  return send_transport_ != nullptr && send_transport_->TransmitRtcp(packet, options, flags);
}

void CompositeRtpTransport::UpdateRtpHeaderExtensionMap(
    const std::vector<RtpExtension>& header_extensions) {
  for (RtpTransportInternal* transport : transports_)
    transport->UpdateRtpHeaderExtensionMap(header_extensions);
}

// True only if every transport has SRTP active, and also when there are none.
bool CompositeRtpTransport::IsSrtpActive() const {
  for (RtpTransportInternal* transport : transports_) {
    if (!transport->IsSrtpActive()) return false;
  }
  return true;
}

bool CompositeRtpTransport::RegisterRtpDemuxerSink(const DemuxCriteria& criteria,
                                                   RtpPacketSinkInterface* sink) {
  // Per-transport results are ignored, and the call always returns true.
  for (RtpTransportInternal* transport : transports_)
    transport->RegisterRtpDemuxerSink(criteria, sink);
  sinks_.insert(sink);
  return true;
}

bool CompositeRtpTransport::RemoveDemuxSink(const RtpPacketSinkInterface* sink) {
  for (RtpTransportInternal* transport : transports_) transport->RemoveDemuxSink(sink);
  // The cast is needed because sinks_ holds non-const pointers.
  sinks_.erase(const_cast<RtpPacketSinkInterface*>(sink));
  return true;
}

void CompositeRtpTransport::OnRouteChanged(absl::optional<rtc::NetworkRoute> route) {
  SignalRouteChanged(route);
}

void CompositeRtpTransport::OnRtcpReceived(rtc::CopyOnWriteBuffer* packet,
                                           int64_t packet_time_us) {
  SignalRtcpReceived(packet, packet_time_us);
}

void CompositeRtpTransport::OnReadyToSendChanged(bool ready) { SignalReadyToSendChanged(ready); }

void CompositeRtpTransport::OnWritableChanged(bool writable) { SignalWritableChanged(writable); }

void CompositeRtpTransport::OnPacketSentOut(const rtc::SentPacket& packet) {
  SignalPacketSentOut(packet);
}

}  // namespace vrtc
