/*
 * Adapts an SCTP transport to the data channel transport interface. It maps message types in both
 * directions, turns per-message send parameters into SCTP ones, and turns the SCTP send result
 * into an RTCError. SCTP signals are forwarded to at most one sink, and events that arrive while
 * no sink is set are dropped. ready_to_send_ is set by the SCTP ready signal and cleared when a
 * send blocks, and SetSink replays it so a sink set after readiness still hears of it.
 */
#include "pc/sctp_data_channel_transport.h"

namespace vrtc {

rtcmedia::DataMessageType ToTransportMessageType(DataMessageType type) {
  switch (type) {
    case DataMessageType::kText: return rtcmedia::DMT_TEXT;
    case DataMessageType::kBinary: return rtcmedia::DMT_BINARY;
    case DataMessageType::kControl: return rtcmedia::DMT_CONTROL;
  }
  // Reached only for a value outside the three listed cases.
  return rtcmedia::DMT_NONE;
}

DataMessageType FromTransportMessageType(rtcmedia::DataMessageType type) {
  switch (type) {
    case rtcmedia::DMT_TEXT: return DataMessageType::kText;
    case rtcmedia::DMT_BINARY: return DataMessageType::kBinary;
    // Every other value, DMT_NONE included, becomes kControl.
    default: return DataMessageType::kControl;
  }
}

SctpDataChannelTransport::SctpDataChannelTransport(rtcmedia::SctpTransportInternal* sctp_transport)
    : sctp_transport_(sctp_transport) {
  sctp_transport_->SignalReadyToSend.connect(this, &SctpDataChannelTransport::OnReadyToSend);
  sctp_transport_->SignalMessageReceived.connect(this, &SctpDataChannelTransport::OnDataReceived);
  sctp_transport_->SignalRemoteClosingStarted.connect(
      this, &SctpDataChannelTransport::OnClosingProcedureStartedRemotely);
  sctp_transport_->SignalClosingComplete.connect(
      this, &SctpDataChannelTransport::OnClosingProcedureComplete);
}

SctpDataChannelTransport::~SctpDataChannelTransport() = default;

RTCError SctpDataChannelTransport::OpenDataStream(int channel_id) {
  sctp_transport_->AddStream(channel_id);
  return RTCError::OK();
}

RTCError SctpDataChannelTransport::SendData(int channel_id, const SendDataParams& params,
                                            const rtc::CopyOnWriteBuffer& buffer) {
  rtcmedia::SendDataParams sctp_params;
  sctp_params.sid = channel_id;
  sctp_params.type = ToTransportMessageType(params.type);
  sctp_params.ordered = params.ordered;
  // A message is reliable only when neither limit is set, and an unset limit is passed as -1.
  // Example: max_rtx_ms 500 with no count gives reliable false, max_rtx_count -1 and max_rtx_ms
  // 500.
  sctp_params.reliable = !params.max_rtx_count && !params.max_rtx_ms;
  sctp_params.max_rtx_count = params.max_rtx_count.value_or(-1);
  sctp_params.max_rtx_ms = params.max_rtx_ms.value_or(-1);
  // Preset to SDR_ERROR, so a call that leaves it unchanged reports NETWORK_ERROR.
  rtcmedia::SendDataResult result = rtcmedia::SDR_ERROR;
  sctp_transport_->SendData(sctp_params, buffer, &result);
  if (result == rtcmedia::SDR_SUCCESS) return RTCError::OK();
  if (result == rtcmedia::SDR_BLOCK) {
    // Readiness stays off until the SCTP transport signals ready again, and a blocked send is
    // reported as RESOURCE_EXHAUSTED rather than NETWORK_ERROR.
    ready_to_send_ = false;
    return RTCError(RTCErrorType::RESOURCE_EXHAUSTED);
  }
  return RTCError(RTCErrorType::NETWORK_ERROR);
}

RTCError SctpDataChannelTransport::CloseDataStream(int channel_id) {
  sctp_transport_->RemoveStream(channel_id);
  return RTCError::OK();
}

void SctpDataChannelTransport::SetSink(DataChannelSink* sink) {
  sink_ = sink;
  // A null sink is allowed and simply stops forwarding.
  if (sink_ != nullptr && ready_to_send_) sink_->OnReadyToSend();
}

void SctpDataChannelTransport::OnReadyToSend() {
  ready_to_send_ = true;
  if (sink_ != nullptr) sink_->OnReadyToSend();
}

void SctpDataChannelTransport::OnDataReceived(const rtcmedia::InboundDataParams& params,
                                              const rtc::CopyOnWriteBuffer& buffer) {
  if (sink_ != nullptr) sink_->OnDataReceived(params.sid, FromTransportMessageType(params.type), buffer);
}

void SctpDataChannelTransport::OnClosingProcedureStartedRemotely(int sid) {
  if (sink_ != nullptr) sink_->OnChannelClosing(sid);
}

void SctpDataChannelTransport::OnClosingProcedureComplete(int sid) {
  if (sink_ != nullptr) sink_->OnChannelClosed(sid);
}

}  // namespace vrtc
