// The voice and video kinds of the channel: applying descriptions, deciding
// send and playout, and relaying first-frame moments to the owner.
#include <memory>
#include <string>
#include <vector>

#include "pc/channel.h"
#include "pc/channel_first_packet_detector.h"
#include "rtc_base/first_frame_reporter.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/trace_event.h"
#include "rtc_base/vexo_global_config.h"

namespace rtcmedia {

namespace {

// True for the two directions in which this side receives; kInactive and kSendOnly give false.
bool DirectionIncludesRecv(vrtc::RtpTransceiverDirection direction) {
  return direction == vrtc::RtpTransceiverDirection::kSendRecv ||
         direction == vrtc::RtpTransceiverDirection::kRecvOnly;
}

// True for the two directions that include sending; a remote kRecvOnly or kInactive gives false.
bool DirectionIncludesSend(vrtc::RtpTransceiverDirection direction) {
  return direction == vrtc::RtpTransceiverDirection::kSendRecv ||
         direction == vrtc::RtpTransceiverDirection::kSendOnly;
}

// A provisional answer counts as an answer, so the packetization checks below run for both kinds.
bool IsAnswer(vrtc::SdpType type) {
  return type == vrtc::SdpType::kAnswer || type == vrtc::SdpType::kPrAnswer;
}

// error_desc is optional; with null the text is dropped and only the false return reports the
// failure.
void SetChannelError(const std::string& text, std::string* error_desc) {
  if (error_desc != nullptr) *error_desc = text;
}

// Codecs and extensions are overwritten only when the description carries them, so a params object
// seeded from the last applied values keeps those values otherwise; the two rtcp flags are always
// overwritten.
template <class Codec>
void FillRtpParameters(const MediaContentDescriptionImpl<Codec>* desc,
                       const std::vector<vrtc::RtpExtension>& extensions,
                       RtpParameters<Codec>* params) {
  if (desc->HasCodecs()) params->codecs = desc->GetCodecs();
  if (desc->HeaderExtensionsSet()) params->extensions = extensions;
  params->rtcp.reduced_size = desc->GetRtcpReducedSize();
  params->rtcp.remote_estimate = desc->GetRemoteEstimate();
}

// Adds the send-only fields on top of the shared RTP parameters: bandwidth limit and the mixed
// one/two-byte extension flag.
template <class Codec>
void FillRtpSendParameters(const MediaContentDescriptionImpl<Codec>* desc,
                           const std::vector<vrtc::RtpExtension>& extensions,
                           RtpSendParameters<Codec>* params) {
  FillRtpParameters(desc, extensions, params);
  params->max_bandwidth_bps = desc->GetBandwidth();
  params->extmap_allow_mixed = desc->ExtmapAllowMixed();
}

// The SSRC of an outgoing RTP packet when it is worth a first-packet check.
uint32_t SsrcOfSentRtp(bool rtcp, const rtc::CopyOnWriteBuffer& packet) {
  // RTCP and packets too short to hold a 12-byte RTP fixed header give 0, which the caller treats
  // as "skip this packet".
  if (rtcp || packet.size() <= 11 || packet.cdata() == nullptr) return 0;
  const uint8_t* p = packet.cdata();
  // Bytes 8 to 11 of the RTP header hold the SSRC in network order; for example 00 00 30 39 gives
  // 12345.
  return (uint32_t{p[8]} << 24) | (uint32_t{p[9]} << 16) | (uint32_t{p[10]} << 8) | p[11];
}

// Shared by voice and video, under the channel's first-frame lock: whether
// this packet is the first one of a watched SSRC (which it then marks seen).
bool TakeFirstPacket(bool first_frame_switch, FirstPacketDetector* detector, bool rtcp,
                     const rtc::CopyOnWriteBuffer& packet, uint32_t* ssrc_out) {
  // With the switch off, no packet is parsed and the detector is left untouched.
  if (!first_frame_switch) return false;
  const uint32_t ssrc = SsrcOfSentRtp(rtcp, packet);
  // An SSRC of 0 is also skipped, since it doubles as the no-SSRC result above.
  if (ssrc == 0 || detector == nullptr || !detector->IsFirstPacket(ssrc)) return false;
  // Recording before returning true means each SSRC is reported at most once, as later packets
  // fail IsFirstPacket.
  detector->RecordFirstPacket(ssrc);
  *ssrc_out = ssrc;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// VoiceChannel

VoiceChannel::VoiceChannel(rtc::Thread* worker_thread, rtc::Thread* network_thread,
                           rtc::Thread* signaling_thread,
                           std::unique_ptr<VoiceMediaChannel> media_channel,
                           const std::string& content_name, bool srtp_required,
                           const vrtc::CryptoOptions& crypto_options,
                           rtc::UniqueRandomIdGenerator* ssrc_generator)
    : BaseChannel(worker_thread, network_thread, signaling_thread, std::move(media_channel),
                  content_name, srtp_required, crypto_options, ssrc_generator) {}

// Observers are cleared before teardown so that OnMessage, which checks them for null, calls none
// of them from here on.
VoiceChannel::~VoiceChannel() {
  TRACE_EVENT0("vrtc", "VoiceChannel::~VoiceChannel");
  audio_received_observer_ = nullptr;
  audio_sent_observer_ = nullptr;
  Enable(false);
  Deinit();
}

// Runs per outgoing packet: under first_frame_mutex_ it asks TakeFirstPacket, and only for the
// first RTP packet of a watched SSRC does it report and hand the moment to the signaling thread.
void VoiceChannel::DetectFirstPacketSent(bool rtcp, const rtc::CopyOnWriteBuffer& packet,
                                         const rtc::PacketOptions&) {
  uint32_t ssrc = 0;
  // Switch and detector are read under the same lock that guards them, so the check and the mark
  // happen as one step.
  std::lock_guard<std::recursive_mutex> lock(first_frame_mutex_);
  if (!TakeFirstPacket(first_frame_switch_, packet_detector_.get(), rtcp, packet, &ssrc)) {
    return;
  }
  FirstFrameReporter().ReportAudioPacketSent(ssrc);
  // The steady-clock timestamp is taken here, on the sending path, not when the signaling thread
  // later handles the message.
  OnAudioFirstPacketSent(this, ssrc, rtc::SteadyClockMillis());
}

// Logs, then hands ssrc and time to the signaling thread; the observer is called there by
// OnMessage, not on this thread.
void VoiceChannel::OnAudioFirstPacketReceived(void*, uint32_t ssrc, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Received][Audio]: " << "OnAudioFirstPacketReceived "
                   << "ssrc=" << ssrc << ", abs_tm=" << abs_tm;
  signaling_thread()->Post(RTC_FROM_HERE, this, MSG_FIRST_PACKET_RECEIVED,
                           new FirstPacketMessageData(ssrc, abs_tm));
}

// The posted FirstPacketMessageData is owned by the message until OnMessage takes it.
void VoiceChannel::OnAudioFirstPacketSent(void*, uint32_t ssrc, int64_t abs_tm) {
  signaling_thread()->Post(RTC_FROM_HERE, this, MSG_FIRST_PACKET_SENT,
                           new FirstPacketMessageData(ssrc, abs_tm));
  RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Audio]: " << "OnAudioFirstPacketSent "
                   << "ssrc=" << ssrc << ", abs_tm=" << abs_tm;
}

// Posts with no payload, so OnMessage returns at its null-data check without calling the received
// observer.
void VoiceChannel::OnFirstAudioPacketReceived(int64_t) {
  signaling_thread()->Post(
      rtc::Location("OnFirstAudioPacketReceived", "../../pc/channel.cc:943"), this,
      MSG_FIRST_PACKET_RECEIVED);
}

// Runs on the signaling thread for messages posted with this channel as handler; first-packet ids
// are handled here, everything else goes to BaseChannel.
void VoiceChannel::OnMessage(rtc::Message* msg) {
  switch (msg->message_id) {
    case MSG_FIRST_PACKET_RECEIVED:
    case MSG_FIRST_PACKET_SENT: {
      // The unique_ptr takes ownership of the payload so it is freed on every return path below.
      std::unique_ptr<FirstPacketMessageData> data(
          static_cast<FirstPacketMessageData*>(msg->pdata));
      // Clearing pdata leaves the message without a pointer to the data that is now owned above.
      msg->pdata = nullptr;
      if (data == nullptr) return;
      if (msg->message_id == MSG_FIRST_PACKET_RECEIVED) {
        if (audio_received_observer_ != nullptr) {
          audio_received_observer_->OnAudioFirstPacketReceived(this, data->ssrc, data->abs_tm);
        }
      } else if (audio_sent_observer_ != nullptr) {
        audio_sent_observer_->OnAudioFirstPacketSent(this, data->ssrc, data->abs_tm);
      }
      return;
    }
    default:
      BaseChannel::OnMessage(msg);
  }
}

// Called at the end of each description update, after the new direction is stored, so both
// decisions see it.
void VoiceChannel::ApplyMediaSendRecvState_w() {
  const bool recv = CanReceiveMedia_w();
  // Playout follows the receive state and send follows the send state; the two are set
  // independently and their results are not checked.
  media_channel()->SetPlayout(recv);
  const bool send = IsReadyToSendMedia_w();
  media_channel()->SetSend(send);
  RTC_LOG(LS_VERBOSE) << "Changing voice state, recv=" << recv << " send=" << send;
}

// Applies a local audio description on the worker thread: header extensions, then receive
// parameters, then demux payload types, then local streams, then direction and send/playout state;
// any failure returns false at that step.
bool VoiceChannel::SetLocalContent_w(const MediaContentDescription* content, vrtc::SdpType type,
                                     std::string* error_desc) {
  TRACE_EVENT0("vrtc", "VoiceChannel::SetLocalContent_w");
  RTC_LOG(LS_VERBOSE) << "Setting local voice description";
  // A null content or a non-audio content both end here with the same error.
  const AudioContentDescription* audio = content != nullptr ? content->AsAudio() : nullptr;
  if (audio == nullptr) {
    SetChannelError("Can't find audio content in local description.", error_desc);
    return false;
  }
  // Extensions are filtered once and the same list feeds both the header extension map and the
  // receive parameters.
  const std::vector<vrtc::RtpExtension> extensions =
      FilterHeaderExtensionsForTransport(audio->GetHeaderExtensions());
  UpdateRtpHeaderExtensionMap(extensions);
  media_channel()->SetExtmapAllowMixed(audio->ExtmapAllowMixed());

  // Starting from last_recv_params_ keeps codecs or extensions the description does not carry.
  AudioRecvParameters recv_params = last_recv_params_;
  FillRtpParameters(audio, extensions, &recv_params);
  if (!media_channel()->SetRecvParameters(recv_params)) {
    SetChannelError("Failed to set local audio description recv parameters.", error_desc);
    return false;
  }
  if (DirectionIncludesRecv(audio->GetDirection())) {
    for (const AudioCodec& codec : audio->GetCodecs()) AddDemuxPayloadType(codec.id);
    // A demux failure returns false without writing error_desc.
    if (!RegisterRtpDemuxerSink()) {
      RTC_LOG(LS_ERROR) << "Failed to set up audio demuxing.";
      return false;
    }
  }
  // last_recv_params_ is committed only after the media channel and demuxer accepted it, so a
  // failure above leaves the previous value as the base for the next call.
  last_recv_params_ = recv_params;
  // Streams are applied before the direction is stored, so a stream failure leaves the local
  // direction unchanged.
  if (!ApplyLocalStreams_w(audio->GetStreams(), type, error_desc)) {
    SetChannelError("Failed to set local audio description streams.", error_desc);
    return false;
  }
  set_local_direction(audio->GetDirection());
  ApplyMediaSendRecvState_w();
  return true;
}

// Mirrors SetLocalContent_w for the remote side: the remote description sets send parameters, and
// a remote that will not send empties the demux payload types.
bool VoiceChannel::SetRemoteContent_w(const MediaContentDescription* content, vrtc::SdpType type,
                                      std::string* error_desc, bool) {
  TRACE_EVENT0("vrtc", "VoiceChannel::SetRemoteContent_w");
  RTC_LOG(LS_VERBOSE) << "Setting remote voice description";
  const AudioContentDescription* audio = content != nullptr ? content->AsAudio() : nullptr;
  if (audio == nullptr) {
    SetChannelError("Can't find audio content in remote description.", error_desc);
    return false;
  }
  // Seeded from last_send_params_ for the same reason as the receive path.
  AudioSendParameters send_params = last_send_params_;
  FillRtpSendParameters(audio, FilterHeaderExtensionsForTransport(audio->GetHeaderExtensions()),
                        &send_params);
  // The mid always comes from this channel's content name, not from the description.
  send_params.mid = GetContentName();
  if (!media_channel()->SetSendParameters(send_params)) {
    SetChannelError("Failed to set remote audio description send parameters.", error_desc);
    return false;
  }
  last_send_params_ = send_params;
  // If the remote side will not send, no payload type is demuxed to this channel, and the sink is
  // registered again with the empty set.
  if (!DirectionIncludesSend(audio->GetDirection())) {
    ClearDemuxPayloadTypes();
    if (!RegisterRtpDemuxerSink()) {
      RTC_LOG(LS_ERROR) << "Failed to update audio demuxing.";
      return false;
    }
  }
  if (!UpdateRemoteStreams_w(audio->GetStreams(), type, error_desc)) {
    // The error text from UpdateRemoteStreams_w is logged before the generic message replaces it.
    if (error_desc != nullptr) RTC_LOG(LS_ERROR) << *error_desc;
    SetChannelError("Failed to set remote audio description streams.", error_desc);
    return false;
  }
  // Direction and send/playout state change only after every earlier step succeeded.
  set_remote_direction(audio->GetDirection());
  ApplyMediaSendRecvState_w();
  return true;
}

// ---------------------------------------------------------------------------
// VideoChannel

VideoChannel::VideoChannel(rtc::Thread* worker_thread, rtc::Thread* network_thread,
                           rtc::Thread* signaling_thread,
                           std::unique_ptr<VideoMediaChannel> media_channel,
                           const std::string& content_name, bool srtp_required,
                           const vrtc::CryptoOptions& crypto_options,
                           rtc::UniqueRandomIdGenerator* ssrc_generator)
    : BaseChannel(worker_thread, network_thread, signaling_thread, std::move(media_channel),
                  content_name, srtp_required, crypto_options, ssrc_generator) {}

// Same teardown order as the voice channel: observers first, then disable and deinit.
VideoChannel::~VideoChannel() {
  TRACE_EVENT0("vrtc", "VideoChannel::~VideoChannel");
  video_received_observer_ = nullptr;
  video_sent_observer_ = nullptr;
  Enable(false);
  Deinit();
}

// Blocks the caller until the worker thread has filled bwe_info, which is why a reference capture
// into the caller's pointer is allowed.
void VideoChannel::FillBitrateInfo(BandwidthEstimationInfo* bwe_info) {
  worker_thread()->Invoke<void>(rtc::Location("FillBitrateInfo", "../../pc/channel.cc:1200"),
                                [&] { media_channel()->FillBitrateInfo(bwe_info); });
}

// Same first-packet check as the voice channel, reported as a video packet.
void VideoChannel::DetectFirstPacketSent(bool rtcp, const rtc::CopyOnWriteBuffer& packet,
                                         const rtc::PacketOptions&) {
  uint32_t ssrc = 0;
  std::lock_guard<std::recursive_mutex> lock(first_frame_mutex_);
  if (!TakeFirstPacket(first_frame_switch_, packet_detector_.get(), rtcp, packet, &ssrc)) {
    return;
  }
  FirstFrameReporter().ReportVideoPacketSent(ssrc);
  OnVideoFirstPacketSent(this, ssrc, rtc::SteadyClockMillis());
}

// direction is pasted between literals at compile time, so it must be a string literal.
#define VIDEO_FIRST_LOG(direction, name) \
  RTC_LOG(LS_INFO) << "[FirstFrame][" direction "][Video]: " << name << " "

// Only logged; the received observer is notified from the key-packet callback instead.
void VideoChannel::OnVideoFirstPacketReceived(void*, uint32_t ssrc, int64_t abs_tm) {
  VIDEO_FIRST_LOG("Received", "OnVideoFirstPacketReceived")
      << "ssrc=" << ssrc << ", abs_tm=" << abs_tm;
}

// Posts MSG_FIRST_PACKET_RECEIVED, which OnMessage routes to the observer's key-packet method.
void VideoChannel::OnVideoFirstKeyPacketReceived(void*, uint32_t ssrc, int64_t abs_tm) {
  VIDEO_FIRST_LOG("Received", "OnVideoFirstKeyPacketReceived")
      << "ssrc=" << ssrc << ", abs_tm=" << abs_tm;
  signaling_thread()->Post(RTC_FROM_HERE, this, MSG_FIRST_PACKET_RECEIVED,
                           new FirstPacketMessageData(ssrc, abs_tm));
}

// Posts its own message id so OnMessage can call the key-frame-complete method.
void VideoChannel::OnVideoFirstKeyFrameComplete(void*, uint32_t ssrc, int64_t abs_tm) {
  VIDEO_FIRST_LOG("Received", "OnVideoFirstKeyFrameComplete")
      << "ssrc=" << ssrc << ", abs_tm=" << abs_tm;
  signaling_thread()->Post(RTC_FROM_HERE, this, MSG_FIRST_KEY_FRAME_COMPLETE,
                           new FirstPacketMessageData(ssrc, abs_tm));
}

// Only logged; no message is posted.
void VideoChannel::OnVideoFirstFramePreDecode(void*, int64_t abs_tm) {
  VIDEO_FIRST_LOG("Received", "OnVideoFirstFramePreDecode") << "abs_tm=" << abs_tm;
}

// Frame-level moments carry no SSRC, so 0 is posted and OnMessage passes only abs_tm on.
void VideoChannel::OnVideoFirstFrameDecoded(void*, int64_t abs_tm) {
  VIDEO_FIRST_LOG("Received", "OnVideoFirstFrameDecoded") << "abs_tm=" << abs_tm;
  signaling_thread()->Post(
      rtc::Location("OnVideoFirstFrameDecoded", "../../pc/channel.cc:1501"), this,
      MSG_FIRST_FRAME_DECODED, new FirstPacketMessageData(0, abs_tm));
}

// Capture is a send-side moment and reaches the sent observer.
void VideoChannel::OnVideoFirstFrameCapture(void*, int64_t abs_tm) {
  VIDEO_FIRST_LOG("Sent", "OnVideoFirstFrameCapture") << "abs_tm=" << abs_tm;
  signaling_thread()->Post(
      rtc::Location("OnVideoFirstFrameCapture", "../../pc/channel.cc:1508"), this,
      MSG_FIRST_FRAME_CAPTURE, new FirstPacketMessageData(0, abs_tm));
}

// Only logged; no message is posted.
void VideoChannel::OnVideoFirstFramePreEncode(void*, int64_t abs_tm) {
  VIDEO_FIRST_LOG("Sent", "OnVideoFirstFramePreEncode") << "abs_tm=" << abs_tm;
}

void VideoChannel::OnVideoFirstFrameEncoded(void*, int64_t abs_tm) {
  VIDEO_FIRST_LOG("Sent", "OnVideoFirstFrameEncoded") << "abs_tm=" << abs_tm;
  signaling_thread()->Post(
      rtc::Location("OnVideoFirstFrameEncoded", "../../pc/channel.cc:1520"), this,
      MSG_FIRST_FRAME_ENCODED, new FirstPacketMessageData(0, abs_tm));
}

// Posted before logging; the observer is called later on the signaling thread.
void VideoChannel::OnVideoFirstPacketSent(void*, uint32_t ssrc, int64_t abs_tm) {
  signaling_thread()->Post(RTC_FROM_HERE, this, MSG_FIRST_PACKET_SENT,
                           new FirstPacketMessageData(ssrc, abs_tm));
  VIDEO_FIRST_LOG("Sent", "OnVideoFirstPacketSent") << "ssrc=" << ssrc << ", abs_tm=" << abs_tm;
}

// Only logged; no observer is told of this moment.
void VideoChannel::OnVideoFirstFrameSent(void*, uint32_t ssrc, int64_t abs_tm) {
  VIDEO_FIRST_LOG("Sent", "OnVideoFirstFrameSent") << "ssrc=" << ssrc << ", abs_tm=" << abs_tm;
}

#undef VIDEO_FIRST_LOG

// Dispatches the six first-frame message ids to the received or sent observer on the signaling
// thread; other ids go to BaseChannel.
void VideoChannel::OnMessage(rtc::Message* msg) {
  switch (msg->message_id) {
    case MSG_FIRST_PACKET_RECEIVED:
    case MSG_FIRST_KEY_FRAME_COMPLETE:
    case MSG_FIRST_FRAME_DECODED:
    case MSG_FIRST_FRAME_CAPTURE:
    case MSG_FIRST_FRAME_ENCODED:
    case MSG_FIRST_PACKET_SENT: {
      std::unique_ptr<FirstPacketMessageData> data(
          static_cast<FirstPacketMessageData*>(msg->pdata));
      msg->pdata = nullptr;
      if (data == nullptr) return;
      // Each observer is read once, and a null one means its messages are dropped after the data
      // is freed.
      VideoFirstFrameReceivedCallback* received = video_received_observer_;
      VideoFirstFrameSentCallback* sent = video_sent_observer_;
      switch (msg->message_id) {
        case MSG_FIRST_PACKET_RECEIVED:
          if (received) received->OnVideoFirstKeyPacketReceived(this, data->ssrc, data->abs_tm);
          break;
        case MSG_FIRST_KEY_FRAME_COMPLETE:
          if (received) received->OnVideoFirstKeyFrameComplete(this, data->ssrc, data->abs_tm);
          break;
        case MSG_FIRST_FRAME_DECODED:
          if (received) received->OnVideoFirstFrameDecoded(this, data->abs_tm);
          break;
        case MSG_FIRST_FRAME_CAPTURE:
          if (sent) sent->OnVideoFirstFrameCapture(this, data->abs_tm);
          break;
        case MSG_FIRST_FRAME_ENCODED:
          if (sent) sent->OnVideoFirstFrameEncoded(this, data->abs_tm);
          break;
        // Only MSG_FIRST_PACKET_SENT is left among the outer cases, so it lands here.
        default:
          if (sent) sent->OnVideoFirstPacketSent(this, data->ssrc, data->abs_tm);
          break;
      }
      return;
    }
    default:
      BaseChannel::OnMessage(msg);
  }
}

void VideoChannel::ApplyMediaSendRecvState_w() {
  // Receiving is never switched off for video.
  const bool send = IsReadyToSendMedia_w();
  // A SetSend failure is logged but does not fail the description update that called this.
  if (!media_channel()->SetSend(send)) {
    RTC_LOG(LS_ERROR) << "Failed to SetSend on video channel";
  }
  RTC_LOG(LS_VERBOSE) << "Changing video state, send=" << send;
}

// Applies a local video description; beyond the audio steps, for answers it reconciles send-codec
// packetization with the receive codecs and may resend send parameters.
bool VideoChannel::SetLocalContent_w(const MediaContentDescription* content, vrtc::SdpType type,
                                     std::string* error_desc) {
  TRACE_EVENT0("vrtc", "VideoChannel::SetLocalContent_w");
  RTC_LOG(LS_VERBOSE) << "Setting local video description";
  const VideoContentDescription* video = content != nullptr ? content->AsVideo() : nullptr;
  if (video == nullptr) {
    SetChannelError("Can't find video content in local description.", error_desc);
    return false;
  }
  for (const VideoCodec& codec : video->GetCodecs()) {
    RTC_LOG(LS_INFO) << "[RSFEC] SetLocalContent: codec:" << codec.ToString();
  }
  const std::vector<vrtc::RtpExtension> extensions =
      FilterHeaderExtensionsForTransport(video->GetHeaderExtensions());
  UpdateRtpHeaderExtensionMap(extensions);
  media_channel()->SetExtmapAllowMixed(video->ExtmapAllowMixed());

  // Both parameter sets are seeded from their last applied values; only the receive set takes
  // values from this description.
  VideoRecvParameters recv_params = last_recv_params_;
  FillRtpParameters(video, extensions, &recv_params);
  VideoSendParameters send_params = last_send_params_;
  RTC_LOG(LS_VERBOSE) << "[RSFEC] before SetLocalContent send_params:" << send_params.ToString();
  RTC_LOG(LS_VERBOSE) << "[RSFEC] before SetLocalContent recv_params:" << recv_params.ToString();

  // Set when a send codec lost its packetization, so send parameters are pushed again only if
  // something changed.
  bool needs_send_params_update = false;
  // Runs before SetRecvParameters, so a packetization conflict returns without touching the media
  // channel.
  if (IsAnswer(type)) {
    for (VideoCodec& send_codec : send_params.codecs) {
      const absl::optional<VideoCodec> recv_codec =
          FindMatchingCodec(recv_params.codecs, send_codec);
      if (!recv_codec) continue;
      // A receive codec without packetization drops it from the send codec; for example receive
      // VP8 with none and send VP8 with one clears the send value.
      if (!recv_codec->packetization && send_codec.packetization) {
        send_codec.packetization.reset();
        needs_send_params_update = true;
      } else if (recv_codec->packetization != send_codec.packetization) {
        SetChannelError("Failed to set local answer due to invalid codec packetization.",
                        error_desc);
        return false;
      }
    }
  }
  // The codec checks above only read recv_params, so the receive set is applied unchanged.
  if (!media_channel()->SetRecvParameters(recv_params)) {
    SetChannelError("Failed to set local video description recv parameters.", error_desc);
    return false;
  }
  if (DirectionIncludesRecv(video->GetDirection())) {
    for (const VideoCodec& codec : video->GetCodecs()) AddDemuxPayloadType(codec.id);
    if (!RegisterRtpDemuxerSink()) {
      RTC_LOG(LS_ERROR) << "Failed to set up video demuxing.";
      return false;
    }
  }
  // Receive parameters are committed before the send update, so a send failure below leaves them
  // in place.
  last_recv_params_ = recv_params;
  // Only reached for answers in which a packetization was cleared.
  if (needs_send_params_update) {
    if (!media_channel()->SetSendParameters(send_params)) {
      SetChannelError("Failed to set send parameters.", error_desc);
      return false;
    }
    RTC_LOG(LS_INFO) << "[RSFEC] after SetLocalContent send_params:" << send_params.ToString();
    last_send_params_ = send_params;
  }
  // Streams and direction change only after both parameter sets were accepted.
  if (!ApplyLocalStreams_w(video->GetStreams(), type, error_desc)) {
    SetChannelError("Failed to set local video description streams.", error_desc);
    return false;
  }
  set_local_direction(video->GetDirection());
  ApplyMediaSendRecvState_w();
  return true;
}

// Applies a remote video description; stream_flag is copied into every remote stream, and for
// answers receive-codec packetization is reconciled with the send codecs.
bool VideoChannel::SetRemoteContent_w(const MediaContentDescription* content, vrtc::SdpType type,
                                      std::string* error_desc, bool stream_flag) {
  TRACE_EVENT0("vrtc", "VideoChannel::SetRemoteContent_w");
  RTC_LOG(LS_VERBOSE) << "Setting remote video description";
  const VideoContentDescription* video = content != nullptr ? content->AsVideo() : nullptr;
  if (video == nullptr) {
    SetChannelError("Can't find video content in remote description.", error_desc);
    return false;
  }
  // The caller's flag travels with every remote stream; the caller's
  // description itself stays as it was given.
  std::vector<StreamParams> streams = video->GetStreams();
  // Each stream's is_need_sync becomes stream_flag, whatever the description held.
  for (StreamParams& stream : streams) stream.is_need_sync = stream_flag;

  for (const VideoCodec& codec : video->GetCodecs()) {
    RTC_LOG(LS_INFO) << "[RSFEC] SetRemoteContent: codec:" << codec.ToString();
  }
  // Seeded from the last applied send parameters, then overwritten by what the description
  // carries.
  VideoSendParameters send_params = last_send_params_;
  RTC_LOG(LS_INFO) << "[RSFEC] before SetRemoteContent send_params:" << send_params.ToString();
  FillRtpSendParameters(video, FilterHeaderExtensionsForTransport(video->GetHeaderExtensions()),
                        &send_params);
  send_params.mid = GetContentName();
  // With the global EnableVideoRqfec switch on, mixed extmap is forced on whatever the description
  // says.
  if (VexoGlobalConfig::GetInstance()->EnableVideoRqfec.load()) {
    send_params.extmap_allow_mixed = true;
  }
  // conference_mode is only ever set here, never cleared, so a true value from last_send_params_
  // stays.
  if (video->GetConferenceMode()) send_params.conference_mode = true;

  VideoRecvParameters recv_params = last_recv_params_;
  bool needs_recv_params_update = false;
  // Mirror of the local answer check: a send codec without packetization clears it on the matching
  // receive codec, and any other mismatch fails before SetSendParameters.
  if (IsAnswer(type)) {
    for (VideoCodec& recv_codec : recv_params.codecs) {
      const absl::optional<VideoCodec> send_codec =
          FindMatchingCodec(send_params.codecs, recv_codec);
      if (!send_codec) continue;
      if (!send_codec->packetization && recv_codec.packetization) {
        recv_codec.packetization.reset();
        needs_recv_params_update = true;
      } else if (send_codec->packetization != recv_codec.packetization) {
        SetChannelError("Failed to set remote answer due to invalid codec packetization.",
                        error_desc);
        return false;
      }
    }
  }
  // Send parameters are applied and committed before any receive update, so a later failure leaves
  // them in place.
  if (!media_channel()->SetSendParameters(send_params)) {
    SetChannelError("Failed to set remote video description send parameters.", error_desc);
    return false;
  }
  RTC_LOG(LS_INFO) << "[RSFEC] after SetRemoteContent send_params:" << send_params.ToString();
  last_send_params_ = send_params;
  // Only reached for answers in which a receive packetization was cleared.
  if (needs_recv_params_update) {
    if (!media_channel()->SetRecvParameters(recv_params)) {
      SetChannelError("Failed to set recv parameters.", error_desc);
      return false;
    }
    last_recv_params_ = recv_params;
  }
  // As for voice, a remote that will not send empties the demux payload types.
  if (!DirectionIncludesSend(video->GetDirection())) {
    ClearDemuxPayloadTypes();
    if (!RegisterRtpDemuxerSink()) {
      RTC_LOG(LS_ERROR) << "Failed to update video demuxing.";
      return false;
    }
  }
  // The copied streams carrying stream_flag are passed, not the description's own list.
  if (!UpdateRemoteStreams_w(streams, type, error_desc)) {
    SetChannelError("Failed to set remote video description streams.", error_desc);
    return false;
  }
  set_remote_direction(video->GetDirection());
  ApplyMediaSendRecvState_w();
  return true;
}

}  // namespace rtcmedia
