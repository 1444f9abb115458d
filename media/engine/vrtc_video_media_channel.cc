// The video channel's negotiation side: creation, send and receive
// parameters, RTP parameters, the send switch, encoder fallback and switch,
// and the first-frame events.
#include "media/engine/vrtc_video_media_channel.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "media/engine/vrtc_media_engine.h"
#include "media/engine/vrtc_video_engine.h"
#include "media/base/first_frame_callback.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/trace_event.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/field_trial.h"

namespace rtcmedia {
namespace {

// Joins each codec's ToString text with ", " inside braces, for log lines; an empty list gives
// "{}".
std::string CodecListToString(const std::vector<VideoCodec>& codecs) {
  std::string out = "{";
  for (size_t i = 0; i < codecs.size(); ++i) {
    if (i > 0) out += ", ";
    out += codecs[i].ToString();
  }
  return out + "}";
}

// Like CodecListToString, but also prints each entry's RTX and three FEC payload types, so a
// receive-codec change log shows the full mapping before and after.
std::string CodecSettingsListToString(const std::vector<CodecSettings>& codecs) {
  std::ostringstream out;
  out << "{";
  for (size_t i = 0; i < codecs.size(); ++i) {
    if (i > 0) out << ", ";
    out << codecs[i].codec.ToString() << " rtx:" << codecs[i].rtx_payload_type
        << " rsfec:" << codecs[i].rsfec_payload_type << " rqfec:" << codecs[i].rqfec_payload_type
        << " flexfec:" << codecs[i].flexfec_payload_type;
  }
  out << "}";
  return out.str();
}

// Takes the list by value and sorts the copy by payload type, so the caller's vector keeps its
// order; std::sort is not stable, so entries sharing an id keep no defined relative order.
std::vector<CodecSettings> SortedByPayloadType(std::vector<CodecSettings> codecs) {
  std::sort(codecs.begin(), codecs.end(), [](const CodecSettings& a, const CodecSettings& b) {
    return a.codec.id < b.codec.id;
  });
  return codecs;
}

// The receive codec change test: the codec, ULPFEC and RTX count; the
// FlexFEC, RS-FEC and RQ-FEC payload types are applied on their own.
bool ReceiveCodecsDiffer(const std::vector<CodecSettings>& before,
                         const std::vector<CodecSettings>& after) {
  // Sorting both sides first makes the test ignore order: [VP8 96, VP9 98] against [VP9 98, VP8
  // 96] compares equal entry by entry and gives false. A different count is reported as a change
  // without further work.
  if (before.size() != after.size()) return true;
  std::vector<CodecSettings> a = SortedByPayloadType(before);
  std::vector<CodecSettings> b = SortedByPayloadType(after);
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].codec != b[i].codec || a[i].ulpfec != b[i].ulpfec ||
        a[i].rtx_payload_type != b[i].rtx_payload_type) {
      return true;
    }
  }
  return false;
}

// Fails on the first entry whose own format check fails, and also when no entry is of the video
// type, so an empty list, or one holding only RTX or FEC entries, is rejected and logged.
bool ValidateCodecFormats(const std::vector<VideoCodec>& codecs) {
  bool has_video = false;
  for (const VideoCodec& codec : codecs) {
    if (!codec.ValidateCodecFormat()) return false;
    if (codec.GetCodecType() == VideoCodec::CODEC_VIDEO) has_video = true;
  }
  if (!has_video) {
    RTC_LOG(LS_ERROR) << "Setting codecs without a video codec is invalid: "
                      << CodecListToString(codecs);
    return false;
  }
  return true;
}

// The DSCP value for a sender's network priority; none for a value outside
// the four the API defines.
absl::optional<int> DscpForNetworkPriority(double priority) {
  // Exact floating-point comparison: only these four values map, so 1.5 or 3.0 gets nullopt, which
  // SetRtpSendParameters turns into INVALID_RANGE.
  if (priority == 0.5) return 8;   // CS1, very low
  if (priority == 1.0) return 0;   // default
  if (priority == 2.0) return 36;  // AF42, medium
  if (priority == 4.0) return 34;  // AF41, high
  return absl::nullopt;
}

// Order-sensitive, field-by-field equality of two codec lists; the same codecs in another order
// count as different.
bool SameCodecParameters(const std::vector<vrtc::RtpCodecParameters>& a,
                         const std::vector<vrtc::RtpCodecParameters>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].kind != b[i].kind || a[i].payload_type != b[i].payload_type ||
        a[i].clock_rate != b[i].clock_rate || a[i].num_channels != b[i].num_channels ||
        a[i].max_ptime != b[i].max_ptime || a[i].ptime != b[i].ptime ||
        a[i].rtcp_feedback != b[i].rtcp_feedback || a[i].parameters != b[i].parameters) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Borrowing form: it passes a null owner, so the channel never deletes `call`.
