// The video channel's streams: adding and removing send and receive
// streams, default streams for unsignalled SSRCs, received and sent packets,
// network events, and the operations on one stream named by its SSRC.
#include <algorithm>

#include <sstream>
#include <utility>

#include "absl/strings/numbers.h"
#include "api/rtp_receiver_interface.h"
#include "api/crypto/frame_encryptor_interface.h"
#include "api/frame_transformer_interface.h"
#include "api/rtp_sender_interface.h"
#include "media/engine/vrtc_video_engine.h"
#include "media/engine/vrtc_video_media_channel.h"
#include "media/base/first_frame_callback.h"
#include "rtc_base/logging.h"
#include "rtc_base/trace_event.h"
#include "system_wrappers/include/field_trial.h"

namespace rtcmedia {
namespace {

// An RTP fixed header is 12 bytes, and ReadSsrc reads bytes 8 to 11, so shorter packets must be
// dropped before it is called.
constexpr size_t kMinRtpPacketSize = 12;

// Reads the SSRC as a big-endian 32-bit value from header bytes 8 to 11; for example, bytes 00 00
// 03 E8 give 1000. The caller must first check that the packet is at least kMinRtpPacketSize long,
// because there is no bounds check here.
uint32_t ReadSsrc(const rtc::CopyOnWriteBuffer& packet) {
  const uint8_t* data = packet.cdata();
  return (static_cast<uint32_t>(data[8]) << 24) | (static_cast<uint32_t>(data[9]) << 16) |
         (static_cast<uint32_t>(data[10]) << 8) | static_cast<uint32_t>(data[11]);
}

}  // namespace

// ---------------------------------------------------------------------------
// Default streams.

UnsignalledSsrcHandler::Action DefaultUnsignalledSsrcHandler::HandleUnsignalledSsrc(
    VrtcVideoChannel* channel, uint32_t ssrc) {
  // Only one default stream is kept: the previous one is removed by its first SSRC, which is its
  // key in receive_streams_, before the new one is built. A peer that sends every packet under a
  // new SSRC therefore causes one teardown and one construction per packet.
  if (VrtcVideoReceiveStream* old = channel->default_stream()) {
    RTC_LOG(LS_INFO) << "Destroying old default receive stream for SSRC=" << ssrc << ".";
    channel->RemoveRecvStream(old->stream_params().first_ssrc());
  }
  // The template is stored only when it has no SSRCs, or it is reset to empty, so after the
  // push_back the new stream's params list just this SSRC.
  StreamParams sp = channel->unsignaled_stream_params_;
  sp.ssrcs.push_back(ssrc);
  RTC_LOG(LS_INFO) << "Creating default receive stream for SSRC=" << ssrc << ".";
  // A failure here is only logged. The handler still returns kDeliverPacket, so OnPacketReceived
  // re-delivers and logs a second warning when the call still does not know the SSRC.
  if (!channel->AddRecvStream(sp, /*default_stream=*/true)) {
    RTC_LOG(LS_WARNING) << "Could not create default receive stream.";
  }
  // Handed to the new stream itself rather than through the SSRC-keyed
  // operations: a peer may send SSRC 0, which those read as "the default".
  if (VrtcVideoReceiveStream* stream = channel->FindReceiveStream(ssrc)) {
    // The delay stored for SSRC 0 reaches the new stream only when a call stream exists; an unset
    // delay is applied as 0.
    if (stream->call_stream() != nullptr) {
      stream->call_stream()->SetBaseMinimumPlayoutDelayMs(
          channel->GetBaseMinimumPlayoutDelayMs(0).value_or(0));
    }
    // The sink is the one last given for SSRC 0, so frames of whichever SSRC becomes the default
    // reach the same sink.
    stream->SetSink(default_sink_);
  }
  return kDeliverPacket;
}

// Stores the sink for default streams created later and also applies it to the current default
// stream, if one exists.
void DefaultUnsignalledSsrcHandler::SetDefaultSink(
    VrtcVideoChannel* channel, rtc::VideoSinkInterface<vrtc::VideoFrame>* sink) {
  default_sink_ = sink;
  if (VrtcVideoReceiveStream* stream = channel->default_stream()) stream->SetSink(sink);
}

// A linear scan that returns the first stream marked as default. HandleUnsignalledSsrc removes any
// existing default before it creates a new one.
VrtcVideoReceiveStream* VrtcVideoChannel::default_stream() const {
  for (const auto& [ssrc, stream] : receive_streams_) {
    if (stream->default_stream()) return stream.get();
  }
  return nullptr;
}

// Send streams are keyed by their first SSRC, so looking up an RTX or secondary SSRC returns null.
VrtcVideoSendStream* VrtcVideoChannel::send_stream(uint32_t ssrc) const {
  auto it = send_streams_.find(ssrc);
  return it == send_streams_.end() ? nullptr : it->second.get();
}

VrtcVideoReceiveStream* VrtcVideoChannel::receive_stream(uint32_t ssrc) const {
  return FindReceiveStream(ssrc);
}

// Receive streams are keyed by their first SSRC only. receive_ssrcs_ holds every SSRC of every
// stream, but this lookup does not use it.
VrtcVideoReceiveStream* VrtcVideoChannel::FindReceiveStream(uint32_t ssrc) const {
  auto it = receive_streams_.find(ssrc);
  return it == receive_streams_.end() ? nullptr : it->second.get();
}

// ---------------------------------------------------------------------------
// Adding and removing streams.

bool VrtcVideoChannel::ValidateStreamParams(const StreamParams& sp) const {
  // An empty list is rejected here. AddRecvStream handles empty params as a template before it
  // calls this check.
  if (sp.ssrcs.empty()) {
    RTC_LOG(LS_ERROR) << "No SSRCs in stream parameters: " << sp.ToString();
    return false;
  }
  std::vector<uint32_t> primary_ssrcs;
  sp.GetPrimarySsrcs(&primary_ssrcs);
  std::vector<uint32_t> rtx_ssrcs;
  // Collects the FID (RTX) partner of each primary SSRC. Each partner must also appear in
  // sp.ssrcs, and either no primary has RTX or every primary has one. For example, primaries {1,3}
  // with only 1→2 grouped give one RTX SSRC against two primaries and are rejected.
  sp.GetFidSsrcs(primary_ssrcs, &rtx_ssrcs);
  for (uint32_t rtx_ssrc : rtx_ssrcs) {
    if (!sp.has_ssrc(rtx_ssrc)) {
      RTC_LOG(LS_ERROR) << "RTX SSRC '" << rtx_ssrc
                        << "' missing from StreamParams ssrcs: " << sp.ToString();
      return false;
    }
  }
  if (!rtx_ssrcs.empty() && primary_ssrcs.size() != rtx_ssrcs.size()) {
    RTC_LOG(LS_ERROR) << "RTX SSRCs exist, but don't cover all SSRCs (unsupported): "
                      << sp.ToString();
    return false;
  }
  return true;
}

bool VrtcVideoChannel::AddSendStream(const StreamParams& sp) {
  RTC_LOG(LS_INFO) << "AddSendStream: " << sp.ToString();
  if (!ValidateStreamParams(sp)) return false;
  // Every SSRC of the new stream, including RTX ones, is checked against every SSRC already sent,
  // so a partial overlap also fails.
  for (uint32_t ssrc : sp.ssrcs) {
    if (send_ssrcs_.count(ssrc) != 0) {
      RTC_LOG(LS_ERROR) << "Send stream with SSRC '" << ssrc << "' already exists.";
      return false;
    }
  }
  if (!call_->VideoStreamsAvailable()) {
    RTC_LOG(LS_ERROR) << "AddSendStream: the call cannot create video send streams.";
    return false;
  }
  // Every SSRC is claimed before the stream is built. RemoveSendStream releases them through the
  // stream's ssrcs().
  send_ssrcs_.insert(sp.ssrcs.begin(), sp.ssrcs.end());

  vrtc::VideoSendStream::Config config(this, media_transport_config().media_transport);
  for (const RidDescription& rid : sp.rids) config.rtp.rids.push_back(rid.rid);
  config.suspend_below_min_bitrate = video_config_.suspend_below_min_bitrate;
  config.encoder_settings.experiment_cpu_load_estimator =
      video_config_.experiment_cpu_load_estimator;
  config.encoder_settings.encoder_factory = encoder_factory_;
  config.encoder_settings.bitrate_allocator_factory = bitrate_allocator_factory_;
  config.crypto_options = crypto_options_;
  config.rtp.extmap_allow_mixed = ExtmapAllowMixed();
  config.rtcp_report_interval_ms = video_config_.rtcp_report_interval_ms;
  if (media_transport_config().rtp_max_packet_size) {
    config.rtp.max_packet_size = *media_transport_config().rtp_max_packet_size;
  }
  // Only primary SSRCs are recorded with the owner for the first-frame callback.
  if (support_first_frame_callback_) {
    if (MediaChannelOwner* owner = GetBaseChannel()) {
      std::vector<uint32_t> primary_ssrcs;
      sp.GetPrimarySsrcs(&primary_ssrcs);
      owner->RecordSendStreamForFirstFrame(primary_ssrcs, true);
    }
  }
  RTC_LOG(LS_INFO) << "[RSFEC] config:" << config.ToString();

  const uint32_t first_ssrc = sp.first_ssrc();
  // The stream is keyed by the first SSRC, which is also the key that RemoveSendStream and the
  // other send-stream operations expect.
  send_streams_[first_ssrc] = std::make_unique<VrtcVideoSendStream>(
      call_->streams(), sp, std::move(config), default_send_options_,
      video_config_.enable_cpu_adaptation, bitrate_config_.max_bitrate_bps, send_codec_,
      send_rtp_extensions_, send_params_, global_config_);

  // The first send stream lends its SSRC to receiver reports, and every existing receive stream is
  // updated to use it. Later send streams leave that SSRC unchanged.
  if (receiver_reports_ssrc_ == kDefaultReceiverReportsSsrc) {
    receiver_reports_ssrc_ = first_ssrc;
    RTC_LOG(LS_INFO)
        << "SetLocalSsrc on all the receive streams because we added a send stream.";
    SetLocalSsrcOnReceiveStreams(receiver_reports_ssrc_);
  }
  // A stream added while the channel is already sending is started at once instead of waiting for
  // the next SetSend call.
  if (sending_) send_streams_[first_ssrc]->SetSend(true);
  return true;
}

bool VrtcVideoChannel::RemoveSendStream(uint32_t ssrc) {
  RTC_LOG(LS_INFO) << "RemoveSendStream: " << ssrc;
  auto it = send_streams_.find(ssrc);
  if (it == send_streams_.end()) return false;
  // The stream is moved out so that the maps and the receiver-report SSRC are updated before it is
  // destroyed at the end of the method.
  std::unique_ptr<VrtcVideoSendStream> removed = std::move(it->second);
  for (uint32_t old_ssrc : removed->ssrcs()) send_ssrcs_.erase(old_ssrc);
  send_streams_.erase(it);
  if (support_first_frame_callback_) {
    if (MediaChannelOwner* owner = GetBaseChannel()) owner->RecordSendStreamForFirstFrame({}, false);
  }
  // If the removed stream supplied the receiver-report SSRC, the first remaining send stream takes
  // over. With none left, the SSRC falls back to kDefaultReceiverReportsSsrc, and all receive
  // streams are told of the change.
  if (ssrc == receiver_reports_ssrc_) {
    receiver_reports_ssrc_ =
        send_streams_.empty() ? kDefaultReceiverReportsSsrc : send_streams_.begin()->first;
    RTC_LOG(LS_INFO) << "SetLocalSsrc on all the receive streams because the previous local "
                        "SSRC was removed.";
    SetLocalSsrcOnReceiveStreams(receiver_reports_ssrc_);
  }
  removed.reset();
  return true;
}

void VrtcVideoChannel::SetLocalSsrcOnReceiveStreams(uint32_t ssrc) {
  for (auto& [remote_ssrc, stream] : receive_streams_) stream->SetLocalSsrc(ssrc);
}

bool VrtcVideoChannel::AddRecvStream(const StreamParams& sp) {
  return AddRecvStream(sp, /*default_stream=*/false);
}

// Handles two cases. Params without SSRCs only replace the template for default streams. Params
// with SSRCs become a receive stream keyed by the first SSRC, with all of its SSRCs recorded in
// receive_ssrcs_.
bool VrtcVideoChannel::AddRecvStream(const StreamParams& sp, bool default_stream) {
  RTC_LOG(LS_INFO) << "AddRecvStream" << (default_stream ? " (default stream)" : "") << ": "
                   << sp.ToString();
  if (!sp.has_ssrcs()) {
    // A template for streams made from packets of unsignalled SSRCs.
    unsignaled_stream_params_ = sp;
    return true;
  }
  if (!ValidateStreamParams(sp)) return false;

  const uint32_t ssrc = sp.first_ssrc();
  auto existing = receive_streams_.find(ssrc);
  if (existing != receive_streams_.end()) {
    // A duplicate is refused unless a signalled stream arrives for an SSRC that currently has a
    // default stream. The default stream is destroyed before the remaining SSRC checks run.
    if (default_stream || !existing->second->default_stream()) {
      RTC_LOG(LS_ERROR) << "Receive stream for SSRC '" << ssrc << "' already exists.";
      return false;
    }
    // A signalled stream takes over from the default one made for its SSRC.
    for (uint32_t old_ssrc : existing->second->stream_params().ssrcs) {
      receive_ssrcs_.erase(old_ssrc);
    }
    receive_streams_.erase(existing);
  }
  // The check covers every SSRC, so the RTX SSRC of the new params must not belong to any other
  // stream either.
  for (uint32_t used : sp.ssrcs) {
    if (receive_ssrcs_.count(used) != 0) {
      RTC_LOG(LS_ERROR) << "Receive stream with SSRC '" << used << "' already exists.";
      return false;
    }
  }
  if (!call_->VideoStreamsAvailable()) {
    RTC_LOG(LS_ERROR) << "AddRecvStream: the call cannot create video receive streams.";
    return false;
  }
  receive_ssrcs_.insert(sp.ssrcs.begin(), sp.ssrcs.end());

  vrtc::VideoReceiveStream::Config config(this, media_transport_config());
  vrtc::FlexfecReceiveStream::Config flexfec_config(this);
  vrtc::FlexfecReceiveStream::Config rsfec_config(this);
  vrtc::FlexfecReceiveStream::Config rqfec_config(this);
  // Fills the main, FlexFEC, RS-FEC and RQ-FEC configs from the params and the channel state, so
  // all four see the same local SSRC and RTCP mode.
  ConfigureReceiverRtp(&config, &flexfec_config, &rsfec_config, &rqfec_config, sp);

  // The holders need at least one codec; a channel whose engine offers none
  // has nothing to decode either.
  std::vector<CodecSettings> recv_codecs = recv_codecs_;
  // A default-constructed codec entry is added when the channel has no receive codecs, so the
  // stream always gets a non-empty list.
  if (recv_codecs.empty()) recv_codecs.emplace_back();
  // The stream is given a callback that runs BackfillBufferedPackets for its params, so packets
  // buffered under its SSRCs can be re-delivered to the call.
  receive_streams_[ssrc] = std::make_unique<VrtcVideoReceiveStream>(
      call_->streams(), sp, std::move(config), decoder_factory_, default_stream, recv_codecs,
      flexfec_config, rsfec_config, rqfec_config,
      [this](const StreamParams& params) { BackfillBufferedPackets(params); });
  return true;
}

void VrtcVideoChannel::ConfigureReceiverRtp(vrtc::VideoReceiveStream::Config* config,
                                            vrtc::FlexfecReceiveStream::Config* flexfec_config,
                                            vrtc::FlexfecReceiveStream::Config* rsfec_config,
                                            vrtc::FlexfecReceiveStream::Config* rqfec_config,
                                            const StreamParams& sp) const {
  const uint32_t ssrc = sp.first_ssrc();
  config->rtp.remote_ssrc = ssrc;
  config->rtp.local_ssrc = receiver_reports_ssrc_;
  // Our own RTCP must not carry the remote's SSRC.
  if (config->rtp.local_ssrc == config->rtp.remote_ssrc) {
    // The local SSRC moves away from the remote one: with both equal to 1 it becomes 2, and any
    // other collision, for example both equal to 5, gives 1.
    config->rtp.local_ssrc = config->rtp.remote_ssrc == 1 ? 2 : 1;
  }
  config->rtp.rtcp_mode =
      send_params_.rtcp.reduced_size ? vrtc::RtcpMode::kReducedSize : vrtc::RtcpMode::kCompound;
  // Transport-wide congestion control is enabled for receiving only when a send codec is set and
  // that codec carries transport-cc feedback.
  config->rtp.transport_cc = send_codec_ && HasTransportCc(send_codec_->codec);
  // rtx_ssrc is written only when the params hold an FID group for this SSRC.
  sp.GetFidSsrc(ssrc, &config->rtp.rtx_ssrc);
  config->rtp.extensions = recv_rtp_extensions_;
  config->crypto_options = crypto_options_;
  config->is_need_sync = sp.is_need_sync;
  config->enable_prerenderer_smoothing = video_config_.enable_prerenderer_smoothing;
  // The first stream id becomes the sync group, which links this stream with other streams of the
  // same id.
  if (!sp.stream_ids.empty()) config->sync_group = sp.stream_ids[0];

  struct FecKind {
    vrtc::FlexfecReceiveStream::Config* config;
    int payload_type;
    const char* trial;
    const char* semantics;
  };
  for (const FecKind& kind :
       {FecKind{flexfec_config, recv_flexfec_payload_type_, "VRTC-FlexFEC-03-Advertised",
                kFecFrSsrcGroupSemantics},
        FecKind{rsfec_config, recv_rsfec_payload_type_, "VRTC-RSFec", kFecRsSsrcGroupSemantics},
        FecKind{rqfec_config, recv_rqfec_payload_type_, "VRTC-RQFec",
                kFecRqSsrcGroupSemantics}}) {
    // The payload type is set for each FEC kind even when that kind is skipped. The remaining
    // fields are set only when its field trial is on and the params group a FEC SSRC with this
    // SSRC under its semantics.
    kind.config->payload_type = kind.payload_type;
    uint32_t fec_ssrc = 0;
    if (!vrtc::IsFieldTrialEnabled(kind.trial) ||
        !sp.GetSecondarySsrc(kind.semantics, ssrc, &fec_ssrc)) {
      continue;
    }
    // Each FEC receiver protects only the first SSRC and takes its local SSRC, RTCP mode,
    // transport-cc flag and header extensions from the main config.
    kind.config->remote_ssrc = fec_ssrc;
    kind.config->protected_media_ssrcs = {ssrc};
    kind.config->local_ssrc = config->rtp.local_ssrc;
    kind.config->rtcp_mode = config->rtp.rtcp_mode;
    kind.config->transport_cc = config->rtp.transport_cc;
    kind.config->rtp_header_extensions = config->rtp.extensions;
  }
}

bool VrtcVideoChannel::RemoveRecvStream(uint32_t ssrc) {
  RTC_LOG(LS_INFO) << "RemoveRecvStream: " << ssrc;
  auto it = receive_streams_.find(ssrc);
  if (it == receive_streams_.end()) {
    RTC_LOG(LS_ERROR) << "Stream not found for ssrc: " << ssrc;
    return false;
  }
  // Only the first SSRC finds the stream, but all of its SSRCs, RTX included, are released so that
  // they can be signalled again.
  for (uint32_t old_ssrc : it->second->stream_params().ssrcs) receive_ssrcs_.erase(old_ssrc);
  receive_streams_.erase(it);
  return true;
}

void VrtcVideoChannel::ResetUnsignaledRecvStream() {
  RTC_LOG(LS_INFO) << "ResetUnsignaledRecvStream.";
  // The next default stream will carry only its own SSRC and no other fields from an earlier
  // template.
  unsignaled_stream_params_ = StreamParams();
}

// ---------------------------------------------------------------------------
// Received packets.

bool VrtcVideoChannel::IsRtxOrFecPayloadType(int payload_type) const {
  // True when the payload type belongs to any receive codec's RTX, RED-RTX or ULPFEC entry, or to
  // the channel's FlexFEC, RS-FEC or RQ-FEC types.
  for (const CodecSettings& codec : recv_codecs_) {
    if (payload_type == codec.rtx_payload_type || payload_type == codec.ulpfec.red_rtx_payload_type ||
        payload_type == codec.ulpfec.ulpfec_payload_type) {
      return true;
    }
  }
  return payload_type == recv_flexfec_payload_type_ || payload_type == recv_rsfec_payload_type_ ||
         payload_type == recv_rqfec_payload_type_;
}

void VrtcVideoChannel::OnPacketReceived(rtc::CopyOnWriteBuffer packet, int64_t packet_time_us) {
  // The call is tried first. Only a kUnknownSsrc answer goes on to the unsignalled paths; kOk and
  // kPacketError end here.
  const VideoChannelCall::DeliveryStatus status = call_->DeliverPacket(packet, packet_time_us);
  if (status != VideoChannelCall::DeliveryStatus::kUnknownSsrc) return;
  if (packet.size() < kMinRtpPacketSize) return;
  const uint32_t ssrc = ReadSsrc(packet);

  // When the packet buffer exists, unknown packets are stored there and never create a default
  // stream.
  if (unknown_ssrc_packet_buffer_) {
    unknown_ssrc_packet_buffer_->AddPacket(ssrc, packet_time_us, packet);
    return;
  }
  if (discard_unknown_ssrc_packets_) return;

  // Retransmissions and repair packets cannot start a stream: their SSRC
  // belongs to a stream that must be signalled or seen by its media first.
  const int payload_type = packet.cdata()[1] & 0x7f;
  if (IsRtxOrFecPayloadType(payload_type)) return;

  if (unsignalled_ssrc_handler_->HandleUnsignalledSsrc(this, ssrc) !=
      UnsignalledSsrcHandler::kDeliverPacket) {
    return;
  }
  // The second delivery relies on the handler having made a stream for the SSRC. Any result other
  // than kOk is only logged.
  if (call_->DeliverPacket(packet, packet_time_us) != VideoChannelCall::DeliveryStatus::kOk) {
    RTC_LOG(LS_WARNING) << "Failed to deliver RTP packet on re-delivery.";
  }
}

void VrtcVideoChannel::BackfillBufferedPackets(const StreamParams& sp) {
  // Runs only while the buffer exists and its field trial is enabled. Each packet buffered under
  // any of the stream's SSRCs is re-delivered, and every delivery result is counted.
  if (!unknown_ssrc_packet_buffer_ ||
      !vrtc::IsFieldTrialEnabled("VRTC-Video-BufferPacketsWithUnknownSsrc")) {
    return;
  }
  int ok = 0;
  int unknown = 0;
  int error = 0;
  unknown_ssrc_packet_buffer_->BackfillPackets(
      sp.ssrcs, [&](uint32_t, int64_t packet_time_us, const rtc::CopyOnWriteBuffer& packet) {
        switch (call_->DeliverPacket(packet, packet_time_us)) {
          case VideoChannelCall::DeliveryStatus::kOk:
            ++ok;
            break;
          case VideoChannelCall::DeliveryStatus::kUnknownSsrc:
            ++unknown;
            break;
          case VideoChannelCall::DeliveryStatus::kPacketError:
            ++error;
            break;
        }
      });
  std::ostringstream out;
  out << "Backfilled " << (ok + unknown + error) << " packets for ssrcs: [ ";
  for (uint32_t ssrc : sp.ssrcs) out << ssrc << " ";
  out << "] ok: " << ok << " error: " << error << " unknown: " << unknown;
  // Any packet that is not accepted raises the log level. For example, 5 backfilled packets with 4
  // ok and 1 unknown are logged as an error.
  if (error > 0 || unknown > 0) {
    RTC_LOG(LS_ERROR) << out.str();
  } else {
    RTC_LOG(LS_INFO) << out.str();
  }
}

// ---------------------------------------------------------------------------
// Network.

int VrtcVideoChannel::ReceiveBufferSizeFromTrial(const std::string& text) {
  // An empty trial value gives the default. Text with any non-digit, such as "-5" or "12abc", one
  // that does not fit an int, or "0" is also replaced by the default. "262144" gives 262144.
  if (text.empty()) return kDefaultReceiveBufferBytes;
  int value = 0;
  if (text.find_first_not_of("0123456789") != std::string::npos ||
      !absl::SimpleAtoi(text, &value) || value <= 0) {
    RTC_LOG(LS_WARNING) << "Invalid receive buffer size: " << text;
    return kDefaultReceiveBufferBytes;
  }
  return value;
}

void VrtcVideoChannel::OnReadyToSend(bool ready) {
  RTC_LOG(LS_SENSITIVE) << "OnReadyToSend: " << (ready ? "Ready." : "Not ready.");
  call_->SignalNetworkState(ready);
}

void VrtcVideoChannel::OnNetworkRouteChanged(const std::string& transport_name,
                                             const rtc::NetworkRoute& network_route) {
  // The route change goes to the call first, then the per-packet overhead of the new route.
  call_->OnNetworkRouteChanged(transport_name, network_route);
  call_->OnTransportOverheadChanged(network_route.packet_overhead);
}

void VrtcVideoChannel::SetInterface(NetworkInterface* iface,
                                    const vrtc::MediaTransportConfig& media_transport_config) {
  // The buffer options are set after the base class has taken the new interface. The receive
  // buffer size comes from the trial, and the send buffer size is fixed.
  MediaChannel::SetInterface(iface, media_transport_config);
  SetOption(NetworkInterface::ST_RTP, rtc::Socket::OPT_RCVBUF,
            ReceiveBufferSizeFromTrial(vrtc::FindFieldTrial("VRTC-IncreasedReceivebuffers")));
  SetOption(NetworkInterface::ST_RTP, rtc::Socket::OPT_SNDBUF, kSendBufferBytes);
}

bool VrtcVideoChannel::SendRtp(const uint8_t* data, size_t len,
                               const vrtc::PacketOptions& options) {
  // Room for the SRTP tag and the transport's own additions after the copy,
  // and never less than the packet.
  rtc::CopyOnWriteBuffer packet(data, len, std::max(len, kPacketCopyCapacity));
  rtc::PacketOptions rtc_options(options.packet_kind, /*is_audio=*/false);
  rtc_options.packet_id = options.packet_id;
  rtc_options.info_signaled_after_sent.included_in_feedback = options.included_in_feedback;
  rtc_options.info_signaled_after_sent.included_in_allocation = options.included_in_allocation;
  if (enable_dscp()) rtc_options.dscp = preferred_dscp();
  return MediaChannel::SendPacket(&packet, rtc_options);
}

bool VrtcVideoChannel::SendRtcp(const uint8_t* data, size_t len) {
  rtc::CopyOnWriteBuffer packet(data, len, std::max(len, kPacketCopyCapacity));
  rtc::PacketOptions rtc_options;
  // RTCP carries no packet id for send feedback and is marked as RTCP, unlike SendRtp, which
  // forwards the caller's id and feedback flags.
  rtc_options.packet_id = -1;
  rtc_options.packet_type = rtc::kPacketTypeRtcp;
  if (enable_dscp()) rtc_options.dscp = preferred_dscp();
  return MediaChannel::SendRtcp(&packet, rtc_options);
}

// ---------------------------------------------------------------------------
// Receive-stream operations.

bool VrtcVideoChannel::SetSink(uint32_t ssrc, rtc::VideoSinkInterface<vrtc::VideoFrame>* sink) {
  RTC_LOG(LS_SENSITIVE) << "SetSink: ssrc:" << ssrc << " " << (sink ? "(ptr)" : "nullptr");
  // SSRC 0 means the default stream. The sink is remembered even when no default stream exists, so
  // this path always returns true.
  if (ssrc == 0) {
    default_unsignalled_ssrc_handler_.SetDefaultSink(this, sink);
    return true;
  }
  VrtcVideoReceiveStream* stream = FindReceiveStream(ssrc);
  if (stream == nullptr) return false;
  stream->SetSink(sink);
  return true;
}

bool VrtcVideoChannel::SetBaseMinimumPlayoutDelayMs(uint32_t ssrc, int delay_ms) {
  VrtcVideoReceiveStream* stream = nullptr;
  // For SSRC 0 the delay is stored for default streams created later, and success is returned even
  // when no default stream exists yet.
  if (ssrc == 0) {
    default_recv_base_minimum_delay_ms_ = delay_ms;
    stream = default_stream();
    if (stream == nullptr) return true;
  } else {
    stream = FindReceiveStream(ssrc);
  }
  if (stream == nullptr) {
    RTC_LOG(LS_ERROR) << "No stream found to set base minimum playout delay";
    return false;
  }
  if (stream->call_stream() != nullptr) stream->call_stream()->SetBaseMinimumPlayoutDelayMs(delay_ms);
  return true;
}

absl::optional<int> VrtcVideoChannel::GetBaseMinimumPlayoutDelayMs(uint32_t ssrc) const {
  // Returns the value stored for default streams, which may be empty if it was never set. A stream
  // without a call stream reports 0.
  if (ssrc == 0) return default_recv_base_minimum_delay_ms_;
  VrtcVideoReceiveStream* stream = FindReceiveStream(ssrc);
  if (stream == nullptr) {
    RTC_LOG(LS_ERROR) << "No stream found to get base minimum playout delay";
    return absl::nullopt;
  }
  return stream->call_stream() != nullptr ? stream->call_stream()->GetBaseMinimumPlayoutDelayMs()
                                          : 0;
}

std::vector<vrtc::RtpSource> VrtcVideoChannel::GetSources(uint32_t ssrc) const {
  VrtcVideoReceiveStream* stream = FindReceiveStream(ssrc);
  if (stream == nullptr) {
    RTC_LOG(LS_ERROR) << "Attempting to get contributing sources for SSRC:" << ssrc
                      << " which doesn't exist.";
    return {};
  }
  // A stream that exists but has no call stream yields an empty list without logging.
  if (stream->call_stream() == nullptr) return {};
  return call_->GetSources(stream->call_stream());
}

vrtc::E2eDelayInfo VrtcVideoChannel::GetE2EDelay(uint32_t ssrc) {
  VrtcVideoReceiveStream* stream = FindReceiveStream(ssrc);
  if (stream == nullptr || stream->call_stream() == nullptr) return vrtc::E2eDelayInfo();
  return call_->GetE2EDelay(stream->call_stream());
}

void VrtcVideoChannel::SetStreamId(uint32_t ssrc, const std::string& stream_id) {
  VrtcVideoReceiveStream* stream = FindReceiveStream(ssrc);
  if (stream == nullptr || stream->call_stream() == nullptr) return;
  call_->SetStreamId(stream->call_stream(), stream_id);
}

// Returns the call stream and reports the holder through the out-parameter. Callers then tell
// apart a missing SSRC (logged here, holder null) from a holder that has no call stream (holder
// set, result null).
VideoReceiveStreamInterface* VrtcVideoChannel::ConsumerStream(
    uint32_t ssrc, const char* what, VrtcVideoReceiveStream** holder) const {
  *holder = FindReceiveStream(ssrc);
  if (*holder == nullptr) {
    RTC_LOG(LS_ERROR) << "[Error] " << what << " can`t find ssrc:" << ssrc;
    return nullptr;
  }
  return (*holder)->call_stream();
}

void VrtcVideoChannel::RequestKeyFrame(uint32_t ssrc) {
  VrtcVideoReceiveStream* holder = nullptr;
  VideoReceiveStreamInterface* stream = ConsumerStream(ssrc, "RequestKeyFrame", &holder);
  if (holder == nullptr) return;
  RTC_LOG(LS_INFO) << "RequestKeyFrame: " << holder->config().rtp.remote_ssrc;
  if (stream != nullptr) call_->RequestKeyFrame(stream);
}

void VrtcVideoChannel::ConsumerPauseOrResume(uint32_t ssrc, bool pause) {
  VrtcVideoReceiveStream* holder = nullptr;
  VideoReceiveStreamInterface* stream = ConsumerStream(ssrc, "ConsumerPauseOrResume", &holder);
  if (holder == nullptr) return;
  RTC_LOG(LS_INFO) << "Consumer Stat Change Remote SSrc:" << holder->config().rtp.remote_ssrc
                   << " " << (holder->consumer_paused() ? "Pause" : "Resume") << " -> "
                   << (pause ? "Pause" : "Resume");
  // The pause state is recorded on the holder even when there is no call stream to forward it to.
  holder->set_consumer_paused(pause);
  if (stream != nullptr) call_->ConsumerPauseOrResume(stream, pause);
}

void VrtcVideoChannel::SetConsumerIsScreen(uint32_t ssrc, bool is_screen) {
  VrtcVideoReceiveStream* holder = nullptr;
  VideoReceiveStreamInterface* stream = ConsumerStream(ssrc, "SetConsumerIsScreen", &holder);
  if (stream != nullptr) call_->SetConsumerIsScreen(stream, is_screen);
}

void VrtcVideoChannel::ChangeLayer(uint32_t ssrc, int layer) {
  VrtcVideoReceiveStream* holder = nullptr;
  VideoReceiveStreamInterface* stream = ConsumerStream(ssrc, "ChangeLayer", &holder);
  if (holder == nullptr) return;
  RTC_LOG(LS_INFO) << "Consumer ChangeLayer Remote SSrc:" << holder->config().rtp.remote_ssrc
                   << " layer " << layer;
  if (stream != nullptr) call_->ChangeLayer(stream, layer);
}

void VrtcVideoChannel::SetFrameDecryptor(
    uint32_t ssrc, rtc::scoped_refptr<vrtc::FrameDecryptorInterface> decryptor) {
  if (VrtcVideoReceiveStream* stream = FindReceiveStream(ssrc)) stream->SetFrameDecryptor(decryptor);
}

void VrtcVideoChannel::SetFrameDecodedObserver(
    rtc::scoped_refptr<vrtc::DecoderStatsFeedback> observer) {
  // The base operation names no stream: every receive stream reports.
  for (auto& [ssrc, stream] : receive_streams_) stream->SetFrameDecodedObserver(observer);
}

void VrtcVideoChannel::SetDepacketizerToDecoderFrameTransformer(
    uint32_t ssrc, rtc::scoped_refptr<vrtc::FrameTransformerInterface> transformer) {
  if (VrtcVideoReceiveStream* stream = FindReceiveStream(ssrc)) {
    stream->SetDepacketizerToDecoderFrameTransformer(transformer);
  }
}

void VrtcVideoChannel::SetRecordableEncodedFrameCallback(
    uint32_t ssrc, std::function<void(const vrtc::RecordableEncodedFrame&)> callback) {
  // SSRC 0 selects the current default stream. Setting the callback also passes true for key-frame
  // generation, while clearing it passes false.
  VrtcVideoReceiveStream* holder = ssrc == 0 ? default_stream() : FindReceiveStream(ssrc);
  if (holder == nullptr) {
    RTC_LOG(LS_ERROR) << "Absent receive stream; ignoring setting encoded frame sink for ssrc "
                      << ssrc;
    return;
  }
  if (holder->call_stream() == nullptr) {
    RTC_LOG(LS_ERROR) << "Absent receive stream; ignoring setting encoded frame sink";
    return;
  }
  holder->call_stream()->SetAndGetRecordingState(VideoRecordingState{std::move(callback)},
                                                 /*generate_key_frame=*/true);
}

void VrtcVideoChannel::ClearRecordableEncodedFrameCallback(uint32_t ssrc) {
  VrtcVideoReceiveStream* holder = ssrc == 0 ? default_stream() : FindReceiveStream(ssrc);
  if (holder == nullptr) {
    RTC_LOG(LS_ERROR) << "Absent receive stream; ignoring clearing encoded frame sink for ssrc "
                      << ssrc;
    return;
  }
  if (holder->call_stream() == nullptr) {
    RTC_LOG(LS_ERROR) << "Absent receive stream; ignoring clearing encoded frame sink";
    return;
  }
  holder->call_stream()->SetAndGetRecordingState(VideoRecordingState(),
                                                 /*generate_key_frame=*/false);
}

void VrtcVideoChannel::GenerateKeyFrame(uint32_t ssrc) {
  // As with the recording callbacks, SSRC 0 means the current default stream. A stream without a
  // call stream is logged and skipped.
  VrtcVideoReceiveStream* holder = ssrc == 0 ? default_stream() : FindReceiveStream(ssrc);
  if (holder == nullptr) {
    RTC_LOG(LS_ERROR) << "Absent receive stream; ignoring key frame generation for ssrc "
                      << ssrc;
    return;
  }
  if (holder->call_stream() == nullptr) {
    RTC_LOG(LS_ERROR) << "Absent receive stream; ignoring key frame generation request.";
    return;
  }
  call_->GenerateKeyFrame(holder->call_stream());
}

// ---------------------------------------------------------------------------
// Send-stream operations.

void VrtcVideoChannel::SetFrameEncryptor(
    uint32_t ssrc, rtc::scoped_refptr<vrtc::FrameEncryptorInterface> encryptor) {
  auto it = send_streams_.find(ssrc);
  if (it == send_streams_.end()) {
    RTC_LOG(LS_ERROR) << "No stream found to attach frame encryptor";
    return;
  }
  // The encryptor is part of the send config. A running call stream is rebuilt so that it picks up
  // the change; otherwise it is only stored in the config.
  it->second->mutable_config()->frame_encryptor = encryptor;
  if (it->second->call_stream() != nullptr) {
    RTC_LOG(LS_INFO) << "RecreateVrtcStream (send) because of SetFrameEncryptor, ssrc=" << ssrc;
    it->second->RecreateVrtcStream();
  }
}

void VrtcVideoChannel::SetEncoderStatsObserver(
    rtc::scoped_refptr<vrtc::EncoderStatsFeedback> observer) {
  // The base operation names no stream: every send stream reports.
  for (auto& [ssrc, stream] : send_streams_) {
    // Only send streams that have a call stream at the time of this call receive the observer.
    if (stream->call_stream() != nullptr) {
      call_->SetEncoderStatsObserver(stream->call_stream(), observer);
    }
  }
}

void VrtcVideoChannel::SetSceneChangeObserver(
    rtc::scoped_refptr<vrtc::SceneChangeFeedback> observer) {
  for (auto& [ssrc, stream] : send_streams_) {
    if (stream->call_stream() != nullptr) {
      call_->SetSceneChangeObserver(stream->call_stream(), observer);
    }
  }
}

void VrtcVideoChannel::SetEncoderToPacketizerFrameTransformer(
    uint32_t ssrc, rtc::scoped_refptr<vrtc::FrameTransformerInterface> transformer) {
  auto it = send_streams_.find(ssrc);
  if (it == send_streams_.end()) return;
  // As with the encryptor, the transformer is written into the config, and an existing call stream
  // is rebuilt to apply it.
  it->second->mutable_config()->frame_transformer = transformer;
  if (it->second->call_stream() != nullptr) it->second->RecreateVrtcStream();
}

vrtc::RtpVideoSenderInterface* VrtcVideoChannel::GetRtpVideoSender(uint32_t ssrc) {
  auto it = send_streams_.find(ssrc);
  if (it == send_streams_.end()) {
    RTC_LOG(LS_ERROR) << "Absent send stream; cannot get RtpVideoSender for ssrc " << ssrc;
    return nullptr;
  }
  // A send stream without a call stream yields null without logging.
  if (it->second->call_stream() == nullptr) return nullptr;
  return call_->GetRtpVideoSender(it->second->call_stream());
}

// ---------------------------------------------------------------------------
// Statistics.

bool VrtcVideoChannel::GetStats(VideoMediaInfo* info) {
  TRACE_EVENT0("vrtc", "VrtcVideoChannel::GetStats");
  // Collects raw pointers to every send and receive stream together with the codecs and global
  // config, and fills the info in one pass. The pointers are only valid while the maps are
  // unchanged.
  VideoChannelStatsSources sources;
  for (auto& [ssrc, stream] : send_streams_) sources.send_streams.push_back(stream.get());
  for (auto& [ssrc, stream] : receive_streams_) sources.receive_streams.push_back(stream.get());
  sources.send_codecs = send_params_.codecs;
  sources.receive_codecs = recv_params_.codecs;
  sources.global_config = global_config_;
  return FillVideoMediaInfo(sources, call_->streams(), &stats_log_gate_, info);
}

void VrtcVideoChannel::FillBitrateInfo(BandwidthEstimationInfo* bwe_info) {
  std::vector<VrtcVideoSendStream*> streams;
  // The bitrate figures cover every send stream, including those without a call stream.
  for (auto& [ssrc, stream] : send_streams_) streams.push_back(stream.get());
  FillVideoBitrateInfo(streams, bwe_info);
}

}  // namespace rtcmedia
