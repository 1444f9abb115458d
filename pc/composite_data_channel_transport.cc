/*
 * Presents several borrowed data-channel transports as one. The constructor makes this the sink of
 * each, and the destructor and DropTransport unhook it again. Data and close events from any
 * underlying transport go to the single sink_. Opening a stream happens on every transport, while
 * sending and closing use only the chosen send transport and fail with a network error until one
 * is chosen. The sink hears OnReadyToSend only once both a sink and a ready send transport exist,
 * so ChooseSendTransport and SetSink may come in either order.
 */
#include "pc/composite_data_channel_transport.h"

#include <algorithm>
#include <utility>

namespace vrtc {

namespace {

// Returned by SendData and CloseDataStream while no send transport is chosen.
RTCError NotReady() { return RTCError(RTCErrorType::NETWORK_ERROR, "Send transport is not ready"); }

}  // namespace

CompositeDataChannelTransport::CompositeDataChannelTransport(
    std::vector<DataChannelTransportInterface*> transports)
    : transports_(std::move(transports)) {
  for (DataChannelTransportInterface* transport : transports_) transport->SetSink(this);
}

CompositeDataChannelTransport::~CompositeDataChannelTransport() {
  for (DataChannelTransportInterface* transport : transports_) transport->SetSink(nullptr);
}

void CompositeDataChannelTransport::ChooseSendTransport(DataChannelTransportInterface* transport) {
  // send_transport_ therefore only ever points at a transport from transports_.
  if (std::find(transports_.begin(), transports_.end(), transport) == transports_.end()) return;
  send_transport_ = transport;
  // A sink that is already set hears at once if the new transport is ready.
  OnReadyToSend();
}

void CompositeDataChannelTransport::DropTransport(DataChannelTransportInterface* transport) {
  auto it = std::find(transports_.begin(), transports_.end(), transport);
  if (it == transports_.end()) return;
  // Unhooked before erasing so the dropped transport stops calling into this object.
  transport->SetSink(nullptr);
  transports_.erase(it);
  // Never send on a transport that is about to go away.
  if (transport == send_transport_) send_transport_ = nullptr;
}

RTCError CompositeDataChannelTransport::OpenDataStream(int channel_id) {
  RTCError result;
  // Every transport is tried even after a failure; the last error is returned, or OK when all
  // succeed.
  for (DataChannelTransportInterface* transport : transports_) {
    RTCError error = transport->OpenDataStream(channel_id);
    if (!error.ok()) result = std::move(error);
  }
  return result;
}

RTCError CompositeDataChannelTransport::SendData(int channel_id, const SendDataParams& params,
                                                 const rtc::CopyOnWriteBuffer& buffer) {
  if (send_transport_ == nullptr) return NotReady();
  return send_transport_->SendData(channel_id, params, buffer);
}

RTCError CompositeDataChannelTransport::CloseDataStream(int channel_id) {
  if (send_transport_ == nullptr) return NotReady();
  return send_transport_->CloseDataStream(channel_id);
}

void CompositeDataChannelTransport::SetSink(DataChannelSink* sink) {
  sink_ = sink;
  OnReadyToSend();
}

bool CompositeDataChannelTransport::IsReadyToSend() const {
  return send_transport_ != nullptr && send_transport_->IsReadyToSend();
}

void CompositeDataChannelTransport::OnDataReceived(int channel_id, DataMessageType type,
                                                   const rtc::CopyOnWriteBuffer& buffer) {
  if (sink_ != nullptr) sink_->OnDataReceived(channel_id, type, buffer);
}

void CompositeDataChannelTransport::OnChannelClosing(int channel_id) {
  if (sink_ != nullptr) sink_->OnChannelClosing(channel_id);
}

void CompositeDataChannelTransport::OnChannelClosed(int channel_id) {
  if (sink_ != nullptr) sink_->OnChannelClosed(channel_id);
}

// Also called by the underlying transports, and passed on only when a sink exists and the send
// transport is ready.
void CompositeDataChannelTransport::OnReadyToSend() {
  if (sink_ != nullptr && IsReadyToSend()) sink_->OnReadyToSend();
}

}  // namespace vrtc
