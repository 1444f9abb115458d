// The data-channel half of vrtc::PeerConnection: creating channels, the
// stream-id bookkeeping, the provider the channels send through, the sink
// the data channel transport reports to, OPEN messages from the peer and
// the transport's set-up and tear-down.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "api/data_channel_proxy.h"
#include "media/base/media_channel.h"
#include "pc/channel.h"
#include "pc/channel_manager.h"
#include "pc/peer_connection.h"
#include "pc/peer_connection_factory.h"
#include "pc/sctp_data_channel_transport.h"
#include "pc/sctp_utils.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/trace_event.h"

namespace vrtc {
namespace {

// The bit passed to NoteUsageEvent for each channel created, whether by the application or from a
// peer's OPEN message.
constexpr int kUsageDataChannel = 0x4;

// The range test relies on every SCTP kind lying between DCT_SCTP and DCT_SRTP_SCTP in the enum.
bool IsSctpKind(rtcmedia::DataChannelKind kind) {
  return kind >= rtcmedia::DCT_SCTP && kind <= rtcmedia::DCT_SRTP_SCTP;
}

// The options of an in-band channel come from the application only in part:
// the id is the allocator's and -1 limits are old callers' "none".
InternalDataChannelInit ToInternalInit(const DataChannelInit& init) {
  // For example, `negotiated=false` with `id=5` yields `id=-1`, so the allocator picks the id
  // later; `maxRetransmits=-1` becomes unset, with an error logged.
  InternalDataChannelInit internal(init);
  if (!init.negotiated) internal.id = -1;
  if (internal.maxRetransmits && *internal.maxRetransmits == -1) {
    RTC_LOG(LS_ERROR) << "Accepting maxRetransmits = -1 for backwards compatibility";
    internal.maxRetransmits = absl::nullopt;
  }
  if (internal.maxRetransmitTime && *internal.maxRetransmitTime == -1) {
    RTC_LOG(LS_ERROR) << "Accepting maxRetransmitTime = -1 for backwards compatibility";
    internal.maxRetransmitTime = absl::nullopt;
  }
  return internal;
}

}  // namespace

// This is a no-op when there is no transport controller yet.
void PeerConnection::set_defalut_sctp_type(bool use_qz_sctp) {
  RTC_DCHECK(signaling_thread()->IsCurrent());
  if (transport_controller_) transport_controller_->set_defalut_sctp_type(use_qz_sctp);
}

rtc::scoped_refptr<DataChannelInterface> PeerConnection::CreateDataChannel(const std::string& label,
                                                                            const DataChannelInit* config) {
  RTC_DCHECK(signaling_thread()->IsCurrent());
  TRACE_EVENT0("vrtc", "PeerConnection::CreateDataChannel");
  // Computed before creation, because creating the channel adds it to one of these lists.
  const bool first_datachannel = rtp_data_channels_.empty() && sctp_data_channels_.empty();
  std::unique_ptr<InternalDataChannelInit> internal_config;
  // A null config stays null, and InternalCreateDataChannel then uses default options.
  if (config) internal_config = std::make_unique<InternalDataChannelInit>(ToInternalInit(*config));
  rtc::scoped_refptr<DataChannel> channel = InternalCreateDataChannel(label, internal_config.get());
  if (!channel) return nullptr;
  // An SCTP section carries every SCTP channel: only the first needs an offer.
  if (data_channel_kind_ == rtcmedia::DCT_RTP || first_datachannel) UpdateNegotiationNeeded();
  NoteUsageEvent(kUsageDataChannel);
  // The caller gets a proxy bound to the signalling thread, not the channel itself.
  return DataChannelProxy::Create(signaling_thread(), channel.get());
}

rtc::scoped_refptr<DataChannel> PeerConnection::InternalCreateDataChannel(const std::string& label,
                                                                          const InternalDataChannelInit* config) {
  // A closed connection refuses every new channel, including ones from OPEN messages.
  if (IsClosed()) return nullptr;
  if (data_channel_kind_ == rtcmedia::DCT_NONE) {
    RTC_LOG(LS_ERROR) << "InternalCreateDataChannel: Data is not supported in this call.";
    return nullptr;
  }
  InternalDataChannelInit new_config = config ? *config : InternalDataChannelInit();
  const bool sctp = IsSctpKind(data_channel_kind_);
  if (sctp) {
    // With no id, one is allocated only if the SSL role is already known. If GetSctpSslRole fails,
    // the id stays -1 and the channel is created anyway; AllocateSctpSids gives it an id later. An
    // explicit id must be reservable, or the channel is refused.
    if (new_config.id < 0) {
      rtc::SSLRole role;
      if (GetSctpSslRole(&role) && !sid_allocator_.Allocate(role, &new_config.id)) {
        RTC_LOG(LS_ERROR) << "No id can be allocated for the SCTP data channel.";
        return nullptr;
      }
    } else if (!sid_allocator_.Reserve(new_config.id)) {
      RTC_LOG(LS_ERROR) << "Failed to create a SCTP data channel because the id is already in use or out of range.";
      return nullptr;
    }
  } else if (rtp_data_channels_.count(label) != 0) {
    // Checked before the channel exists, so that a refused label leaves
    // nothing behind.
    RTC_LOG(LS_ERROR) << "DataChannel with label " << label << " already exists.";
    return nullptr;
  }
  // The connection's kind is cast straight to DataChannelType, and the channel sends through this
  // connection as its provider.
  rtc::scoped_refptr<DataChannel> channel =
      DataChannel::Create(this, static_cast<DataChannelType>(data_channel_kind_), label, new_config);
  if (!channel) {
    // Returns the reserved or allocated id to the allocator, so a failed creation does not use up
    // a stream id.
    if (sctp && new_config.id >= 0) sid_allocator_.Release(new_config.id);
    return nullptr;
  }
  if (sctp) {
    // SCTP channels are kept in order and report their own closing. RTP channels are keyed by
    // label, which is why duplicate labels were refused above.
    sctp_data_channels_.push_back(channel);
    channel->SignalChannelClosed.connect(this, &PeerConnection::OnSctpDataChannelClosed);
  } else {
    rtp_data_channels_[label] = channel;
  }
  // Fires for channels from both CreateDataChannel and HandleOpenMessage_s.
  data_channel_created_(channel.get());
  return channel;
}

// The search finds nothing when the channel was already moved out by CloseAllDataChannelsAbruptly,
// and then no id is released twice.
void PeerConnection::OnSctpDataChannelClosed(DataChannel* channel) {
  RTC_DCHECK(signaling_thread()->IsCurrent());
  for (auto it = sctp_data_channels_.begin(); it != sctp_data_channels_.end(); ++it) {
    if (it->get() != channel) continue;
    if (channel->id() >= 0) sid_allocator_.Release(channel->id());
    // This runs inside the channel's own signal: it may only be released
    // once that has returned.
    sctp_data_channels_to_free_.push_back(*it);
    sctp_data_channels_.erase(it);
    // Without a message handler, the channel waits in `sctp_data_channels_to_free_` rather than
    // being freed.
    if (message_handler_) message_handler_->Post(MSG_FREE_DATACHANNELS);
    return;
  }
}

// The data channel transport is used in preference to the RTP data channel when both exist. A
// retransmit count wins over a time limit: `max_rtx_count=3` with `max_rtx_ms=100` sends only the
// count of 3, and if both are negative neither limit is set.
bool PeerConnection::SendData(const rtcmedia::SendDataParams& params, const rtc::CopyOnWriteBuffer& payload,
                              rtcmedia::SendDataResult* result) {
  if (!rtp_data_channel_ && !data_channel_transport_) {
    RTC_LOG(LS_ERROR) << "SendData called before transport is ready";
    return false;
  }
  if (data_channel_transport_) {
    SendDataParams send_params;
    send_params.type = FromTransportMessageType(params.type);
    send_params.ordered = params.ordered;
    if (params.max_rtx_count >= 0) {
      send_params.max_rtx_count = params.max_rtx_count;
    } else if (params.max_rtx_ms >= 0) {
      send_params.max_rtx_ms = params.max_rtx_ms;
    }
    // Blocks until the network thread has sent, so `params`, `send_params` and `payload` are
    // captured by reference for the duration of the call.
    RTCError error = network_thread()->Invoke<RTCError>(
        rtc::Location("SendData", "../../pc/peer_connection.cc:6202"), [this, &params, &send_params, &payload] {
          // The transport may have changed on the network thread meanwhile.
          if (!data_channel_transport_) return RTCError(RTCErrorType::INVALID_STATE, "no data channel transport");
          return data_channel_transport_->SendData(params.sid, send_params, payload);
        });
    if (error.ok()) {
      *result = rtcmedia::SDR_SUCCESS;
      return true;
    }
    *result = error.type() == RTCErrorType::RESOURCE_EXHAUSTED ? rtcmedia::SDR_BLOCK : rtcmedia::SDR_ERROR;
    return false;
  }
  return rtp_data_channel_->SendData(params, payload, result);
}

// Wires the channel to every path that exists, both if both do. It returns false, connecting
// nothing, when neither exists.
bool PeerConnection::AttachDataChannel(DataChannel* channel) {
  RTC_DCHECK(signaling_thread()->IsCurrent());
  if (!rtp_data_channel_ && !data_channel_transport_) return false;
  if (data_channel_transport_) {
    SignalDataChannelTransportWritable_s.connect(channel, &DataChannel::OnTransportWritable);
    SignalDataChannelTransportReceivedData_s.connect(channel, &DataChannel::OnIncomingData);
    SignalDataChannelTransportChannelClosing_s.connect(channel, &DataChannel::OnRemoteClosing);
    SignalDataChannelTransportChannelClosed_s.connect(channel, &DataChannel::OnClosingDone);
  }
  if (rtp_data_channel_) {
    rtp_data_channel_->SignalReadyToSendData.connect(channel, &DataChannel::OnTransportWritable);
    rtp_data_channel_->SignalDataReceived.connect(channel, &DataChannel::OnRtpDataReceived);
  }
  return true;
}

// Mirrors AttachDataChannel; it only logs when neither path exists.
void PeerConnection::DisconnectDataChannel(DataChannel* channel) {
  RTC_DCHECK(signaling_thread()->IsCurrent());
  if (!rtp_data_channel_ && !data_channel_transport_) {
    RTC_LOG(LS_ERROR) << "DisconnectDataChannel called when rtp_data_channel_ and sctp_transport_ are NULL.";
    return;
  }
  if (data_channel_transport_) {
    SignalDataChannelTransportWritable_s.disconnect(channel);
    SignalDataChannelTransportReceivedData_s.disconnect(channel);
    SignalDataChannelTransportChannelClosing_s.disconnect(channel);
    SignalDataChannelTransportChannelClosed_s.disconnect(channel);
  }
  if (rtp_data_channel_) {
    rtp_data_channel_->SignalReadyToSendData.disconnect(channel);
    rtp_data_channel_->SignalDataReceived.disconnect(channel);
  }
}

// The first check runs on the signalling thread; the transport is checked again on the network
// thread, under the same blocking Invoke.
void PeerConnection::AddSctpDataStream(int sid) {
  if (!data_channel_transport_) return;
  network_thread()->Invoke<void>(rtc::Location("AddSctpDataStream", "../../pc/peer_connection.cc:6274"),
                                 [this, sid] {
                                   // The transport may have been torn down meanwhile.
                                   if (data_channel_transport_) data_channel_transport_->OpenDataStream(sid);
                                 });
}

// Mirrors AddSctpDataStream, closing the stream instead of opening it.
void PeerConnection::RemoveSctpDataStream(int sid) {
  if (!data_channel_transport_) return;
  network_thread()->Invoke<void>(rtc::Location("RemoveSctpDataStream", "../../pc/peer_connection.cc:6284"),
                                 [this, sid] {
                                   if (data_channel_transport_) data_channel_transport_->CloseDataStream(sid);
                                 });
}

// Ready if either path is ready. The SCTP flag is set by OnReadyToSend and cleared by
// DestroyDataChannel.
bool PeerConnection::CanSendData() const {
  return (rtp_data_channel_ && rtp_data_channel_->ready_to_send_data()) ||
         (data_channel_transport_ && data_channel_transport_ready_to_send_);
}

// Runs on the network thread. The message type is converted before the hop, and the buffer is
// captured by value so the posted task holds its own reference.
void PeerConnection::OnDataReceived(int channel_id, DataMessageType type, const rtc::CopyOnWriteBuffer& buffer) {
  RTC_DCHECK(network_thread()->IsCurrent());
  // A null invoker means TeardownDataChannelTransport_n has run, so the message is dropped.
  if (!data_channel_transport_invoker_) return;  // torn down
  const rtcmedia::DataMessageType channel_type = ToTransportMessageType(type);
  data_channel_transport_invoker_->AsyncInvoke<void>(
      rtc::Location("OnDataReceived", "../../pc/peer_connection.cc:6306"), signaling_thread(),
      [this, channel_id, channel_type, buffer] { OnDataReceived_s(channel_id, channel_type, buffer); });
}

void PeerConnection::OnDataReceived_s(int channel_id, rtcmedia::DataMessageType type,
                                      const rtc::CopyOnWriteBuffer& buffer) {
  RTC_DCHECK(signaling_thread()->IsCurrent());
  // Only control messages that parse as OPEN create a channel. Every other message, including
  // other control messages, goes to the attached channels with its stream id.
  if (type == rtcmedia::DMT_CONTROL && IsOpenMessageBytes(buffer)) {
    HandleOpenMessage_s(channel_id, buffer);
    return;
  }
  rtcmedia::InboundDataParams params;
  params.sid = channel_id;
  params.type = type;
  SignalDataChannelTransportReceivedData_s(params, buffer);
}

// The stream id comes from the transport, not the allocator. InternalCreateDataChannel therefore
// reserves it, and an id already in use makes creation fail here.
void PeerConnection::HandleOpenMessage_s(int stream_id, const rtc::CopyOnWriteBuffer& buffer) {
  std::string label;
  InternalDataChannelInit config;
  // The peer picked the stream id; its parity is the peer's business.
  config.id = stream_id;
  if (!ReadOpenMessage(buffer, &label, &config)) {
    RTC_LOG(LS_WARNING) << "Failed to parse the OPEN message for ssrc " << stream_id;
    return;
  }
  // This channel acknowledges the peer's OPEN rather than sending one of its own.
  config.open_handshake_role = InternalDataChannelInit::kAcker;
  rtc::scoped_refptr<DataChannel> channel = InternalCreateDataChannel(label, &config);
  if (!channel) {
    RTC_LOG(LS_ERROR) << "Failed to create DataChannel from the OPEN message.";
    return;
  }
  // The observer receives a signalling-thread proxy, just as CreateDataChannel's caller does.
  Observer()->OnDataChannel(DataChannelProxy::Create(signaling_thread(), channel.get()));
  NoteUsageEvent(kUsageDataChannel);
}

// Like OnDataReceived, the event is re-posted to the signalling thread and dropped once the
// transport is torn down.
void PeerConnection::OnChannelClosing(int channel_id) {
  RTC_DCHECK(network_thread()->IsCurrent());
  if (!data_channel_transport_invoker_) return;
  data_channel_transport_invoker_->AsyncInvoke<void>(
      rtc::Location("OnChannelClosing", "../../pc/peer_connection.cc:6317"), signaling_thread(),
      [this, channel_id] { SignalDataChannelTransportChannelClosing_s(channel_id); });
}

// Same hop as OnChannelClosing, for the stream's final close.
void PeerConnection::OnChannelClosed(int channel_id) {
  RTC_DCHECK(network_thread()->IsCurrent());
  if (!data_channel_transport_invoker_) return;
  data_channel_transport_invoker_->AsyncInvoke<void>(
      rtc::Location("OnChannelClosed", "../../pc/peer_connection.cc:6326"), signaling_thread(),
      [this, channel_id] { SignalDataChannelTransportChannelClosed_s(channel_id); });
}

// The ready flag is written on the signalling thread, where CanSendData reads it.
void PeerConnection::OnReadyToSend() {
  RTC_DCHECK(network_thread()->IsCurrent());
  if (!data_channel_transport_invoker_) return;
  data_channel_transport_invoker_->AsyncInvoke<void>(
      rtc::Location("OnReadyToSend", "../../pc/peer_connection.cc:6335"), signaling_thread(), [this] {
        data_channel_transport_ready_to_send_ = true;
        SignalDataChannelTransportWritable_s(true);
      });
}

// Requires the transport controller to have a data channel transport for this mid; otherwise
// nothing is changed.
bool PeerConnection::SetupDataChannelTransport_n(const std::string& mid) {
  RTC_DCHECK(network_thread()->IsCurrent());
  DataChannelTransportInterface* transport = transport_controller_->DataChannelTransportForMid(mid);
  if (!transport) {
    RTC_LOG(LS_ERROR) << "Data channel transport is not available for data channels, mid=" << mid;
    return false;
  }
  RTC_LOG(LS_INFO) << "Setting up data channel transport for mid=" << mid;
  data_channel_transport_ = transport;
  data_channel_transport_invoker_ = std::make_unique<rtc::AsyncInvoker>();
  sctp_mid_ = mid;
  // Last: the transport may call the sink at once, which needs the invoker.
  transport->SetSink(this);
  return true;
}

void PeerConnection::TeardownDataChannelTransport_n() {
  RTC_DCHECK(network_thread()->IsCurrent());
  // Safe to call repeatedly: once both the mid and the transport are gone, it returns at once.
  if (!sctp_mid_ && !data_channel_transport_) return;
  RTC_LOG(LS_INFO) << "Tearing down data channel transport for mid=" << sctp_mid_.value_or("");
  sctp_mid_.reset();
  // Events not delivered yet are dropped with the invoker.
  data_channel_transport_invoker_.reset();
  if (data_channel_transport_) {
    data_channel_transport_->SetSink(nullptr);
    data_channel_transport_ = nullptr;
  }
}

// Handles both paths: the RTP channel is destroyed through the channel manager, and SCTP teardown
// blocks on the network thread. The ready flag is cleared afterwards, so CanSendData turns false.
void PeerConnection::DestroyDataChannel() {
  RTC_DCHECK(signaling_thread()->IsCurrent());
  if (rtp_data_channel_) {
    CloseAllDataChannelsAbruptly();
    factory_->channel_manager()->DestroyRtpDataChannel(rtp_data_channel_);
    rtp_data_channel_ = nullptr;
  }
  if (sctp_mid_) {
    // Every channel sees closing and closed while its transport still exists.
    CloseAllDataChannelsAbruptly();
    network_thread()->Invoke<void>(rtc::Location("DestroyDataChannel", "../../pc/peer_connection.cc:7516"),
                                   [this] { TeardownDataChannelTransport_n(); });
    data_channel_transport_ready_to_send_ = false;
  }
}

// Both lists end empty. RTP channels only get OnTransportChannelClosed, while SCTP channels also
// give back their ids.
void PeerConnection::CloseAllDataChannelsAbruptly() {
  // Moved out first: the channels call back into the lists while closing.
  std::map<std::string, rtc::scoped_refptr<DataChannel>> rtp_channels;
  rtp_channels.swap(rtp_data_channels_);
  std::vector<rtc::scoped_refptr<DataChannel>> sctp_channels;
  sctp_channels.swap(sctp_data_channels_);
  for (const auto& entry : rtp_channels) entry.second->OnTransportChannelClosed();
  for (const auto& channel : sctp_channels) {
    // Already out of the list: the closed reaction has nothing to move, so
    // the ids are released here.
    if (channel->id() >= 0) sid_allocator_.Release(channel->id());
    channel->OnTransportChannelClosed();
  }
}

// Channels whose label is missing from `active_channels` are told to stop sending on a local
// update, or asked to close on a remote one. For example, with active {"a"} and map {a, b}, "b" is
// handled; if it is now closed it is erased and the walk restarts from the beginning, skipping "a"
// again.
void PeerConnection::UpdateClosingRtpDataChannels(const std::vector<std::string>& active_channels,
                                                  bool is_local_update) {
  auto it = rtp_data_channels_.begin();
  while (it != rtp_data_channels_.end()) {
    DataChannel* channel = it->second.get();
    if (std::find(active_channels.begin(), active_channels.end(), channel->label()) != active_channels.end()) {
      ++it;
      continue;
    }
    if (is_local_update) {
      channel->SetRtpSendSsrc(0);
    } else {
      channel->RemotePeerRequestClose();
    }
    if (channel->state() == DataChannelInterface::kClosed) {
      rtp_data_channels_.erase(it);
      // Restarting from the beginning replaces the iterator that the erase invalidated.
      it = rtp_data_channels_.begin();
    } else {
      ++it;
    }
  }
}

// Needs both descriptions, a data channel transport and an SCTP mid. When the transport controller
// has no DTLS role yet, the role falls back to `is_caller_`: a caller becomes SSL_SERVER and a
// callee SSL_CLIENT.
bool PeerConnection::GetSctpSslRole(rtc::SSLRole* role) {
  if (!local_description() || !remote_description()) {
    RTC_LOG(LS_INFO) << "Local and Remote descriptions must be applied to get the SSL Role of the SCTP transport.";
    return false;
  }
  if (!data_channel_transport_) {
    RTC_LOG(LS_VERBOSE) << "Non-rejected SCTP m= section is needed to get the SSL Role of the SCTP transport.";
    return false;
  }
  if (!sctp_mid_) return false;
  absl::optional<rtc::SSLRole> dtls_role = transport_controller_->GetDtlsRole(*sctp_mid_);
  if (!dtls_role && is_caller_) dtls_role = *is_caller_ ? rtc::SSL_SERVER : rtc::SSL_CLIENT;
  if (!dtls_role) return false;
  *role = *dtls_role;
  return true;
}

// Gives ids only to channels still at -1, such as those created before the role was known. A
// channel that cannot get one is closed.
void PeerConnection::AllocateSctpSids(rtc::SSLRole role) {
  std::vector<rtc::scoped_refptr<DataChannel>> channels_to_close;
  for (const auto& channel : sctp_data_channels_) {
    if (channel->id() >= 0) continue;
    int sid;
    if (!sid_allocator_.Allocate(role, &sid)) {
      RTC_LOG(LS_ERROR) << "Failed to allocate SCTP sid, closing channel.";
      channels_to_close.push_back(channel);
      continue;
    }
    channel->AssignStreamId(sid);
  }
  // Closed after the walk: closing takes a channel out of the list.
  for (const auto& channel : channels_to_close) channel->OnTransportChannelClosed();
}

rtcmedia::RtpDataChannel* PeerConnection::rtp_data_channel() const { return rtp_data_channel_; }

// Returns the vector by value, so the caller's list does not change as channels close.
std::vector<rtc::scoped_refptr<DataChannel>> PeerConnection::sctp_channel_list() const {
  return sctp_data_channels_;
}

// Empty when no SCTP data channel transport is set up.
absl::optional<std::string> PeerConnection::sctp_content_mid() const { return sctp_mid_; }

}  // namespace vrtc