VrtcVideoChannel::VrtcVideoChannel(VideoChannelCall* call, const MediaConfig& config,
                                   const VideoOptions& options,
                                   const vrtc::CryptoOptions& crypto_options,
                                   vrtc::VideoBitrateAllocatorFactory* bitrate_allocator_factory,
                                   VrtcVideoEngine* engine)
    : VrtcVideoChannel(call, nullptr, config, options, crypto_options, bitrate_allocator_factory,
                       engine) {}

// Owning form: both the raw pointer and the owner come from `call`, and the private constructor
// takes the owner by reference so the pointer is read before any move.
VrtcVideoChannel::VrtcVideoChannel(std::unique_ptr<VideoChannelCall> call,
                                   const MediaConfig& config, const VideoOptions& options,
                                   const vrtc::CryptoOptions& crypto_options,
                                   vrtc::VideoBitrateAllocatorFactory* bitrate_allocator_factory,
                                   VrtcVideoEngine* engine)
    : VrtcVideoChannel(call.get(), std::move(call), config, options, crypto_options,
                       bitrate_allocator_factory, engine) {}

// worker_thread_ is whatever thread runs the constructor, and every later re-post from other
// threads targets it. The handler pointer refers to the member default handler, so the handler
// lives exactly as long as the channel.
VrtcVideoChannel::VrtcVideoChannel(VideoChannelCall* call,
                                   std::unique_ptr<VideoChannelCall>&& owned_call,
                                   const MediaConfig& config, const VideoOptions& options,
                                   const vrtc::CryptoOptions& crypto_options,
                                   vrtc::VideoBitrateAllocatorFactory* bitrate_allocator_factory,
                                   VrtcVideoEngine* engine)
    : VideoMediaChannel(config),
      worker_thread_(rtc::Thread::Current()),
      engine_(engine),
      owned_call_(std::move(owned_call)),
      call_(call),
      global_config_(engine->global_config()),
      support_first_frame_callback_(engine->settings().support_first_frame_callback),
      unsignalled_ssrc_handler_(&default_unsignalled_ssrc_handler_),
      video_config_(config.video),
      encoder_factory_(engine->encoder_factory()),
      decoder_factory_(engine->decoder_factory()),
      bitrate_allocator_factory_(bitrate_allocator_factory),
      default_send_options_(options),
      discard_unknown_ssrc_packets_(
          vrtc::IsFieldTrialEnabled("VRTC-Video-DiscardPacketsWithUnknownSsrc")),
      crypto_options_(crypto_options) {
  // Later methods dereference call_ without checking, so a null call aborts here instead.
  RTC_CHECK(call_ != nullptr);
  // Before any send parameters arrive there is no minimum, a 300 kbps start, and -1 (no maximum)
  // on both the bitrate config and the stored bandwidth cap.
  bitrate_config_.min_bitrate_bps = 0;
  bitrate_config_.start_bitrate_bps = 300000;
  bitrate_config_.max_bitrate_bps = -1;
  send_params_.max_bandwidth_bps = -1;
  // Receive codecs start as the engine's whole list. The FEC payload types come from the first
  // entry, the same place SetRecvParameters reads them, so a first SetRecvParameters with a
  // matching first entry reports no FEC change.
  recv_codecs_ = MapCodecs(engine->codecs());
  if (!recv_codecs_.empty()) {
    recv_flexfec_payload_type_ = recv_codecs_.front().flexfec_payload_type;
    recv_rsfec_payload_type_ = recv_codecs_.front().rsfec_payload_type;
    recv_rqfec_payload_type_ = recv_codecs_.front().rqfec_payload_type;
  }
  // Packets of unknown SSRCs are buffered only under this trial; otherwise the pointer stays null
  // and its accessor returns null.
  if (vrtc::IsFieldTrialEnabled("VRTC-Video-BufferPacketsWithUnknownSsrc")) {
    unknown_ssrc_packet_buffer_ = std::make_unique<UnknownSsrcPacketBuffer>();
  }
}

// Send holders are cleared first, then receive holders, while every member they may use is still
// alive.
VrtcVideoChannel::~VrtcVideoChannel() {
  // The holders destroy their call streams; the call must still be there.
  send_streams_.clear();
  receive_streams_.clear();
}

// The owner is looked up on every call rather than cached, because the base channel can change;
// the result is null without an owner.
VideoFirstFrameReceivedCallback* VrtcVideoChannel::FirstFrameReceivedRelay() {
  MediaChannelOwner* owner = GetBaseChannel();
  return owner != nullptr ? owner->video_first_frame_received() : nullptr;
}

