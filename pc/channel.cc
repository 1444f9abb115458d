/*
 * Links a media channel to an RTP transport across the worker, network and signalling threads.
 * Outgoing RTP and RTCP from the media channel are posted to the network thread, checked for
 * writability, size and SRTP, then transmitted; incoming RTP arrives through the demuxer sink and
 * is handed asynchronously to the media channel on the worker. Transport signals update
 * writability on the network thread and are relayed to the worker through invoker_, whose pending
 * work the destructor clears. Local and remote stream lists from content descriptions are compared
 * with the stored ones to add and remove send and receive streams, and the remote SSRCs rebuild
 * the demuxer criteria. Init_w connects the transport and registers this object with the media
 * channel; Deinit undoes both.
 */
#include "pc/channel.h"

#include <algorithm>
#include <utility>

#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "pc/channel_first_packet_detector.h"
#include "rtc_base/checks.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/trace_event.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/field_trial.h"

namespace rtcmedia {

namespace {

// Everything below the transport may pass the packet as it is: it is
// already protected, or needs no protection.
constexpr int kSendBypassFlags = 1;
// Inclusive upper bound on an outgoing packet; a larger one is dropped and logged.
constexpr size_t kMaxSendPacketSize = 2048;
// The fixed RTP header is 12 bytes and the RTCP common header 4, so a shorter outgoing packet is
// dropped: a 10-byte RTP packet fails, and so does a 3-byte RTCP one.
constexpr size_t kMinRtpSendPacketSize = 12;
constexpr size_t kMinRtcpSendPacketSize = 4;
// The interval, in milliseconds, handed to RunRateLimited for the send-rate log.
constexpr int64_t kSendRateLogIntervalMs = 10000;

const char* PacketKindName(bool rtcp) { return rtcp ? "RTCP" : "RTP"; }

// Only sendrecv and sendonly include sending; every other direction returns false.
bool DirectionHasSend(vrtc::RtpTransceiverDirection direction) {
  return direction == vrtc::RtpTransceiverDirection::kSendRecv ||
         direction == vrtc::RtpTransceiverDirection::kSendOnly;
}

bool DirectionHasRecv(vrtc::RtpTransceiverDirection direction) {
  return direction == vrtc::RtpTransceiverDirection::kSendRecv ||
         direction == vrtc::RtpTransceiverDirection::kRecvOnly;
}

// A null error_desc drops the text; when several failures occur in one call, the last text written
// is the one left.
void SetError(const std::string& text, std::string* error_desc) {
  if (error_desc != nullptr) *error_desc = text;
}

// Whether `candidate` is the same send stream as `reference`: the same first
// SSRC, or, for streams without SSRCs, the same RIDs in the same order.
bool IsSameStream(const StreamParams& reference, const StreamParams& candidate) {
  // Only the reference's first SSRC is looked up in the candidate's whole list, so a candidate
  // with extra SSRCs still matches. If either side lacks SSRCs the RIDs decide, position by
  // position: {"h","l"} against {"l","h"} is a different stream, and two empty RID lists never
  // match.
  if (reference.has_ssrcs() && candidate.has_ssrcs()) {
    return candidate.has_ssrc(reference.first_ssrc());
  }
  if (reference.rids.empty() || candidate.rids.empty()) return false;
  if (reference.rids.size() != candidate.rids.size()) return false;
  for (size_t i = 0; i < reference.rids.size(); ++i) {
    if (reference.rids[i].rid != candidate.rids[i].rid) return false;
  }
  return true;
}

// Returns the first match as a pointer into candidates, valid only while that vector is unchanged;
// null when none matches.
const StreamParams* FindSameStream(const std::vector<StreamParams>& candidates,
                                   const StreamParams& reference) {
  for (const StreamParams& candidate : candidates) {
    if (IsSameStream(reference, candidate)) return &candidate;
  }
  return nullptr;
}

}  // namespace

// Carries a packet posted to the network thread; OnMessage takes ownership of it.
struct BaseChannel::SendPacketMessageData : public rtc::MessageData {
  SendPacketMessageData(rtc::CopyOnWriteBuffer packet, const rtc::PacketOptions& options)
      : packet(std::move(packet)), options(options) {}
  rtc::CopyOnWriteBuffer packet;
  rtc::PacketOptions options;
};

BaseChannel::BaseChannel(rtc::Thread* worker_thread, rtc::Thread* network_thread,
                         rtc::Thread* signaling_thread,
                         std::unique_ptr<MediaChannel> media_channel,
                         const std::string& content_name, bool srtp_required,
                         const vrtc::CryptoOptions& crypto_options,
                         rtc::UniqueRandomIdGenerator* ssrc_generator)
    : worker_thread_(worker_thread),
      network_thread_(network_thread),
      signaling_thread_(signaling_thread),
      content_name_(content_name),
      srtp_required_(srtp_required),
      crypto_options_(crypto_options),
      media_channel_(std::move(media_channel)),
      ssrc_generator_(ssrc_generator),
      send_input_rate_(1000, 8000),
      send_output_rate_(1000, 8000) {
  RTC_DCHECK(ssrc_generator_);
  // The demuxer starts with the mid only; remote SSRCs and payload types are added later and take
  // effect on the next sink registration.
  demuxer_criteria_.mid_id = content_name;
  {
    // The config switch is read once, here. The detector is created on the network thread, which
    // blocks this constructor, and under first_frame_mutex_ because Deinit and
    // RecordSendStreamForFirstFrame reset and read it under the same lock.
    std::lock_guard<std::recursive_mutex> lock(first_frame_mutex_);
    first_frame_switch_ = VexoGlobalConfig::GetInstance()->SupportFirstFrameCallback;
    if (first_frame_switch_) {
      network_thread_->Invoke<void>(rtc::Location("BaseChannel", "../../pc/channel.cc:174"), [this] {
        packet_detector_ = std::make_unique<FirstPacketDetector>(network_thread_);
      });
    }
  }
  RTC_LOG(LS_VERBOSE) << "Created channel for " << content_name;
}

BaseChannel::~BaseChannel() {
  TRACE_EVENT0("vrtc", "BaseChannel::~BaseChannel");
  // Nothing may run on this object once it is gone: pending closures and
  // messages on every thread are dropped.
  invoker_.Clear();
  worker_thread_->Clear(this);
  signaling_thread_->Clear(this);
  network_thread_->Clear(this);
  // Reset only after the queues are cleared, so no pending closure that uses media_channel_ can
  // run on a destroyed channel.
  media_channel_.reset();
  RTC_LOG(LS_VERBOSE) << "Destroyed channel: " << content_name_;
}

// Worker only. The transport is set on the network thread, blocking, before the media channel gets
// this object as its network interface, so its first sends already find a transport.
void BaseChannel::Init_w(vrtc::RtpTransportInternal* rtp_transport,
                         const vrtc::MediaTransportConfig& media_transport_config) {
  RTC_DCHECK(worker_thread_->IsCurrent());
  media_transport_config_ = media_transport_config;
  network_thread_->Invoke<void>(rtc::Location("Init_w", "../../pc/channel.cc:242"),
                                [this, rtp_transport] { SetRtpTransport(rtp_transport); });
  media_channel_->SetInterface(this, media_transport_config);
  media_channel_->SetBaseChannel(this);
  RTC_LOG(LS_VERBOSE) << "BaseChannel::Init_w, media_transport_config="
                      << media_transport_config.DebugString();
}

// Reverse of Init_w: the media channel is detached first so it stops sending through this object.
// Then, on the network thread, posted RTCP goes out before the transport is disconnected, the
// detector is dropped under its lock, and work queued for the invoker and for this object is
// discarded.
void BaseChannel::Deinit() {
  RTC_DCHECK(worker_thread_->IsCurrent());
  media_channel_->SetInterface(nullptr, vrtc::MediaTransportConfig());
  media_channel_->SetBaseChannel(nullptr);
  network_thread_->Invoke<void>(rtc::Location("Deinit", "../../pc/channel.cc:263"), [this] {
    FlushRtcpMessages_n();
    if (rtp_transport_ != nullptr) DisconnectFromRtpTransport();
    {
      std::lock_guard<std::recursive_mutex> lock(first_frame_mutex_);
      packet_detector_.reset();
    }
    network_thread_->Clear(&invoker_);
    network_thread_->Clear(this);
  });
}

bool BaseChannel::srtp_active() const {
  return rtp_transport_ != nullptr && rtp_transport_->IsSrtpActive();
}

// Returns true at once, on any thread, when the transport is unchanged; otherwise it runs on the
// network thread. A null transport only disconnects the old one. If the demuxer refuses the sink,
// false is returned before any signal is connected.
bool BaseChannel::SetRtpTransport(vrtc::RtpTransportInternal* rtp_transport) {
  if (rtp_transport == rtp_transport_) return true;
  if (!network_thread_->IsCurrent()) {
    return network_thread_->Invoke<bool>(
        rtc::Location("SetRtpTransport", "../../pc/channel.cc:284"),
        [this, rtp_transport] { return SetRtpTransport(rtp_transport); });
  }
  if (rtp_transport_ != nullptr) DisconnectFromRtpTransport();
  rtp_transport_ = rtp_transport;
  if (rtp_transport_ == nullptr) return true;
  transport_name_ = rtp_transport_->GetTransportName();
  if (!rtp_transport_->RegisterRtpDemuxerSink(demuxer_criteria_, this)) {
    RTC_LOG(LS_ERROR) << "Failed to connect to the new RtpTransport.";
    return false;
  }
  rtp_transport_->SignalReadyToSendChanged.connect(this, &BaseChannel::OnTransportReadyToSend);
  if (media_transport_config_.media_transport == nullptr) {
    rtp_transport_->SignalRouteChanged.connect(this, &BaseChannel::OnTransportRouteChanged);
  }
  rtp_transport_->SignalWritableChanged.connect(this, &BaseChannel::OnTransportWritableState);
  rtp_transport_->SignalPacketSentOut.connect(this, &BaseChannel::SignalSentPacket_n);
  // The current ready and writable states are applied at once, since the signals only report later
  // changes; writable needs both the RTP and the RTCP path.
  OnTransportReadyToSend(rtp_transport_->IsReadyForSending());
  if (rtp_transport_->IsWritableFor(true) && rtp_transport_->IsWritableFor(false)) {
    MarkWritable_n();
  } else {
    MarkNotWritable_n();
  }
  // Options recorded by SetOption are replayed on every new transport; the RTCP ones only when
  // RTCP does not share the RTP socket.
  for (const auto& option : socket_options_) {
    rtp_transport_->SetRtpSocketOption(option.first, option.second);
  }
  if (!rtp_transport_->IsRtcpMuxEnabled()) {
    for (const auto& option : rtcp_socket_options_) {
      rtp_transport_->SetRtcpSocketOption(option.first, option.second);
    }
  }
  return true;
}

void BaseChannel::DisconnectFromRtpTransport() {
  RTC_DCHECK(rtp_transport_);
  rtp_transport_->RemoveDemuxSink(this);
  rtp_transport_->SignalReadyToSendChanged.disconnect(this);
  rtp_transport_->SignalRouteChanged.disconnect(this);
  rtp_transport_->SignalWritableChanged.disconnect(this);
  rtp_transport_->SignalPacketSentOut.disconnect(this);
}

// Runs on the worker and blocks; a repeated value changes nothing, and the result is true in every
// case.
bool BaseChannel::Enable(bool enable) {
  worker_thread_->Invoke<void>(rtc::Location("Enable", "../../pc/channel.cc:319"), [this, enable] {
    if (enable == enabled_) return;
    RTC_LOG(LS_VERBOSE) << (enable ? "Channel enabled" : "Channel disabled");
    enabled_ = enable;
    ApplyMediaSendRecvState_w();
  });
  return true;
}

bool BaseChannel::SetLocalContent(const MediaContentDescription* content, vrtc::SdpType type,
                                  std::string* error_desc) {
  TRACE_EVENT0("vrtc", "BaseChannel::SetLocalContent");
  // Blocks until the worker finishes, which is why capturing content and error_desc by reference
  // holds.
  return worker_thread_->Invoke<bool>(
      rtc::Location("SetLocalContent", "../../pc/channel.cc:330"),
      [&] { return SetLocalContent_w(content, type, error_desc); });
}

bool BaseChannel::SetRemoteContent(const MediaContentDescription* content, vrtc::SdpType type,
                                   std::string* error_desc, bool stream_flag) {
  TRACE_EVENT0("vrtc", "BaseChannel::SetRemoteContent");
  return worker_thread_->Invoke<bool>(
      rtc::Location("SetRemoteContent", "../../pc/channel.cc:339"),
      [&] { return SetRemoteContent_w(content, type, error_desc, stream_flag); });
}

// Each option is recorded before the transport is tried, so one set with no transport (returning
// -1) is still applied by the next SetRtpTransport; repeated options pile up and are replayed in
// order.
int BaseChannel::SetOption(SocketType type, rtc::Socket::Option opt, int value) {
  return network_thread_->Invoke<int>(
      rtc::Location("SetOption", "../../pc/channel.cc:378"), [this, type, opt, value] {
        switch (type) {
          case ST_RTP:
            socket_options_.emplace_back(opt, value);
            return rtp_transport_ != nullptr ? rtp_transport_->SetRtpSocketOption(opt, value)
                                             : -1;
          case ST_RTCP:
            rtcp_socket_options_.emplace_back(opt, value);
            return rtp_transport_ != nullptr ? rtp_transport_->SetRtcpSocketOption(opt, value)
                                             : -1;
        }
        return -1;
      });
}

bool BaseChannel::SendPacket(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options) {
  return SendPacketOnNetwork(false, packet, options);
}

bool BaseChannel::SendRtcp(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options) {
  return SendPacketOnNetwork(true, packet, options);
}

// Rate-limited through RunRateLimited with kSendRateLogIntervalMs; inside, a line is logged only
// if either rate is above zero. Input counts every RTP packet that reaches the network thread and
// output only those transmitted, so a gap between them shows dropped packets.
void BaseChannel::LogSendRates(int64_t now_ms) {
  rtc::RunRateLimited(
      &send_rate_log_runs_, kSendRateLogIntervalMs,
      [&] {
        const absl::optional<uint32_t> input = send_input_rate_.Rate(now_ms);
        const absl::optional<uint32_t> output = send_output_rate_.Rate(now_ms);
        if (input.value_or(0) > 0 || output.value_or(0) > 0) {
          RTC_LOG(LS_INFO) << "[SendRate] BaseChannel:" << static_cast<const void*>(this)
                           << " Input:" << input.value_or(0)
                           << " Bps Send RtpPacket:" << output.value_or(0) << " Bps";
        }
      },
      "../../pc/channel.cc", 466, now_ms);
}

// Off the network thread, the packet is moved into a posted message and true is returned whatever
// later happens to it, leaving *packet moved-from. On the network thread the checks run in order:
// transport present and writable for this kind, size in range, then SRTP; each failure returns
// false.
bool BaseChannel::SendPacketOnNetwork(bool rtcp, rtc::CopyOnWriteBuffer* packet,
                                      const rtc::PacketOptions& options) {
  if (!network_thread_->IsCurrent()) {
    // The caller (pacer, media channel) never waits for the transport.
    network_thread_->Post(rtc::Location("SendPacket", "../../pc/channel.cc:448"), this,
                          rtcp ? MSG_SEND_RTCP_PACKET : MSG_SEND_RTP_PACKET,
                          new SendPacketMessageData(std::move(*packet), options));
    return true;
  }
  DetectFirstPacketSent(rtcp, *packet, options);
  const int64_t now_ms = rtc::MonotonicMillis();
  // Counted before any check, so RTP dropped below still appears in the input rate.
  if (!rtcp) send_input_rate_.Update(packet->size(), now_ms);
  LogSendRates(now_ms);
  TRACE_EVENT0("vrtc", "BaseChannel::SendPacket");

  if (rtp_transport_ == nullptr || !rtp_transport_->IsWritableFor(rtcp)) return false;
  const size_t min_size = rtcp ? kMinRtcpSendPacketSize : kMinRtpSendPacketSize;
  if (packet->size() > kMaxSendPacketSize || packet->size() < min_size) {
    RTC_LOG(LS_ERROR) << "Dropping outgoing " << content_name_ << " " << PacketKindName(rtcp)
                      << " packet: wrong size=" << packet->size();
    return false;
  }
  if (!rtp_transport_->IsSrtpActive()) {
    // With SRTP required and inactive, every packet is refused but only RTP is logged; without the
    // requirement the packet goes out unencrypted with a warning.
    if (srtp_required_) {
      if (!rtcp) {
        RTC_LOG(LS_ERROR) << "Can't send outgoing RTP packet when SRTP is inactive"
                          << " and crypto is required";
      }
      return false;
    }
    RTC_LOG(LS_WARNING) << "Sending an " << PacketKindName(rtcp) << " packet without encryption.";
  }
  if (rtcp) return rtp_transport_->TransmitRtcp(packet, options, kSendBypassFlags);
  // The size is taken before the buffer is handed to TransmitRtp, and it is counted in the output
  // rate only on success.
  const size_t size = packet->size();
  if (!rtp_transport_->TransmitRtp(packet, options, kSendBypassFlags)) return false;
  send_output_rate_.Update(size, now_ms);
  return true;
}

// Empty hook; it receives every packet the network thread handles, before any check.
void BaseChannel::DetectFirstPacketSent(bool, const rtc::CopyOnWriteBuffer&,
                                        const rtc::PacketOptions&) {}

void BaseChannel::OnRtpPacket(const vrtc::RtpPacketReceived& packet) {
  // Runs on the network thread; with SRTP required, a missing transport counts as inactive and the
  // packet is dropped before the signal fires.
  if ((rtp_transport_ == nullptr || !rtp_transport_->IsSrtpActive()) && srtp_required_) {
    RTC_LOG(LS_WARNING)
        << "Can't process incoming RTP packet when SRTP is inactive and crypto is required";
    return;
  }
  SignalRtpPacketReceived();
  // Arrival time in microseconds, or -1 when it is not positive: 1500 ms becomes 1500000.
  const int64_t packet_time_us =
      packet.arrival_time_ms() > 0 ? packet.arrival_time_ms() * 1000 : -1;
  // The closure shares the packet's bytes; nothing is copied.
  invoker_.AsyncInvoke<void>(rtc::Location("OnRtpPacket", "../../pc/channel.cc:560"),
                             worker_thread_,
                             [this, buffer = packet.Buffer(), packet_time_us] {
                               media_channel_->OnPacketReceived(buffer, packet_time_us);
                             });
}

void BaseChannel::OnMessage(rtc::Message* msg) {
  TRACE_EVENT0("vrtc", "BaseChannel::OnMessage");
  switch (msg->message_id) {
    case MSG_SEND_RTP_PACKET:
    case MSG_SEND_RTCP_PACKET: {
      // Takes ownership of the payload and nulls msg->pdata so the message no longer holds it; the
      // payload is freed when this scope ends.
      std::unique_ptr<SendPacketMessageData> data(
          static_cast<SendPacketMessageData*>(msg->pdata));
      msg->pdata = nullptr;
      SendPacketOnNetwork(msg->message_id == MSG_SEND_RTCP_PACKET, &data->packet, data->options);
      break;
    }
    default:
      break;
  }
}

// Only RTCP messages are taken out of the queue and sent synchronously, in queue order; posted RTP
// stays queued, and Deinit clears it right after.
void BaseChannel::FlushRtcpMessages_n() {
  RTC_DCHECK(network_thread_->IsCurrent());
  rtc::MessageList rtcp_messages;
  network_thread_->Clear(this, MSG_SEND_RTCP_PACKET, &rtcp_messages);
  for (const rtc::Message& message : rtcp_messages) {
    network_thread_->Send(rtc::Location("FlushRtcpMessages_n", "../../pc/channel.cc:862"), this,
                          MSG_SEND_RTCP_PACKET, message.pdata);
  }
}

// The worker hop is asynchronous through invoker_, so it is dropped if the channel is destroyed
// first.
void BaseChannel::OnTransportReadyToSend(bool ready) {
  invoker_.AsyncInvoke<void>(rtc::Location("OnTransportReadyToSend", "../../pc/channel.cc:427"),
                             worker_thread_,
                             [this, ready] { media_channel_->OnReadyToSend(ready); });
}

void BaseChannel::OnTransportWritableState(bool writable) {
  if (writable) {
    MarkWritable_n();
  } else {
    MarkNotWritable_n();
  }
}

void BaseChannel::OnTransportRouteChanged(absl::optional<rtc::NetworkRoute> network_route) {
  OnNetworkRouteChanged(std::move(network_route));
}

void BaseChannel::OnNetworkRouteChanged(absl::optional<rtc::NetworkRoute> network_route) {
  RTC_LOG(LS_INFO) << "Network route was changed.";
  // With no route, a default NetworkRoute is passed on. transport_name_ is read on the worker when
  // the closure runs.
  rtc::NetworkRoute route;
  if (network_route) route = *network_route;
  invoker_.AsyncInvoke<void>(rtc::Location("OnNetworkRouteChanged", "../../pc/channel.cc:421"),
                             worker_thread_, [this, route] {
                               media_channel_->OnNetworkRouteChanged(transport_name_, route);
                             });
}

void BaseChannel::SignalSentPacket_n(const rtc::SentPacket& sent_packet) {
  invoker_.AsyncInvoke<void>(rtc::Location("SignalSentPacket_n", "../../pc/channel.cc:869"),
                             worker_thread_,
                             [this, sent_packet] { SignalPacketSent(sent_packet); });
}

// Acts only on a change. In this file was_ever_writable_ is only ever set to true, so
// IsReadyToSendMedia_w keeps allowing sending after writability is later lost.
void BaseChannel::MarkWritable_n() {
  if (writable_) return;
  RTC_LOG(LS_VERBOSE) << "Channel writable (" << content_name_ << ")"
                      << (was_ever_writable_ ? "" : " for the first time");
  was_ever_writable_ = true;
  writable_ = true;
  UpdateMediaSendRecvState();
}

void BaseChannel::MarkNotWritable_n() {
  if (!writable_) return;
  RTC_LOG(LS_INFO) << "Channel not writable (" << content_name_ << ")";
  writable_ = false;
  UpdateMediaSendRecvState();
}

void BaseChannel::UpdateMediaSendRecvState() {
  invoker_.AsyncInvoke<void>(
      rtc::Location("UpdateMediaSendRecvState", "../../pc/channel.cc:921"), worker_thread_,
      [this] { ApplyMediaSendRecvState_w(); });
}

// Receiving depends only on enabled_ and the local direction, not on writability.
bool BaseChannel::CanReceiveMedia_w() const {
  return enabled_ && DirectionHasRecv(local_direction_);
}

// Evaluated on the network thread, where was_ever_writable_ is written, blocking the worker; the
// remote side must receive and the local side must send.
bool BaseChannel::IsReadyToSendMedia_w() const {
  return network_thread_->Invoke<bool>(
      rtc::Location("IsReadyToSendMedia_w", "../../pc/channel.cc:352"), [this] {
        return enabled_ && DirectionHasRecv(remote_direction_) &&
               DirectionHasSend(local_direction_) && was_ever_writable_;
      });
}

// Does nothing without a detector (switch off, or after Deinit); with record false every recorded
// stream is cleared and ssrcs is ignored.
void BaseChannel::RecordSendStreamForFirstFrame(const std::vector<uint32_t>& ssrcs, bool record) {
  network_thread_->Invoke<void>(
      rtc::Location("RecordSendStreamForFirstFrame", "../../pc/channel.cc:887"), [&] {
        std::lock_guard<std::recursive_mutex> lock(first_frame_mutex_);
        if (packet_detector_ == nullptr) return;
        if (record) {
          packet_detector_->RecordStreams(ssrcs);
        } else {
          packet_detector_->ClearAll();
        }
      });
}

// With encrypted header extensions enabled, every extension marked encrypt is left out; otherwise
// the list goes through RtpExtension::FilterDuplicateNonEncrypted.
std::vector<vrtc::RtpExtension> BaseChannel::FilterHeaderExtensionsForTransport(
    const std::vector<vrtc::RtpExtension>& extensions) const {
  if (crypto_options_.srtp.enable_encrypted_rtp_header_extensions) {
    std::vector<vrtc::RtpExtension> filtered;
    for (const vrtc::RtpExtension& extension : extensions) {
      if (!extension.encrypt) filtered.push_back(extension);
    }
    return filtered;
  }
  return vrtc::RtpExtension::FilterDuplicateNonEncrypted(extensions);
}

void BaseChannel::UpdateRtpHeaderExtensionMap(const std::vector<vrtc::RtpExtension>& extensions) {
  network_thread_->Invoke<void>(
      rtc::Location("UpdateRtpHeaderExtensionMap", "../../pc/channel.cc:577"), [&] {
        // Without a transport the map is not updated.
        if (rtp_transport_ != nullptr) rtp_transport_->UpdateRtpHeaderExtensionMap(extensions);
      });
}

bool BaseChannel::RegisterRtpDemuxerSink() {
  // Copied on the calling thread so the network thread reads a fixed snapshot; the result is false
  // without a transport.
  const vrtc::DemuxCriteria criteria = demuxer_criteria_;
  return network_thread_->Invoke<bool>(
      rtc::Location("RegisterRtpDemuxerSink", "../../pc/channel.cc:584"), [this, &criteria] {
        return rtp_transport_ != nullptr && rtp_transport_->RegisterRtpDemuxerSink(criteria, this);
      });
}

void BaseChannel::AddDemuxPayloadType(int payload_type) {
  // Stored as a byte; the transport sees it only when the sink is registered again.
  demuxer_criteria_.pt_set.insert(static_cast<uint8_t>(payload_type));
}

void BaseChannel::ClearDemuxPayloadTypes() { demuxer_criteria_.pt_set.clear(); }

// Two passes. First, each old send stream with SSRCs that matches no new stream is removed; old
// streams without SSRCs are never removed. Then the new list is built: a stream matching an old
// one keeps the old parameters, so SSRCs generated earlier survive. A failure sets ret and
// error_desc but never stops the loop.
bool BaseChannel::ApplyLocalStreams_w(const std::vector<StreamParams>& streams,
                                      vrtc::SdpType /*type*/, std::string* error_desc) {
  for (const StreamParams& stream : streams) {
    RTC_LOG(LS_INFO) << "[Debug SDP] SetLocal New Stream Ssrc:" << stream.first_ssrc();
  }
  bool ret = true;
  for (const StreamParams& old_stream : local_streams_) {
    RTC_LOG(LS_INFO) << "[Debug SDP] SetLocal Local Stream Ssrc:" << old_stream.first_ssrc();
    if (!old_stream.has_ssrcs() || FindSameStream(streams, old_stream) != nullptr) {
      RTC_LOG(LS_INFO) << "[Debug SDP] SetLocal Local Stream Ssrc:" << old_stream.first_ssrc()
                       << " Already Has";
      continue;
    }
    if (!media_channel_->RemoveSendStream(old_stream.first_ssrc())) {
      SetError("Failed to remove send stream with ssrc " +
                   std::to_string(old_stream.first_ssrc()) + ".",
               error_desc);
      ret = false;
    }
  }

  std::vector<StreamParams> all_streams;
  for (const StreamParams& stream : streams) {
    if (const StreamParams* existing = FindSameStream(local_streams_, stream)) {
      all_streams.push_back(*existing);
      continue;
    }
    all_streams.push_back(stream);
    StreamParams& new_stream = all_streams.back();
    // A stream with neither SSRCs nor RIDs is kept in the list but not added to the media channel.
    if (!new_stream.has_ssrcs() && new_stream.rids.empty()) continue;
    if (new_stream.has_ssrcs() && !new_stream.rids.empty()) {
      SetError("Failed to add send stream: " + std::to_string(new_stream.first_ssrc()) +
                   ". Stream has both SSRCs and RIDs.",
               error_desc);
      ret = false;
      continue;
    }
    if (!new_stream.has_ssrcs()) {
      // Every RID layer gets its repair and protection streams; which of
      // them are used is the media channel's choice.
      const bool flexfec = vrtc::IsFieldTrialEnabled("VRTC-FlexFEC-03");
      new_stream.GenerateSsrcs(static_cast<int>(new_stream.rids.size()), /*generate_fid=*/true,
                               flexfec, /*generate_fec_rs=*/true, /*generate_fec_rq=*/true,
                               ssrc_generator_);
    }
    if (media_channel_->AddSendStream(new_stream)) {
      RTC_LOG(LS_INFO) << "Add send stream ssrc: " << new_stream.first_ssrc();
    } else {
      SetError("Failed to add send stream ssrc: " + std::to_string(new_stream.first_ssrc()),
               error_desc);
      ret = false;
    }
  }
  // Stored even when some add or remove failed, so the next call compares against this list.
  local_streams_ = std::move(all_streams);
  return ret;
}

// Old streams without SSRCs are reset only when the new list has none; an old stream with SSRCs is
// removed when no new stream contains its first SSRC. A new stream is added when no old stream has
// its first SSRC, or, for an unsignaled one, when no old stream is unsignaled or uses SSRC 0.
bool BaseChannel::UpdateRemoteStreams_w(const std::vector<StreamParams>& streams,
                                        vrtc::SdpType /*type*/, std::string* error_desc) {
  bool ret = true;
  const bool new_has_unsignaled = std::any_of(
      streams.begin(), streams.end(), [](const StreamParams& s) { return !s.has_ssrcs(); });
  for (const StreamParams& old_stream : remote_streams_) {
    if (!old_stream.has_ssrcs()) {
      if (!new_has_unsignaled) {
        RTC_LOG(LS_INFO) << "Reset unsignaled remote stream.";
        media_channel_->ResetUnsignaledRecvStream();
      }
      continue;
    }
    const bool kept = std::any_of(streams.begin(), streams.end(), [&](const StreamParams& s) {
      return s.has_ssrc(old_stream.first_ssrc());
    });
    if (kept) continue;
    if (media_channel_->RemoveRecvStream(old_stream.first_ssrc())) {
      RTC_LOG(LS_INFO) << "Remove remote ssrc: " << old_stream.first_ssrc();
    } else {
      SetError("Failed to remove remote stream with ssrc " +
                   std::to_string(old_stream.first_ssrc()) + ".",
               error_desc);
      ret = false;
    }
  }

  // Rebuilt from scratch out of every SSRC of every new stream, not only the first, then
  // registered again; the registration result does not change the return value.
  demuxer_criteria_.ssrc_set.clear();
  for (const StreamParams& new_stream : streams) {
    bool is_new;
    if (new_stream.has_ssrcs()) {
      is_new = std::none_of(remote_streams_.begin(), remote_streams_.end(),
                            [&](const StreamParams& s) { return s.has_ssrc(new_stream.first_ssrc()); });
    } else {
      is_new = std::none_of(remote_streams_.begin(), remote_streams_.end(),
                            [](const StreamParams& s) { return !s.has_ssrcs() || s.has_ssrc(0); });
    }
    if (is_new) {
      const std::string name =
          new_stream.has_ssrcs() ? std::to_string(new_stream.first_ssrc()) : "unsignaled";
      if (media_channel_->AddRecvStream(new_stream)) {
        RTC_LOG(LS_VERBOSE) << "Add remote ssrc: " << name;
      } else {
        SetError("Failed to add remote stream ssrc: " + name, error_desc);
        ret = false;
      }
    }
    demuxer_criteria_.ssrc_set.insert(new_stream.ssrcs.begin(), new_stream.ssrcs.end());
  }
  RegisterRtpDemuxerSink();
  // Replaced even after a failure, like the local list.
  remote_streams_ = streams;
  return ret;
}

}  // namespace rtcmedia
