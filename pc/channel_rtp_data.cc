// The RTP-data kind of the channel: applies RTP-data descriptions, refuses
// SCTP ones, and relays data traffic between the worker and the signalling
// thread.
#include <memory>
#include <string>
#include <vector>

#include "pc/channel.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/trace_event.h"

namespace rtcmedia {

namespace {

// Writes only when the caller supplied somewhere to put the text; every caller in this file may
// pass a null error_desc.
void SetDataError(const std::string& text, std::string* error_desc) {
  if (error_desc != nullptr) *error_desc = text;
}

// Exact, case-sensitive comparison against three names; any other protocol string counts as RTP.
bool IsSctpProtocolName(const std::string& protocol) {
  return protocol == "SCTP" || protocol == "SRTP/SCTP" || protocol == "DTLS/SCTP";
}

}  // namespace

// Carries one received packet from the media channel's callback to the signalling thread. The
// bytes are copied into the buffer at construction, so the message does not point into the
// caller's memory.
struct RtpDataChannel::DataReceivedMessageData : public rtc::MessageData {
  DataReceivedMessageData(const ReceiveDataParams& params, const char* data, size_t len)
      : params(params), payload(data, len) {}
  const ReceiveDataParams params;
  const rtc::CopyOnWriteBuffer payload;
};

RtpDataChannel::RtpDataChannel(rtc::Thread* worker_thread, rtc::Thread* network_thread,
                               rtc::Thread* signaling_thread,
                               std::unique_ptr<DataMediaChannel> media_channel,
                               const std::string& content_name, bool srtp_required,
                               const vrtc::CryptoOptions& crypto_options,
                               rtc::UniqueRandomIdGenerator* ssrc_generator)
    : BaseChannel(worker_thread, network_thread, signaling_thread, std::move(media_channel),
                  content_name, srtp_required, crypto_options, ssrc_generator) {}

// Stops the channel and detaches it before BaseChannel's destructor runs.
RtpDataChannel::~RtpDataChannel() {
  TRACE_EVENT0("vrtc", "RtpDataChannel::~RtpDataChannel");
  Enable(false);
  Deinit();
}

// Base initialisation comes first, then the media channel's signals are routed here. Both handlers
// only post to the signalling thread.
void RtpDataChannel::Init_w(vrtc::RtpTransportInternal* rtp_transport,
                            const vrtc::MediaTransportConfig& media_transport_config) {
  BaseChannel::Init_w(rtp_transport, media_transport_config);
  media_channel()->SignalDataReceived.connect(this, &RtpDataChannel::OnDataReceived);
  media_channel()->SignalReadyToSend.connect(this, &RtpDataChannel::OnDataChannelReadyToSend);
}

// Blocks the caller until the worker has sent. The lambda captures by reference, which holds only
// because Invoke waits. The result is whatever the media channel returns.
bool RtpDataChannel::SendData(const SendDataParams& params, const rtc::CopyOnWriteBuffer& payload,
                              SendDataResult* result) {
  return worker_thread()->Invoke<bool>(rtc::Location("SendData", "../../pc/channel.cc:1612"), [&] {
    return media_channel()->SendData(params, payload, result);
  });
}

// Rejects only SCTP protocol names; on success error_desc is left untouched.
bool RtpDataChannel::CheckDataChannelType(const MediaContentDescription* content,
                                          std::string* error_desc) const {
  if (IsSctpProtocolName(content->GetProtocol())) {
    SetDataError("Data channel type mismatch. Expected RTP, got SCTP.", error_desc);
    return false;
  }
  return true;
}

// Fails on null content, SCTP descriptions, non-RTP-data content, a rejected receive
// configuration, demux registration or stream application. Receive parameters start from the last
// accepted set, so codecs and extensions the description leaves out keep their earlier values.
bool RtpDataChannel::SetLocalContent_w(const MediaContentDescription* content, vrtc::SdpType type,
                                       std::string* error_desc) {
  TRACE_EVENT0("vrtc", "RtpDataChannel::SetLocalContent_w");
  RTC_LOG(LS_INFO) << "Setting local data description";
  if (content == nullptr) {
    SetDataError("Can't find data content in local description.", error_desc);
    return false;
  }
  // An SCTP description has no RTP-data form; the type check names it.
  if (!CheckDataChannelType(content, error_desc)) return false;
  const RtpDataContentDescription* data = content->AsRtpData();
  if (data == nullptr) {
    SetDataError("Can't find data content in local description.", error_desc);
    return false;
  }
  const std::vector<vrtc::RtpExtension> extensions =
      FilterHeaderExtensionsForTransport(data->GetHeaderExtensions());
  DataRecvParameters recv_params = last_recv_params_;
  if (data->HasCodecs()) recv_params.codecs = data->GetCodecs();
  if (data->HeaderExtensionsSet()) recv_params.extensions = extensions;
  recv_params.rtcp.reduced_size = data->GetRtcpReducedSize();
  recv_params.rtcp.remote_estimate = data->GetRemoteEstimate();
  if (!media_channel()->SetRecvParameters(recv_params)) {
    SetDataError("Failed to set local data description recv parameters.", error_desc);
    return false;
  }
  // Every codec's payload type is routed to this channel before the demuxer sink is registered, so
  // packets of those types reach it.
  for (const RtpDataCodec& codec : data->GetCodecs()) AddDemuxPayloadType(codec.id);
  if (!RegisterRtpDemuxerSink()) {
    RTC_LOG(LS_ERROR) << "Failed to set up data demuxing.";
    return false;
  }
  // Saved only after the media channel and demuxer accepted them; a later stream failure still
  // returns false with these parameters kept.
  last_recv_params_ = recv_params;
  if (!ApplyLocalStreams_w(data->GetStreams(), type, error_desc)) {
    SetDataError("Failed to set local data description streams.", error_desc);
    return false;
  }
  set_local_direction(data->GetDirection());
  ApplyMediaSendRecvState_w();
  return true;
}

// Unlike the local side, a missing RTP-data form is accepted and ignored, and a description with
// no codecs changes nothing. The type check runs only after both of those early returns. The
// trailing flag is unused.
bool RtpDataChannel::SetRemoteContent_w(const MediaContentDescription* content,
                                        vrtc::SdpType type, std::string* error_desc, bool) {
  TRACE_EVENT0("vrtc", "RtpDataChannel::SetRemoteContent_w");
  RTC_LOG(LS_INFO) << "Setting remote data description";
  if (content == nullptr) {
    SetDataError("Can't find data content in remote description.", error_desc);
    return false;
  }
  const RtpDataContentDescription* data = content->AsRtpData();
  if (data == nullptr) {
    RTC_LOG(LS_INFO) << "Accepting and ignoring non-RTP content description";
    return true;
  }
  if (!data->HasCodecs()) return true;
  if (!CheckDataChannelType(data, error_desc)) return false;
  RTC_LOG(LS_INFO) << "Setting remote data description";
  // Codecs are replaced outright, and bandwidth and mixed extmap are set only on the send side.
  // Extensions keep their old values unless the description sets them.
  DataSendParameters send_params = last_send_params_;
  send_params.codecs = data->GetCodecs();
  if (data->HeaderExtensionsSet()) {
    send_params.extensions = FilterHeaderExtensionsForTransport(data->GetHeaderExtensions());
  }
  send_params.rtcp.reduced_size = data->GetRtcpReducedSize();
  send_params.rtcp.remote_estimate = data->GetRemoteEstimate();
  send_params.max_bandwidth_bps = data->GetBandwidth();
  send_params.extmap_allow_mixed = data->ExtmapAllowMixed();
  if (!media_channel()->SetSendParameters(send_params)) {
    SetDataError("Failed to set remote data description send parameters.", error_desc);
    return false;
  }
  // As on the local side, stored before the streams are applied.
  last_send_params_ = send_params;
  if (!UpdateRemoteStreams_w(data->GetStreams(), type, error_desc)) {
    SetDataError("Failed to set remote data description streams.", error_desc);
    return false;
  }
  set_remote_direction(data->GetDirection());
  ApplyMediaSendRecvState_w();
  return true;
}

// Failures of SetReceive or SetSend are only logged. Readiness is reported with the computed send
// state, not with whether SetSend succeeded. It always goes out as a post, so listeners on the
// signalling thread hear it later.
void RtpDataChannel::ApplyMediaSendRecvState_w() {
  const bool recv = CanReceiveMedia_w();
  if (!media_channel()->SetReceive(recv)) {
    RTC_LOG(LS_ERROR) << "Failed to SetReceive on data channel";
  }
  const bool send = IsReadyToSendMedia_w();
  if (!media_channel()->SetSend(send)) {
    RTC_LOG(LS_ERROR) << "Failed to SetSend on data channel";
  }
  OnDataChannelReadyToSend(send);
  RTC_LOG(LS_INFO) << "Changing data state, recv=" << recv << " send=" << send;
}

// Posts with this channel as handler, so OnMessage on the signalling thread receives it; the
// message owns the copied packet.
void RtpDataChannel::OnDataReceived(const ReceiveDataParams& params, const char* data,
                                    size_t len) {
  signaling_thread()->Post(rtc::Location("OnDataReceived", "../../pc/channel.cc:1790"), this,
                           MSG_DATARECEIVED, new DataReceivedMessageData(params, data, len));
}

void RtpDataChannel::OnDataChannelReadyToSend(bool writable) {
  signaling_thread()->Post(rtc::Location("OnDataChannelReadyToSend", "../../pc/channel.cc:1797"),
                           this, MSG_READYTOSENDDATA, new rtc::TypedMessageData<bool>(writable));
}

// Runs on the signalling thread. Each case takes pdata into a unique_ptr and clears the message's
// pointer, so the payload is freed when the case returns. ready_to_send_data_ is set before the
// signal fires, so listeners that read it see the new value. Other ids fall through to
// BaseChannel.
void RtpDataChannel::OnMessage(rtc::Message* msg) {
  switch (msg->message_id) {
    case MSG_READYTOSENDDATA: {
      std::unique_ptr<rtc::TypedMessageData<bool>> data(
          static_cast<rtc::TypedMessageData<bool>*>(msg->pdata));
      msg->pdata = nullptr;
      ready_to_send_data_ = data->data();
      SignalReadyToSendData(ready_to_send_data_);
      return;
    }
    case MSG_DATARECEIVED: {
      std::unique_ptr<DataReceivedMessageData> data(
          static_cast<DataReceivedMessageData*>(msg->pdata));
      msg->pdata = nullptr;
      SignalDataReceived(data->params, data->payload);
      return;
    }
    default:
      BaseChannel::OnMessage(msg);
  }
}

}  // namespace rtcmedia