VideoFirstFrameSentCallback* VrtcVideoChannel::FirstFrameSentRelay() {
  MediaChannelOwner* owner = GetBaseChannel();
  return owner != nullptr ? owner->video_first_frame_sent() : nullptr;
}

// ---------------------------------------------------------------------------
// Send parameters.

bool VrtcVideoChannel::GetChangedSendParameters(const VideoSendParameters& params,
                                                SendParameterChanges* changes) const {
  // Both the codec list and the header extensions must validate; on failure `changes` is left as
  // it was and the caller stores nothing.
  if (!ValidateCodecFormats(params.codecs) || !ValidateRtpExtensions(params.extensions)) {
    return false;
  }
  std::vector<CodecSettings> mapped = MapCodecs(params.codecs);

  // Remote preference first, the encoder's own order second; each
  // implementation serves at most one negotiated entry.
  std::vector<vrtc::SdpVideoFormat> implementations;
  // Without an encoder factory the implementation list stays empty, nothing can match, and the
  // call fails below with "No video codecs supported."
  if (encoder_factory_ != nullptr) implementations = encoder_factory_->GetImplementations();
  std::vector<CodecSettings> negotiated;
  for (const CodecSettings& entry : mapped) {
    // A matched implementation is erased so that a later remote entry cannot claim it, but the
    // scan goes on, so one remote entry may yield several negotiated copies. Example: remote
    // [H264, VP8] with implementations [VP8, H264] gives [H264, VP8].
    for (auto it = implementations.begin(); it != implementations.end();) {
      if (IsSameCodec(entry.codec.name, entry.codec.params, it->name, it->parameters)) {
        CodecSettings copy = entry;
        // insert never overwrites, so a remote parameter keeps its value and the implementation
        // only adds keys that the remote did not send.
        for (const auto& [key, value] : it->parameters) copy.codec.params.insert({key, value});
        negotiated.push_back(std::move(copy));
        it = implementations.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (negotiated.empty()) {
    RTC_LOG(LS_ERROR) << "No video codecs supported.";
    return false;
  }

  // These trial checks run before the comparison below, so it sees the same -1 values that were
  // stored earlier, and a disabled FEC type never shows up as a change on its own.
  if (!vrtc::IsFieldTrialEnabled("VRTC-FlexFEC-03")) {
    RTC_LOG(LS_SENSITIVE) << "VRTC-FlexFEC-03 field trial is not enabled.";
    for (CodecSettings& c : negotiated) c.flexfec_payload_type = -1;
  }
  if (!vrtc::IsFieldTrialEnabled("VRTC-RSFec")) {
    RTC_LOG(LS_SENSITIVE) << "VRTC-RSFEC field trial is not enabled.";
    for (CodecSettings& c : negotiated) c.rsfec_payload_type = -1;
  }
  if (!vrtc::IsFieldTrialEnabled("VRTC-RQFec")) {
    RTC_LOG(LS_SENSITIVE) << "VRTC-RQFEC field trial is not enabled.";
    for (CodecSettings& c : negotiated) c.rqfec_payload_type = -1;
  }

  // The send codec is chosen again only when the negotiated list changed, and then it becomes the
  // first entry unless it already is. With an unchanged list, a codec picked by
  // RequestEncoderSwitch stays. After RequestEncoderFallback has shortened the stored list, the
  // same parameters differ again and bring back the full list and its first codec.
  if (negotiated != negotiated_codecs_) {
    changes->negotiated_codecs = negotiated;
    if (!send_codec_ || *send_codec_ != negotiated.front()) {
      changes->send_codec = negotiated.front();
    }
  }
  if (params.extmap_allow_mixed != ExtmapAllowMixed()) {
    changes->extmap_allow_mixed = params.extmap_allow_mixed;
  }
  // On the send side redundant extensions are dropped, while the receive side keeps them. Unset
  // stored extensions count as changed, so the first call always reports them.
  std::vector<vrtc::RtpExtension> filtered = FilterRtpExtensions(
      params.extensions, vrtc::RtpExtension::IsSupportedForVideo, /*filter_redundant=*/true);
  if (!send_rtp_extensions_ || *send_rtp_extensions_ != filtered) {
    changes->rtp_header_extensions = filtered;
  }
  if (params.mid != send_params_.mid) changes->mid = params.mid;
  // A cap below -1 reports no bandwidth change; a cap of 0 is reported as -1.
  if (params.max_bandwidth_bps >= -1 && params.max_bandwidth_bps != send_params_.max_bandwidth_bps) {
    // 0 is "no limit" on the wire as well.
    changes->max_bandwidth_bps = params.max_bandwidth_bps == 0 ? -1 : params.max_bandwidth_bps;
  }
  if (params.conference_mode != send_params_.conference_mode) {
    changes->conference_mode = params.conference_mode;
  }
  // The RTCP mode is reported only when the reduced-size flag flips; ApplyChangedParams then
  // pushes it to the receive streams together with the send codec's feedback.
  if (params.rtcp.reduced_size != send_params_.rtcp.reduced_size) {
    changes->rtcp_mode =
        params.rtcp.reduced_size ? vrtc::RtcpMode::kReducedSize : vrtc::RtcpMode::kCompound;
  }
  return true;
}

bool VrtcVideoChannel::SetSendParameters(const VideoSendParameters& params) {
  TRACE_EVENT0("vrtc", "VrtcVideoChannel::SetSendParameters");
  RTC_LOG(LS_SENSITIVE) << "[RSFEC] SetSendParameters: " << params.ToString();
  SendParameterChanges changes;
  // A rejected parameter set returns false before anything is stored, so the channel keeps its
  // previous send state.
  if (!GetChangedSendParameters(params, &changes)) return false;
  if (changes.negotiated_codecs) {
    for (const CodecSettings& codec : *changes.negotiated_codecs) {
      RTC_LOG(LS_INFO) << "Negotiated codec: " << codec.codec.ToString();
    }
  }
  // Stored before ApplyChangedParams, because that method reads the bandwidth cap and the RTCP
  // flag from send_params_ rather than from `changes`.
  send_params_ = params;
  // What was stored is what was applied: 0 means no maximum.
  if (send_params_.max_bandwidth_bps == 0) send_params_.max_bandwidth_bps = -1;
  ApplyChangedParams(changes);
  return true;
}

void VrtcVideoChannel::ApplyChangedParams(const SendParameterChanges& changes) {
  // Only the fields present in `changes` are applied; an empty change set still reaches every send
  // stream below.
  if (changes.negotiated_codecs) negotiated_codecs_ = *changes.negotiated_codecs;
  if (changes.send_codec) {
    send_codec_ = changes.send_codec;
    RTC_LOG(LS_INFO) << "[RSFEC] ApplyChangedParams RSFec PT:" << send_codec_->rsfec_payload_type
                     << " RQFec PT:" << send_codec_->rqfec_payload_type
                     << " FlexFec PT:" << send_codec_->flexfec_payload_type;
  }
  if (changes.extmap_allow_mixed) SetExtmapAllowMixed(*changes.extmap_allow_mixed);
  if (changes.rtp_header_extensions) {
    send_rtp_extensions_ = changes.rtp_header_extensions;
    for (const vrtc::RtpExtension& extension : *send_rtp_extensions_) {
      RTC_LOG(LS_SENSITIVE) << "[PTPTimeStamp] Video ApplyChangedParams Ext:"
                            << extension.ToString();
    }
  }
  // Example: a send codec with its own min, start and max, plus a cap of 2,000,000, gives the
  // codec's min and start and a max of 2,000,000. A change to the cap alone keeps the codec limits
  // but sends a start of -1. Without a send codec, only the cap is applied.
  if (changes.send_codec || changes.max_bandwidth_bps) {
    // Clears any earlier cap when there is none now; with a send codec, the codec's own maximum
    // then replaces it.
    if (send_params_.max_bandwidth_bps == -1) bitrate_config_.max_bitrate_bps = -1;
    if (send_codec_) {
      const BitrateConstraints limits = GetBitrateConfigForCodec(send_codec_->codec);
      bitrate_config_.min_bitrate_bps = limits.min_bitrate_bps;
      bitrate_config_.start_bitrate_bps = limits.start_bitrate_bps;
      bitrate_config_.max_bitrate_bps = limits.max_bitrate_bps;
      // Only a new codec restarts the estimate.
      if (!changes.send_codec) bitrate_config_.start_bitrate_bps = -1;
    }
    // A non-negative cap overrides the codec's maximum.
    if (send_params_.max_bandwidth_bps >= 0) {
      bitrate_config_.max_bitrate_bps =
          send_params_.max_bandwidth_bps == 0 ? -1 : send_params_.max_bandwidth_bps;
    }
    // The media transport of this tree takes no bitrate limits, so they
    // always go to the call's send transport controller.
    call_->SetSdpBitrateParameters(bitrate_config_);
  }
  // Each send holder receives the same change set and takes from it the fields it uses.
  for (auto& [ssrc, stream] : send_streams_) stream->SetSendParameters(changes);
  // Receive streams take their LNTF, NACK and transport-cc feedback from the send codec, so a
  // change of send codec reconfigures every receive stream; without a send codec, a default
  // VideoCodec is used.
  if (changes.send_codec || changes.rtcp_mode) {
    RTC_LOG(LS_INFO) << "SetFeedbackOptions on all the receive streams because the send codec or "
                        "RTCP mode has changed.";
    const VideoCodec codec = send_codec_ ? send_codec_->codec : VideoCodec();
    const vrtc::RtcpMode mode =
        send_params_.rtcp.reduced_size ? vrtc::RtcpMode::kReducedSize : vrtc::RtcpMode::kCompound;
    for (auto& [ssrc, stream] : receive_streams_) {
      stream->SetFeedbackParameters(HasLntf(codec), HasNack(codec), HasTransportCc(codec), mode);
    }
  }
}

// ---------------------------------------------------------------------------
// Receive parameters.

bool VrtcVideoChannel::SetRecvParameters(const VideoRecvParameters& params) {
  TRACE_EVENT0("vrtc", "VrtcVideoChannel::SetRecvParameters");
  RTC_LOG(LS_SENSITIVE) << "SetRecvParameters: " << params.ToString();
  // All validation here and in the loop below happens before any member is written, so a rejected
  // call changes nothing.
  if (!ValidateCodecFormats(params.codecs) || !ValidateRtpExtensions(params.extensions)) {
    return false;
  }
  std::vector<CodecSettings> mapped = MapCodecs(params.codecs);
  if (mapped.empty()) {
    RTC_LOG(LS_ERROR) << "SetRecvParameters called without any video codecs.";
    return false;
  }
  const std::vector<VideoCodec> local_codecs = engine_->codecs();
  // Each remote codec must match one of the engine's codecs; a single unknown codec rejects the
  // whole call.
  for (const CodecSettings& settings : mapped) {
    if (!FindMatchingCodec(local_codecs, settings.codec)) {
      RTC_LOG(LS_ERROR) << "SetRecvParameters called with unsupported video codec: "
                        << settings.codec.ToString();
      return false;
    }
  }

  RecvParameterChanges changes;
  // Only codec, ULPFEC and RTX differences mark the codec settings as changed; the FEC payload
  // types are compared separately below.
  if (ReceiveCodecsDiffer(recv_codecs_, mapped)) changes.codec_settings = mapped;
  std::vector<vrtc::RtpExtension> filtered = FilterRtpExtensions(
      params.extensions, vrtc::RtpExtension::IsSupportedForVideo, /*filter_redundant=*/false);
  if (filtered != recv_rtp_extensions_) changes.rtp_header_extensions = filtered;

  // The FlexFEC, RS-FEC and RQ-FEC payload types are read from the first codec entry only. Each
  // member is updated along with its change, so the next call compares against the new value.
  const CodecSettings& first = mapped.front();
  if (first.flexfec_payload_type != recv_flexfec_payload_type_) {
    RTC_LOG(LS_INFO) << "Changing FlexFEC payload type (recv) from " << recv_flexfec_payload_type_
                     << " to " << first.flexfec_payload_type;
    changes.flexfec_payload_type = first.flexfec_payload_type;
    recv_flexfec_payload_type_ = first.flexfec_payload_type;
  }
  if (first.rsfec_payload_type != recv_rsfec_payload_type_) {
    RTC_LOG(LS_INFO) << "Changing RSFEC payload type (recv) from " << recv_rsfec_payload_type_
                     << " to " << first.rsfec_payload_type;
    changes.rsfec_payload_type = first.rsfec_payload_type;
    recv_rsfec_payload_type_ = first.rsfec_payload_type;
  }
  if (first.rqfec_payload_type != recv_rqfec_payload_type_) {
    RTC_LOG(LS_INFO) << "Changing RQFEC payload type (recv) from " << recv_rqfec_payload_type_
                     << " to " << first.rqfec_payload_type;
    changes.rqfec_payload_type = first.rqfec_payload_type;
    recv_rqfec_payload_type_ = first.rqfec_payload_type;
  }
  if (changes.rtp_header_extensions) recv_rtp_extensions_ = *changes.rtp_header_extensions;
  if (changes.codec_settings) {
    RTC_LOG(LS_INFO) << "Changing recv codecs from " << CodecSettingsListToString(recv_codecs_)
                     << " to " << CodecSettingsListToString(mapped);
    recv_codecs_ = mapped;
  }
  // Every receive holder gets the change set, even when it is empty.
  for (auto& [ssrc, stream] : receive_streams_) stream->SetRecvParameters(changes);
  // Stored last, only on success; GetRtpReceiveParameters lists these codecs rather than
  // recv_codecs_.
  recv_params_ = params;
  return true;
}

// ---------------------------------------------------------------------------
// Sending.

bool VrtcVideoChannel::SetSend(bool send) {
  TRACE_EVENT0("vrtc", "VrtcVideoChannel::SetSend");
  RTC_LOG(LS_SENSITIVE) << "SetSend: " << (send ? "true" : "false");
  // Turning sending off is always accepted; turning it on needs a send codec, set by
  // SetSendParameters or by an encoder switch.
  if (send && !send_codec_) {
    RTC_LOG(LS_SENSITIVE) << "SetSend(true) called before setting codec.";
    return false;
  }
  // The flag is recorded only after every send stream has been told.
  for (auto& [ssrc, stream] : send_streams_) stream->SetSend(send);
  sending_ = send;
  return true;
}

// Returns only the codec part of the send setting, without its RTX or FEC payload types; `codec`
// is left untouched on failure.
bool VrtcVideoChannel::GetSendCodec(VideoCodec* codec) {
  if (!send_codec_) {
    RTC_LOG(LS_SENSITIVE) << "GetSendCodec: No send codec set.";
    return false;
  }
  *codec = send_codec_->codec;
  return true;
}

vrtc::VideoPauseStatusObserver* VrtcVideoChannel::SetVideoSend(
    uint32_t ssrc, const VideoOptions* options,
    rtc::VideoSourceInterface<vrtc::VideoFrame>* source) {
  TRACE_EVENT0("vrtc", "SetVideoSend");
  RTC_LOG(LS_INFO) << "SetVideoSend (ssrc= " << ssrc << ", options: "
                   << (options != nullptr ? options->ToString() : "nullptr")
                   << ", source = " << (source != nullptr ? "(source)" : "nullptr") << ")";
  // Options and source go to the holder for that SSRC; an unknown SSRC yields null instead of a
  // pause-status observer.
  auto it = send_streams_.find(ssrc);
  if (it == send_streams_.end()) {
    RTC_LOG(LS_ERROR) << "No sending stream on ssrc " << ssrc;
    return nullptr;
  }
  return it->second->SetVideoSend(options, source);
}

// ---------------------------------------------------------------------------
// RTP parameters.

vrtc::RtpParameters VrtcVideoChannel::GetRtpSendParameters(uint32_t ssrc) const {
  auto it = send_streams_.find(ssrc);
  if (it == send_streams_.end()) {
    RTC_LOG(LS_WARNING) << "Attempting to get RTP send parameters for stream "
                        << "with ssrc " << ssrc << " which doesn't exist.";
    return vrtc::RtpParameters();
  }
  // The holder supplies the encodings and the rest, while the codec list comes from
  // send_params_.codecs, that is, the codecs as last passed to SetSendParameters, not the
  // negotiated subset.
  vrtc::RtpParameters rtp_params = it->second->rtp_parameters();
  for (const VideoCodec& codec : send_params_.codecs) {
    rtp_params.codecs.push_back(codec.ToCodecParameters());
  }
  return rtp_params;
}

vrtc::RTCError VrtcVideoChannel::SetRtpSendParameters(uint32_t ssrc,
                                                      const vrtc::RtpParameters& parameters) {
  TRACE_EVENT0("vrtc", "VrtcVideoChannel::SetRtpSendParameters");
  auto it = send_streams_.find(ssrc);
  if (it == send_streams_.end()) {
    RTC_LOG(LS_ERROR) << "Attempting to set RTP send parameters for stream "
                      << "with ssrc " << ssrc << " which doesn't exist.";
    return vrtc::RTCError(vrtc::RTCErrorType::INTERNAL_ERROR);
  }
  // The codec list must equal, in order and field by field, the one GetRtpSendParameters returns,
  // so a caller has to pass the fetched list back unchanged.
  if (!SameCodecParameters(GetRtpSendParameters(ssrc).codecs, parameters.codecs)) {
    RTC_LOG(LS_ERROR) << "Using SetParameters to change the set of codecs "
                      << "is not currently supported.";
    return vrtc::RTCError(vrtc::RTCErrorType::INTERNAL_ERROR);
  }
  // Only the first encoding's network priority selects the DSCP; an unmapped value rejects the
  // whole call before the stream sees it.
  if (!parameters.encodings.empty()) {
    const double priority = parameters.encodings[0].network_priority;
    absl::optional<int> dscp = DscpForNetworkPriority(priority);
    if (!dscp) {
      RTC_LOG(LS_WARNING) << "Received invalid send network priority: " << priority;
      return vrtc::RTCError(vrtc::RTCErrorType::INVALID_RANGE);
    }
    SetPreferredDscp(*dscp);
  }
  std::ostringstream info;
  // Builds a log line of each encoding's SSRC (or "no optional") and its active flag as 1 or 0.
  for (const vrtc::RtpEncodingParameters& encoding : parameters.encodings) {
    info << " ssrc:";
    if (encoding.ssrc) {
      info << *encoding.ssrc;
    } else {
      info << "no optional";
    }
    info << " " << (encoding.active ? 1 : 0);
  }
  RTC_LOG(LS_INFO) << "SetRtpSendParameters SSRC:" << ssrc << " info:" << info.str();
  return it->second->ApplyRtpParameters(parameters);
}

vrtc::RtpParameters VrtcVideoChannel::GetRtpReceiveParameters(uint32_t ssrc) const {
  vrtc::RtpParameters rtp_params;
  // SSRC 0 names the default stream for unsignalled SSRCs. It is reported only once a default sink
  // exists, with one encoding without an SSRC and with the default header extensions and RTCP
  // mode.
  if (ssrc == 0) {
    if (default_unsignalled_ssrc_handler_.default_sink() == nullptr) {
      RTC_LOG(LS_WARNING) << "Attempting to get RTP parameters for the default, unsignaled video "
                             "receive stream, but not yet configured to receive such a stream.";
      return rtp_params;
    }
    rtp_params.encodings.emplace_back();
  } else {
    VrtcVideoReceiveStream* stream = FindReceiveStream(ssrc);
    if (stream == nullptr) {
      RTC_LOG(LS_WARNING) << "Attempting to get RTP receive parameters for stream "
                          << "with SSRC " << ssrc << " which doesn't exist.";
      return vrtc::RtpParameters();
    }
    std::vector<uint32_t> primary_ssrcs;
    // One encoding per primary SSRC of the stream, so a stream with simulcast SSRCs 1, 2 and 3
    // yields three encodings.
    stream->stream_params().GetPrimarySsrcs(&primary_ssrcs);
    for (uint32_t primary : primary_ssrcs) {
      rtp_params.encodings.emplace_back();
      rtp_params.encodings.back().ssrc = primary;
    }
    rtp_params.header_extensions = stream->config().rtp.extensions;
    rtp_params.rtcp.reduced_size = stream->config().rtp.rtcp_mode == vrtc::RtcpMode::kReducedSize;
  }
  for (const VideoCodec& codec : recv_params_.codecs) {
    rtp_params.codecs.push_back(codec.ToCodecParameters());
  }
  return rtp_params;
}

bool VrtcVideoChannel::SetRtpReceiveParameters(uint32_t ssrc,
                                               const vrtc::RtpParameters& parameters) {
  TRACE_EVENT0("vrtc", "VrtcVideoChannel::SetRtpReceiveParameters");
  // These existence checks mirror GetRtpReceiveParameters, so an unknown stream fails here rather
  // than by comparison against empty parameters.
  if (ssrc == 0) {
    if (default_unsignalled_ssrc_handler_.default_sink() == nullptr) {
      RTC_LOG(LS_WARNING) << "Attempting to set RTP parameters for the default, unsignaled video "
                             "receive stream, but not yet configured to receive such a stream.";
      return false;
    }
  } else if (FindReceiveStream(ssrc) == nullptr) {
    RTC_LOG(LS_WARNING) << "Attempting to set RTP receive parameters for stream "
                        << "with SSRC " << ssrc << " which doesn't exist.";
    return false;
  }
  // Nothing of the receive side can be changed this way: only the current
  // parameters themselves are accepted.
  const vrtc::RtpParameters current = GetRtpReceiveParameters(ssrc);
  // Codecs, header extensions, encoding count and the reduced-size flag must all equal the current
  // values.
  if (!SameCodecParameters(current.codecs, parameters.codecs) ||
      current.header_extensions != parameters.header_extensions ||
      current.encodings.size() != parameters.encodings.size() ||
      current.rtcp.reduced_size != parameters.rtcp.reduced_size) {
    RTC_LOG(LS_ERROR) << "Changing the RTP receive parameters is currently unsupported.";
    return false;
  }
  // Encodings are compared by SSRC only, position by position; other encoding fields are not
  // checked.
  for (size_t i = 0; i < current.encodings.size(); ++i) {
    if (current.encodings[i].ssrc != parameters.encodings[i].ssrc) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Encoder fallback and switch, from the encoders' threads.

void VrtcVideoChannel::RequestEncoderFallback() {
  // Runs on the worker thread, so negotiated_codecs_ and send_codec_ are only ever touched there.
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, worker_thread_, [this] {
    // Falling back needs at least a second entry.
    if (negotiated_codecs_.size() <= 1) {
      RTC_LOG(LS_WARNING) << "Encoder failed but no fallback codec is available";
      return;
    }
    SendParameterChanges changes;
    // Drops the first negotiated entry and sends with the next: [VP9, VP8, H264] becomes [VP8,
    // H264], with VP8 sent. The first entry is the one dropped, whichever codec is being sent at
    // the time.
    changes.negotiated_codecs =
        std::vector<CodecSettings>(negotiated_codecs_.begin() + 1, negotiated_codecs_.end());
    changes.send_codec = changes.negotiated_codecs->front();
    // No max-bandwidth change is set, but the new send codec alone recomputes the bitrate config
    // with a fresh start bitrate.
    ApplyChangedParams(changes);
  });
}

void VrtcVideoChannel::RequestEncoderSwitch(const std::string& codec_name,
                                            const absl::optional<std::string>& param,
                                            const absl::optional<std::string>& value) {
  // The arguments are captured by value, so the closure holds its own copies after the caller
  // returns.
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, worker_thread_, [this, codec_name, param, value] {
    // The first negotiated entry, in negotiated order, that has the name and, when given, the
    // parameter and value is chosen; a value without a parameter is ignored. Example: name "VP9"
    // with param "profile-id" and value "2" skips any VP9 entry whose profile-id differs.
    for (const CodecSettings& candidate : negotiated_codecs_) {
      if (candidate.codec.name != codec_name) continue;
      if (param) {
        auto it = candidate.codec.params.find(*param);
        if (it == candidate.codec.params.end()) continue;
        if (value && it->second != *value) continue;
      }
      // Choosing the codec already being sent changes nothing. negotiated_codecs_ is left as it
      // is, so a later fallback still drops the list's first entry.
      if (!send_codec_ || *send_codec_ != candidate) {
        SendParameterChanges changes;
        changes.send_codec = candidate;
        ApplyChangedParams(changes);
      }
      return;
    }
    // Reached only when no negotiated entry matched.
    RTC_LOG(LS_WARNING) << "Requested encoder with codec_name:" << codec_name
                        << ", param:" << param.value_or("none")
                        << " and value:" << value.value_or("none")
                        << "not found. No switch performed.";
  });
}

// ---------------------------------------------------------------------------
// First-frame events. The owning channel is read on the worker thread only:
// the base channel may be swapped there while a decoder thread reports.

#define VRTC_FORWARD_FIRST_FRAME(Event, Relay)                                        \
  void VrtcVideoChannel::Event(void* /*source*/, int64_t abs_tm) {                    \
    invoker_.AsyncInvoke<void>(RTC_FROM_HERE, worker_thread_, [this, abs_tm] {        \
      if (auto* relay = Relay()) relay->Event(this, abs_tm);                          \
    });                                                                               \
  }

// Each line defines one handler that drops the source pointer and looks the relay up inside the
// posted closure, so the owner is read on the worker thread; the channel itself is passed on as
// the source. Capture and encode events go to the sent relay, decode events to the received relay.
VRTC_FORWARD_FIRST_FRAME(OnVideoFirstFrameCapture, FirstFrameSentRelay)
VRTC_FORWARD_FIRST_FRAME(OnVideoFirstFramePreEncode, FirstFrameSentRelay)
VRTC_FORWARD_FIRST_FRAME(OnVideoFirstFrameEncoded, FirstFrameSentRelay)
VRTC_FORWARD_FIRST_FRAME(OnVideoFirstFramePreDecode, FirstFrameReceivedRelay)
VRTC_FORWARD_FIRST_FRAME(OnVideoFirstFrameDecoded, FirstFrameReceivedRelay)
#undef VRTC_FORWARD_FIRST_FRAME

void VrtcVideoChannel::OnVideoFirstKeyPacketReceived(void* /*source*/, uint32_t ssrc,
                                                     int64_t abs_tm) {
  // Same pattern, with the SSRC carried along; nothing is delivered when the owner has no received
  // relay at the time the closure runs.
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, worker_thread_, [this, ssrc, abs_tm] {
    if (auto* relay = FirstFrameReceivedRelay()) relay->OnVideoFirstKeyPacketReceived(this, ssrc, abs_tm);
  });
}

void VrtcVideoChannel::OnVideoFirstKeyFrameComplete(void* /*source*/, uint32_t ssrc,
                                                    int64_t abs_tm) {
  // Like the key-packet event: the relay is read when the closure runs on the worker thread, and
  // the SSRC and time are passed through unchanged.
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, worker_thread_, [this, ssrc, abs_tm] {
    if (auto* relay = FirstFrameReceivedRelay()) relay->OnVideoFirstKeyFrameComplete(this, ssrc, abs_tm);
  });
}

}  // namespace rtcmedia
