/*
 * Voice media channel that keeps send and receive stream holders keyed by SSRC. It turns
 * negotiated parameters into a send codec spec, a payload-type-to-format decoder map and header
 * extension lists, and pushes each change to the call and to every existing stream; streams added
 * later copy the stored values when they are created. A packet for an unknown SSRC makes the
 * channel build a receive stream from the unsignaled template and deliver the packet again, while
 * outgoing RTP and RTCP come back through SendRtp and SendRtcp. The constructor registers with the
 * engine, and the destructor removes every stream before unregistering. SSRC 0 addresses the
 * unsignaled-stream defaults in the volume, delay, decryptor, sink and receive-parameter calls.
 */
#include "media/engine/vrtc_voice_media_channel.h"

#include <algorithm>
#include <utility>

#include "absl/strings/match.h"
#include "api/call/audio_sink.h"
#include "media/engine/vrtc_media_engine.h"
#include "media/engine/vrtc_voice_stream_holders.h"
#include "rtc_base/checks.h"
#include "media/base/first_frame_callback.h"
#include "rtc_base/logging.h"
#include "rtc_base/packet_options.h"
#include "system_wrappers/include/field_trial.h"
#include "system_wrappers/include/metrics.h"

namespace rtcmedia {
namespace {

// Fixed RTP header length. OnPacketReceived needs at least this many bytes before it reads the
// SSRC.
constexpr size_t kRtpHeaderSize = 12;

// Case-insensitive, so "cn" and "CN" name the same codec in every check below.
bool IsCodec(const AudioCodec& codec, const char* name) {
  return absl::EqualsIgnoreCase(codec.name, name);
}

// "name/clock/channels {  a=b }" " (pt)", as the send-codec logs show codecs.
std::string CodecText(const AudioCodec& codec) {
  std::string text = codec.name + "/" + std::to_string(codec.clockrate) + "/" +
                     std::to_string(codec.channels);
  if (!codec.params.empty()) {
    text += " {";
    for (const auto& param : codec.params) text += " " + param.first + "=" + param.second;
    text += " }";
  }
  text += " (" + std::to_string(codec.id) + ")";
  return text;
}

vrtc::SdpAudioFormat AudioCodecToSdpAudioFormat(const AudioCodec& codec) {
  return vrtc::SdpAudioFormat(codec.name, codec.clockrate, codec.channels, codec.params);
}

// Refuses the whole list at the first payload type outside 0..127 and logs that codec.
bool ValidatePayloadTypes(const std::vector<AudioCodec>& codecs) {
  for (const AudioCodec& codec : codecs) {
    if (codec.id < 0 || codec.id > 127) {
      RTC_LOG(LS_WARNING) << "Codec payload type out of range: " << CodecText(codec);
      return false;
    }
  }
  return true;
}

// The telephone-event codec with the lowest clock rate (the first on a tie).
absl::optional<AudioCodec> LowestRateDtmfCodec(const std::vector<AudioCodec>& codecs) {
  absl::optional<AudioCodec> best;
  for (const AudioCodec& codec : codecs) {
    if (!IsCodec(codec, "telephone-event")) continue;
    // Strict less-than keeps the earlier codec on equal rates. For example, telephone-event
    // entries at 48000, 8000 and 8000 yield the first 8000 one.
    if (!best || codec.clockrate < best->clockrate) best = codec;
  }
  return best;
}

std::string StreamParamsText(const StreamParams& sp) { return sp.ToString(); }

// Assembles the SSRC big-endian from header bytes 8..11. The caller must have checked that the
// buffer holds at least kRtpHeaderSize bytes.
uint32_t ReadSsrc(const uint8_t* rtp) {
  return (static_cast<uint32_t>(rtp[8]) << 24) | (static_cast<uint32_t>(rtp[9]) << 16) |
         (static_cast<uint32_t>(rtp[10]) << 8) | static_cast<uint32_t>(rtp[11]);
}

// Field-by-field equality, used to tell whether a caller of SetRtpSendParameters is trying to
// change codecs.
bool SameCodecParameters(const vrtc::RtpCodecParameters& a, const vrtc::RtpCodecParameters& b) {
  return a.name == b.name && a.kind == b.kind && a.payload_type == b.payload_type &&
         a.clock_rate == b.clock_rate && a.num_channels == b.num_channels &&
         a.max_ptime == b.max_ptime && a.ptime == b.ptime && a.rtcp_feedback == b.rtcp_feedback &&
         a.parameters == b.parameters;
}

// Order matters: the same codecs in a different order count as a different list.
bool SameCodecList(const std::vector<vrtc::RtpCodecParameters>& a,
                   const std::vector<vrtc::RtpCodecParameters>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!SameCodecParameters(a[i], b[i])) return false;
  }
  return true;
}

// What a receiver's parameters hold: codecs, header extensions and the
// encodings' SSRCs.
bool SameReceiveParameters(const vrtc::RtpParameters& a, const vrtc::RtpParameters& b) {
  if (!SameCodecList(a.codecs, b.codecs) || a.header_extensions != b.header_extensions ||
      a.encodings.size() != b.encodings.size()) {
    return false;
  }
  for (size_t i = 0; i < a.encodings.size(); ++i) {
    // Only the encodings' SSRCs are compared; their other fields may differ.
    if (a.encodings[i].ssrc != b.encodings[i].ssrc) return false;
  }
  return true;
}

}  // namespace

// The other two constructors delegate to this one. Registration with the engine here is undone in
// the destructor.
VrtcVoiceMediaChannel::VrtcVoiceMediaChannel(const MediaConfig& config,
                                             const vrtc::CryptoOptions& crypto_options,
                                             VoiceCallInterface* call, VrtcVoiceEngine* engine)
    : VoiceMediaChannel(config),
      engine_(engine),
      call_(call),
      audio_rtcp_report_interval_ms_(config.audio.rtcp_report_interval_ms),
      codec_pair_id_(vrtc::AudioCodecPairId::Create()),
      crypto_options_(crypto_options) {
  RTC_LOG(LS_VERBOSE) << "VrtcVoiceMediaChannel::VrtcVoiceMediaChannel";
  RTC_DCHECK(call_);
  RTC_DCHECK(engine_);
  engine_->RegisterChannel(this);
}

VrtcVoiceMediaChannel::VrtcVoiceMediaChannel(const MediaConfig& config,
                                             const AudioOptions& options,
                                             const vrtc::CryptoOptions& crypto_options,
                                             VoiceCallInterface* call, VrtcVoiceEngine* engine)
    : VrtcVoiceMediaChannel(config, crypto_options, call, engine) {
  // Initial options go through SetOptions, which also hands them to the engine.
  SetOptions(options);
}

VrtcVoiceMediaChannel::VrtcVoiceMediaChannel(const MediaConfig& config,
                                             const AudioOptions& options,
                                             const vrtc::CryptoOptions& crypto_options,
                                             std::unique_ptr<VoiceCallInterface> call,
                                             VrtcVoiceEngine* engine)
    : VrtcVoiceMediaChannel(config, crypto_options, call.get(), engine) {
  // call_ already points at this object through the delegated constructor. owned_call_ ties the
  // object's lifetime to the channel.
  owned_call_ = std::move(call);
  SetOptions(options);
}

// Streams are removed one at a time through the normal Remove paths before unregistering from the
// engine. This way each send stream is stopped and each receive stream drops its sink.
VrtcVoiceMediaChannel::~VrtcVoiceMediaChannel() {
  RTC_LOG(LS_VERBOSE) << "VrtcVoiceMediaChannel::~VrtcVoiceMediaChannel";
  while (!send_streams_.empty()) RemoveSendStream(send_streams_.begin()->first);
  while (!recv_streams_.empty()) RemoveRecvStream(recv_streams_.begin()->first);
  engine_->UnregisterChannel(this);
  unsignaled_frame_decryptor_ = nullptr;
  default_sink_.reset();
}

const VrtcVoiceMediaChannel::VrtcAudioSendStream* VrtcVoiceMediaChannel::send_stream(
    uint32_t ssrc) const {
  auto it = send_streams_.find(ssrc);
  return it == send_streams_.end() ? nullptr : it->second.get();
}

const VrtcVoiceMediaChannel::VrtcAudioRecvStream* VrtcVoiceMediaChannel::recv_stream(
    uint32_t ssrc) const {
  auto it = recv_streams_.find(ssrc);
  return it == recv_streams_.end() ? nullptr : it->second.get();
}

bool VrtcVoiceMediaChannel::IsVoiceBaseChannel() const {
  MediaChannelOwner* owner = const_cast<VrtcVoiceMediaChannel*>(this)->GetBaseChannel();
  return owner != nullptr && owner->audio_first_frame_received() != nullptr;
}

// ---------------------------------------------------------------------------
// Parameters.

bool VrtcVoiceMediaChannel::SetSendParameters(const AudioSendParameters& params) {
  RTC_LOG(LS_INFO) << "VrtcVoiceMediaChannel::SetSendParameters: " << params.ToString();
  // Applied in order; a failure keeps what was applied before it.
  if (!SetSendCodecs(params.codecs)) return false;

  if (!ValidateRtpExtensions(params.extensions)) return false;

  // The flag is stored on the channel and copied to every existing send stream; AddSendStream
  // reads it for new streams.
  if (ExtmapAllowMixed() != params.extmap_allow_mixed) {
    SetExtmapAllowMixed(params.extmap_allow_mixed);
    for (auto& entry : send_streams_) entry.second->SetExtmapAllowMixed(params.extmap_allow_mixed);
  }

  // Redundant extensions are filtered on the send side only, while SetRecvParameters keeps them.
  // Streams are updated only when the filtered list actually differs.
  std::vector<vrtc::RtpExtension> filtered_extensions = FilterRtpExtensions(
      params.extensions, vrtc::RtpExtension::IsSupportedForAudio, /*filter_redundant=*/true);
  if (send_rtp_extensions_ != filtered_extensions) {
    send_rtp_extensions_.swap(filtered_extensions);
    for (const vrtc::RtpExtension& extension : send_rtp_extensions_) {
      RTC_LOG(LS_INFO) << "[PTPTimeStamp] Audio ApplyChangedParams Ext:" << extension.ToString();
    }
    for (auto& entry : send_streams_) entry.second->SetRtpExtensions(send_rtp_extensions_);
  }

  // An empty MID leaves the previous one in place.
  if (!params.mid.empty()) {
    mid_ = params.mid;
    for (auto& entry : send_streams_) entry.second->SetMid(mid_);
  }

  // The max bitrate is stored even when a stream refuses it. Options are applied only if every
  // stream accepted the bitrate.
  if (!SetMaxSendBitrate(params.max_bandwidth_bps)) return false;
  return SetOptions(params.options);
}

// Takes as send codec the first entry the encoder factory knows, skipping CN, telephone-event,
// rs-fec, rtx and red. It then picks the RTX mapping and the CN and DTMF payload types, gives the
// call its bitrate constraints and, when feedback flags change, reconfigures receive streams. A
// refused list returns false with the DTMF fields already cleared.
bool VrtcVoiceMediaChannel::SetSendCodecs(const std::vector<AudioCodec>& codecs) {
  // Cleared first, so a list without telephone-event leaves CanInsertDtmf false.
  dtmf_payload_type_ = absl::nullopt;
  dtmf_payload_freq_ = -1;

  if (!ValidatePayloadTypes(codecs)) return false;

  // The default DTMF choice is the lowest-rate telephone-event. It is replaced below by one
  // matching the send codec's clock rate when comfort noise is allowed.
  if (absl::optional<AudioCodec> dtmf = LowestRateDtmfCodec(codecs)) {
    dtmf_payload_type_ = dtmf->id;
    dtmf_payload_freq_ = dtmf->clockrate;
  }

  absl::optional<vrtc::AudioSendStream::Config::SendCodecSpec> spec;
  absl::optional<vrtc::AudioCodecInfo> voice_codec_info;
  BitrateConstraints bitrate_config;
  size_t send_codec_position = 0;
  for (const AudioCodec& voice_codec : codecs) {
    ++send_codec_position;
    if (IsCodec(voice_codec, "CN") || IsCodec(voice_codec, "telephone-event") ||
        IsCodec(voice_codec, "rs-fec") || IsCodec(voice_codec, "rtx") ||
        IsCodec(voice_codec, "red")) {
      continue;
    }
    vrtc::SdpAudioFormat format = AudioCodecToSdpAudioFormat(voice_codec);
    // voice_codec_info is overwritten for each codec tried, so after the loop it describes the
    // chosen one. A codec the factory does not know is skipped with a warning.
    voice_codec_info = engine_->encoder_factory()->QueryAudioEncoder(format);
    if (!voice_codec_info) {
      RTC_LOG(LS_WARNING) << "Unknown codec " << CodecText(voice_codec);
      continue;
    }
    spec.emplace(voice_codec.id, format);
    // A zero or negative bitrate leaves the target unset in the spec.
    if (voice_codec.bitrate > 0) spec->target_bitrate_bps = voice_codec.bitrate;
    // Both are on whatever the codec's feedback parameters say.
    spec->transport_cc_enabled = true;
    spec->nack_enabled = true;
    bitrate_config = GetBitrateConfigForCodec(voice_codec);
    break;
  }
  // No usable voice codec: the stored spec, send_codecs_, the call's bitrate and all streams stay
  // as they were.
  if (!spec) return false;

  // Only the first rtx entry with an apt parameter is mapped. For example, rtx 114 with apt=111
  // gives {114: 111}, and later rtx entries are ignored.
  std::map<int, int> rtx_payload_types;
  for (const AudioCodec& codec : codecs) {
    if (!IsCodec(codec, "rtx")) continue;
    int associated_payload_type = 0;
    if (!codec.GetParam("apt", &associated_payload_type)) continue;
    rtx_payload_types[codec.id] = associated_payload_type;
    break;
  }

  // CN and a rate-matched DTMF are looked for only when the chosen codec allows comfort noise.
  if (voice_codec_info->allow_comfort_noise) {
    for (const AudioCodec& cn_codec : codecs) {
      // Only the first CN with the send codec's clock rate and channel count is examined. For
      // example, a 16 kHz mono codec with CN/16000/1 at 105 gets cng_payload_type 105. A match
      // with an unsupported rate or channel count only logs, and no other CN entry is tried.
      if (!IsCodec(cn_codec, "CN") || cn_codec.clockrate != spec->format.clockrate_hz ||
          cn_codec.channels != voice_codec_info->num_channels) {
        continue;
      }
      if (cn_codec.channels != 1) {
        RTC_LOG(LS_WARNING) << "CN #channels " << cn_codec.channels << " not supported.";
      } else if (cn_codec.clockrate != 8000 && cn_codec.clockrate != 16000 &&
                 cn_codec.clockrate != 32000) {
        RTC_LOG(LS_WARNING) << "CN frequency " << cn_codec.clockrate << " not supported.";
      } else {
        spec->cng_payload_type = cn_codec.id;
      }
      break;
    }
    // A telephone-event at the send codec's own rate overrides the lowest-rate choice. For
    // example, with entries at 8000 and 16000 and a 16 kHz send codec, 16000 wins.
    for (const AudioCodec& dtmf_codec : codecs) {
      if (IsCodec(dtmf_codec, "telephone-event") &&
          dtmf_codec.clockrate == spec->format.clockrate_hz) {
        dtmf_payload_type_ = dtmf_codec.id;
        dtmf_payload_freq_ = dtmf_codec.clockrate;
        break;
      }
    }
  }

  if (send_codec_spec_ == spec) {
    // An unchanged codec must not restart the bandwidth estimate.
    bitrate_config.start_bitrate_bps = -1;
  } else {
    // A changed spec is pushed to every send stream; new streams take it in AddSendStream.
    send_codec_spec_ = spec;
    for (auto& entry : send_streams_) entry.second->SetSendCodecSpec(*send_codec_spec_);
  }

  vrtc::BitrateConstraints constraints;
  constraints.min_bitrate_bps = bitrate_config.min_bitrate_bps;
  constraints.start_bitrate_bps = bitrate_config.start_bitrate_bps;
  constraints.max_bitrate_bps = bitrate_config.max_bitrate_bps;
  // Sent to the call on every accepted codec list. When the spec is unchanged, start is -1.
  call_->SetSdpBitrateParameters(constraints, true);

  // Receive streams follow the send codec's transport-cc and nack flags. They are reconfigured
  // only when a flag flips, and new receive streams read the stored flags.
  if (recv_transport_cc_enabled_ != send_codec_spec_->transport_cc_enabled ||
      recv_nack_enabled_ != send_codec_spec_->nack_enabled) {
    RTC_LOG(LS_INFO) << "Recreate all the receive streams because the send codec has changed. "
                     << " transport cc "
                     << (send_codec_spec_->transport_cc_enabled ? "Enable" : "Disable") << " Nack"
                     << (send_codec_spec_->nack_enabled ? "Enable" : "Disable");
    recv_transport_cc_enabled_ = send_codec_spec_->transport_cc_enabled;
    recv_nack_enabled_ = send_codec_spec_->nack_enabled;
    for (auto& entry : recv_streams_) {
      entry.second->SetUseTransportCcAndNack(recv_transport_cc_enabled_, recv_nack_enabled_);
    }
  }

  // The RTX mapping is read only when a receive stream is created, so existing receive streams
  // keep the one they were built with.
  if (rtx_payload_types_ != rtx_payload_types) rtx_payload_types_.swap(rtx_payload_types);
  // The full list, including CN, DTMF, rs-fec and rtx entries, is what GetRtpSendParameters
  // reports.
  send_codecs_ = codecs;
  return true;
}

// Every stream is tried even after one refuses, and the result is false if any refused. The stored
// value is used for streams added later.
bool VrtcVoiceMediaChannel::SetMaxSendBitrate(int bps) {
  RTC_LOG(LS_VERBOSE) << "VrtcVoiceMediaChannel::SetMaxSendBitrate.";
  max_send_bitrate_bps_ = bps;
  bool success = true;
  for (auto& entry : send_streams_) {
    if (!entry.second->SetMaxSendBitrate(max_send_bitrate_bps_)) success = false;
  }
  return success;
}

bool VrtcVoiceMediaChannel::SetRecvParameters(const AudioRecvParameters& params) {
  RTC_LOG(LS_INFO) << "VrtcVoiceMediaChannel::SetRecvParameters: " << params.ToString();
  // Codecs are applied before extensions are checked, so a bad extension list returns false with
  // the new codecs already in place.
  if (!SetRecvCodecs(params.codecs)) return false;

  if (!ValidateRtpExtensions(params.extensions)) return false;
  std::vector<vrtc::RtpExtension> filtered_extensions = FilterRtpExtensions(
      params.extensions, vrtc::RtpExtension::IsSupportedForAudio, /*filter_redundant=*/false);
  if (recv_rtp_extensions_ != filtered_extensions) {
    recv_rtp_extensions_.swap(filtered_extensions);
    for (auto& entry : recv_streams_) entry.second->SetRtpExtensions(recv_rtp_extensions_);
  }
  return true;
}

// Refuses the list if it repeats a payload type or contains an unsupported decoder. Otherwise it
// builds a payload-type-to-format map and swaps it in only when it differs from the current one.
bool VrtcVoiceMediaChannel::SetRecvCodecs(const std::vector<AudioCodec>& codecs) {
  RTC_LOG(LS_INFO) << "Setting receive voice codecs.";
  for (size_t i = 0; i < codecs.size(); ++i) {
    for (size_t j = i + 1; j < codecs.size(); ++j) {
      if (codecs[i].id == codecs[j].id) {
        RTC_LOG(LS_ERROR) << "Codec payload types overlap.";
        return false;
      }
    }
  }

  std::map<int, vrtc::SdpAudioFormat> decoder_map;
  for (const AudioCodec& codec : codecs) {
    // A format moving to another payload type is only logged and still accepted.
    for (const AudioCodec& existing : recv_codecs_) {
      if (codec.Matches(existing) && codec.id != existing.id) {
        RTC_LOG(LS_WARNING) << codec.name << " mapped to a second payload type (" << codec.id
                            << ", was already mapped to " << existing.id << ")";
        break;
      }
    }
    vrtc::SdpAudioFormat format = AudioCodecToSdpAudioFormat(codec);
    // CN (matched case-insensitively), telephone-event, rs-fec and rtx need no decoder from the
    // factory. Any other codec must be supported, or the whole list is refused.
    if (!IsCodec(codec, "cn") && !IsCodec(codec, "telephone-event") &&
        !IsCodec(codec, "rs-fec") && !IsCodec(codec, "rtx") &&
        !engine_->decoder_factory_ref()->IsSupportedDecoder(format)) {
      RTC_LOG(LS_ERROR) << "Unsupported codec: " << format.ToString();
      return false;
    }
    // A payload type already in the current map may only keep a matching format. Offering 111 for
    // a different format than the map holds refuses the list.
    auto existing = decoder_map_.find(codec.id);
    if (existing != decoder_map_.end() && !existing->second.Matches(format)) {
      RTC_LOG(LS_ERROR) << "Attempting to use payload type " << codec.id << " for "
                        << codec.name << ", but it is already used for "
                        << existing->second.name;
      return false;
    }
    decoder_map.insert({codec.id, std::move(format)});
  }

  // An identical map leaves the streams and recv_codecs_ untouched, so playout is not interrupted.
  if (decoder_map == decoder_map_) return true;

  const bool playout_enabled = playout_;
  // Receive codecs must not change while playing.
  if (playout_enabled) ChangePlayout(false);
  decoder_map_ = std::move(decoder_map);
  for (auto& entry : recv_streams_) entry.second->SetDecoderMap(decoder_map_);
  recv_codecs_ = codecs;
  // Playout resumes only if SetPlayout last asked for it. desired_playout_ holds that wish, while
  // playout_ holds what the streams are actually doing.
  if (desired_playout_ && !playout_) ChangePlayout(true);
  return true;
}

bool VrtcVoiceMediaChannel::SetOptions(const AudioOptions& options) {
  RTC_LOG(LS_INFO) << "Setting voice channel options: " << options.ToString();
  options_.SetAll(options);
  engine_->ApplyOptions(options_);
  const absl::optional<std::string> adaptor_config = GetAudioNetworkAdaptorConfig();
  for (auto& entry : send_streams_) entry.second->SetAudioNetworkAdaptorConfig(adaptor_config);
  RTC_LOG(LS_INFO) << "Set voice channel options. Current options: " << options_.ToString();
  return true;
}

// The adaptor config is used only when the audio_network_adaptor option is true and a config
// string is present; otherwise streams get nullopt.
absl::optional<std::string> VrtcVoiceMediaChannel::GetAudioNetworkAdaptorConfig() const {
  if (options_.audio_network_adaptor.value_or(false) && options_.audio_network_adaptor_config) {
    return options_.audio_network_adaptor_config;
  }
  return absl::nullopt;
}

// ---------------------------------------------------------------------------
// Streams.

bool VrtcVoiceMediaChannel::AddSendStream(const StreamParams& sp) {
  RTC_LOG(LS_INFO) << "AddSendStream: " << StreamParamsText(sp);
  // Only the first SSRC keys the stream, so a second add with the same primary SSRC fails.
  const uint32_t ssrc = sp.first_ssrc();
  if (send_streams_.count(ssrc) != 0) {
    RTC_LOG(LS_ERROR) << "Stream already exists with ssrc " << ssrc;
    return false;
  }

  // FEC and RTX SSRCs come from the stream's groups only when their field trials are on; otherwise
  // 0 marks them as unused.
  uint32_t rsfec_ssrc = 0;
  if (vrtc::IsAudioFecFieldTrialEnabled() &&
      sp.GetSecondarySsrc(kFecRsSsrcGroupSemantics, ssrc, &rsfec_ssrc)) {
    RTC_LOG(LS_INFO) << "[AudioFEC] SSrc: " << ssrc << " Fec:" << rsfec_ssrc;
  } else {
    rsfec_ssrc = 0;
  }
  uint32_t rtx_ssrc = 0;
  if (vrtc::IsAudioRtxFieldTrialEnabled() && sp.GetFidSsrc(ssrc, &rtx_ssrc)) {
    RTC_LOG(LS_INFO) << "[AudioRTX] SSrc: " << ssrc << " Rtx:" << rtx_ssrc;
  } else {
    rtx_ssrc = 0;
  }

  // With first-frame callbacks enabled, the owner is given the primary SSRCs. RemoveSendStream
  // later calls the same method with an empty list and false.
  if (engine_->settings().support_first_frame_callback) {
    if (MediaChannelOwner* owner = GetBaseChannel()) {
      std::vector<uint32_t> ssrcs;
      sp.GetPrimarySsrcs(&ssrcs);
      owner->RecordSendStreamForFirstFrame(ssrcs, true);
    }
  }

  // The config names this channel as its transport, which reaches SendRtp and SendRtcp. It copies
  // the channel's current MID, extensions, crypto options and adaptor config; later changes reach
  // the stream only through the holder's setters.
  vrtc::AudioSendStream::Config config(this, media_transport_config());
  config.rtp.ssrc = ssrc;
  config.rtp.rtx_ssrc = rtx_ssrc;
  config.rsfec_ssrc = rsfec_ssrc;
  config.rtp.mid = mid_;
  config.rtp.c_name = sp.cname;
  config.rtp.extmap_allow_mixed = ExtmapAllowMixed();
  config.rtp.extensions = send_rtp_extensions_;
  config.rtcp_report_interval_ms = audio_rtcp_report_interval_ms_;
  config.encoder_factory = engine_->encoder_factory_ref();
  config.codec_pair_id = codec_pair_id_;
  config.track_id = sp.id;
  config.crypto_options = crypto_options_;
  config.audio_network_adaptor_config = GetAudioNetworkAdaptorConfig();

  // The engine-wide encode limits go to the holder together with the channel's max send bitrate
  // and the current codec spec, which may still be unset.
  VrtcAudioSendStream::EncodingLimits limits;
  limits.min_bitrate_bps = engine_->settings().audio_encode_min_bitrate_bps;
  limits.max_bitrate_bps = engine_->settings().audio_encode_max_bitrate_bps;
  std::unique_ptr<VrtcAudioSendStream> stream(new VrtcAudioSendStream(
      call_, config, limits, max_send_bitrate_bps_, send_codec_spec_));
  VrtcAudioSendStream* holder = stream.get();
  send_streams_.insert({ssrc, std::move(stream)});

  // The first send stream's SSRC becomes the one the receive streams report
  // from.
  if (send_streams_.size() == 1) {
    // Only the first send stream sets this, and only receive streams whose local SSRC differs are
    // reconfigured.
    receiver_reports_ssrc_ = ssrc;
    for (auto& entry : recv_streams_) {
      if (entry.second->config().rtp.local_ssrc != ssrc) entry.second->SetLocalSsrc(ssrc);
    }
  }
  // A new stream starts sending at once if the channel is already sending.
  holder->SetSend(send_);
  return true;
}

bool VrtcVoiceMediaChannel::RemoveSendStream(uint32_t ssrc) {
  RTC_LOG(LS_INFO) << "RemoveSendStream: " << ssrc;
  auto it = send_streams_.find(ssrc);
  if (it == send_streams_.end()) {
    RTC_LOG(LS_WARNING) << "Try to remove stream with ssrc " << ssrc << " which doesn't exist.";
    return false;
  }
  if (engine_->settings().support_first_frame_callback) {
    if (MediaChannelOwner* owner = GetBaseChannel()) owner->RecordSendStreamForFirstFrame({}, false);
  }
  // The stream is stopped before it is erased. Removing the last one also turns the channel's send
  // state off.
  it->second->SetSend(false);
  send_streams_.erase(it);
  if (send_streams_.empty()) SetSend(false);
  return true;
}

bool VrtcVoiceMediaChannel::AddRecvStream(const StreamParams& sp) {
  RTC_LOG(LS_INFO) << "AddRecvStream: " << StreamParamsText(sp);
  // Params without SSRCs are kept as the template for streams that OnPacketReceived creates; no
  // stream is made here.
  if (!sp.has_ssrcs()) {
    unsignaled_stream_params_ = sp;
    return true;
  }
  const uint32_t ssrc = sp.first_ssrc();
  uint32_t fec_ssrc = 0;
  uint32_t rtx_ssrc = 0;
  const bool has_fec = sp.GetSecondarySsrc(kFecRsSsrcGroupSemantics, ssrc, &fec_ssrc);
  const bool has_rtx = sp.GetFidSsrc(ssrc, &rtx_ssrc);
  if (!has_fec) fec_ssrc = 0;
  if (!has_rtx) rtx_ssrc = 0;
  // Extra SSRCs are accepted only as an FEC or RTX partner of the first one.
  if (sp.ssrcs.size() > 1 && !has_fec && !has_rtx) {
    RTC_LOG(LS_ERROR) << "Multiple SSRCs in stream parameters but it is unknow: "
                      << StreamParamsText(sp);
    return false;
  }
  if (has_fec) RTC_LOG(LS_INFO) << "[AudioFEC] GetSsrc ssrc:" << ssrc << " fec:" << fec_ssrc;
  if (has_rtx) RTC_LOG(LS_INFO) << "[AudioRTX] GetSsrc ssrc:" << ssrc << " rtx:" << rtx_ssrc;

  // An SSRC that OnPacketReceived created is adopted rather than recreated: it leaves the
  // unsignaled list, and only its sync group is updated. OnPacketReceived itself passes through
  // here before adding the SSRC to that list.
  if (MaybeDeregisterUnsignaledRecvStream(ssrc)) {
    VrtcAudioRecvStream* holder = recv_streams_[ssrc].get();
    if (holder->config().sync_group != sp.first_stream_id()) {
      RTC_LOG(LS_INFO) << "Recreating AudioReceiveStream for SSRC=" << ssrc
                       << " because of sync group change.";
      holder->SetSyncGroup(sp.first_stream_id());
    }
    return true;
  }
  if (recv_streams_.count(ssrc) != 0) {
    RTC_LOG(LS_ERROR) << "Stream already exists with ssrc " << ssrc;
    return false;
  }

  vrtc::AudioReceiveStream::Config config;
  config.rtp.remote_ssrc = ssrc;
  config.rtp.rtx_ssrc = rtx_ssrc;
  config.rtp.fec_ssrc = fec_ssrc;
  // Whatever receiver_reports_ssrc_ holds now, which is the first send stream's SSRC once one
  // exists. AddSendStream updates it later.
  config.rtp.local_ssrc = receiver_reports_ssrc_;
  config.rtp.transport_cc = recv_transport_cc_enabled_;
  // History length is kNackHistoryMs with nack on and 0 with it off.
  config.rtp.nack.rtp_history_ms = recv_nack_enabled_ ? kNackHistoryMs : 0;
  config.rtp.extensions = recv_rtp_extensions_;
  config.rtcp_send_transport = this;
  config.media_transport_config = media_transport_config();
  // Jitter buffer settings are read from the engine when the stream is created; this file passes
  // no later change to existing streams.
  config.jitter_buffer_max_packets = static_cast<int>(engine_->audio_jitter_buffer_max_packets());
  config.jitter_buffer_fast_accelerate = engine_->audio_jitter_buffer_fast_accelerate();
  config.jitter_buffer_min_delay_ms = engine_->audio_jitter_buffer_min_delay_ms();
  config.jitter_buffer_enable_rtx_handling = engine_->audio_jitter_buffer_enable_rtx_handling();
  config.sync_group = sp.first_stream_id();
  config.decoder_factory = engine_->decoder_factory_ref();
  config.decoder_map = decoder_map_;
  config.rtx_associated_payload_types = rtx_payload_types_;
  config.codec_pair_id = codec_pair_id_;
  // Every new receive stream, signaled or not, starts with the decryptor last set for ssrc 0.
  config.frame_decryptor = unsignaled_frame_decryptor_;
  config.crypto_options = crypto_options_;
  if (engine_->settings().support_first_frame_callback) config.first_frame_callback = this;

  std::unique_ptr<VrtcAudioRecvStream> holder(new VrtcAudioRecvStream(call_, config));
  // The new stream plays only if the channel is currently playing.
  holder->SetPlayout(playout_);
  recv_streams_.insert({ssrc, std::move(holder)});
  return true;
}

bool VrtcVoiceMediaChannel::RemoveRecvStream(uint32_t ssrc) {
  RTC_LOG(LS_INFO) << "RemoveRecvStream: " << ssrc;
  auto it = recv_streams_.find(ssrc);
  if (it == recv_streams_.end()) {
    RTC_LOG(LS_WARNING) << "Try to remove stream with ssrc " << ssrc << " which doesn't exist.";
    return false;
  }
  // Also takes the SSRC off the unsignaled list, and drops its sink before the stream is
  // destroyed.
  MaybeDeregisterUnsignaledRecvStream(ssrc);
  it->second->SetRawAudioSink(nullptr);
  recv_streams_.erase(it);
  return true;
}

// Later unsignaled streams then get default params plus their own SSRC.
void VrtcVoiceMediaChannel::ResetUnsignaledRecvStream() {
  RTC_LOG(LS_INFO) << "ResetUnsignaledRecvStream.";
  unsignaled_stream_params_ = StreamParams();
}

bool VrtcVoiceMediaChannel::MaybeDeregisterUnsignaledRecvStream(uint32_t ssrc) {
  auto it = std::find(unsignaled_recv_ssrcs_.begin(), unsignaled_recv_ssrcs_.end(), ssrc);
  if (it == unsignaled_recv_ssrcs_.end()) return false;
  unsignaled_recv_ssrcs_.erase(it);
  return true;
}

// ---------------------------------------------------------------------------
// Packets and network.

void VrtcVoiceMediaChannel::OnPacketReceived(rtc::CopyOnWriteBuffer packet,
                                             int64_t packet_time_us) {
  // A packet the call does not report as having an unknown SSRC ends here. Only an unknown SSRC
  // leads to creating a stream and delivering again.
  if (call_->DeliverPacket(packet, packet_time_us) !=
      VoiceCallInterface::DeliveryStatus::kUnknownSsrc) {
    return;
  }
  // Too short to hold an RTP header, so it is dropped.
  if (packet.size() < kRtpHeaderSize) return;
  const uint32_t ssrc = ReadSsrc(packet.cdata());

  // The template from AddRecvStream plus the packet's SSRC. With an empty template this gives a
  // plain single-SSRC stream.
  StreamParams sp = unsignaled_stream_params_;
  sp.ssrcs.push_back(ssrc);
  RTC_LOG(LS_INFO) << "Creating unsignaled receive stream for SSRC=" << ssrc;
  if (!AddRecvStream(sp)) {
    RTC_LOG(LS_WARNING) << "Could not create unsignaled receive stream.";
    return;
  }
  // Recorded only after AddRecvStream; if it were already listed, AddRecvStream would adopt it
  // instead of creating a stream.
  unsignaled_recv_ssrcs_.push_back(ssrc);
  if (vrtc::MetricsHistogram* histogram =
          vrtc::GetCountsHistogram("VRTC.Audio.NumOfUnsignaledStreams", 1, 100, 101)) {
    histogram->Add(static_cast<int>(unsignaled_recv_ssrcs_.size()));
  }

  // Past kMaxUnsignaledRecvStreams the oldest one is removed, and RemoveRecvStream also takes it
  // off the list.
  if (unsignaled_recv_ssrcs_.size() > kMaxUnsignaledRecvStreams) {
    RemoveRecvStream(unsignaled_recv_ssrcs_.front());
  }

  // The defaults last set through ssrc 0 are applied to the new stream.
  SetOutputVolume(ssrc, default_recv_volume_);
  SetBaseMinimumPlayoutDelayMs(ssrc, default_recv_base_minimum_delay_ms_);

  // Only the newest unsignaled stream feeds the default sink, and the older ones lose theirs. The
  // ProxySink wraps default_sink_, which the channel keeps owning.
  if (default_sink_) {
    for (uint32_t drop_ssrc : unsignaled_recv_ssrcs_) {
      auto it = recv_streams_.find(drop_ssrc);
      if (it != recv_streams_.end()) it->second->SetRawAudioSink(nullptr);
    }
    recv_streams_[ssrc]->SetRawAudioSink(std::make_unique<ProxySink>(default_sink_.get()));
  }

  // Delivered a second time, now that a stream exists for the SSRC; the result is not checked.
  call_->DeliverPacket(packet, packet_time_us);
}

void VrtcVoiceMediaChannel::OnReadyToSend(bool ready) {
  RTC_LOG(LS_VERBOSE) << "OnReadyToSend: " << (ready ? "Ready." : "Not ready.");
  call_->SignalChannelNetworkState(
      VoiceCallInterface::kMediaTypeAudio,
      ready ? VoiceCallInterface::kNetworkUp : VoiceCallInterface::kNetworkDown);
}

void VrtcVoiceMediaChannel::OnNetworkRouteChanged(const std::string& transport_name,
                                                  const rtc::NetworkRoute& network_route) {
  call_->OnNetworkRouteChanged(transport_name, network_route);
  // The route's packet overhead is also passed to the call.
  call_->OnAudioTransportOverheadChanged(network_route.packet_overhead);
}

bool VrtcVoiceMediaChannel::SendRtp(const uint8_t* data, size_t len,
                                    const vrtc::PacketOptions& options) {
  // Room for the SRTP tag and the transport's own additions after the copy.
  rtc::CopyOnWriteBuffer packet(data, len, std::max(len, kPacketCopyCapacity));
  // Marks the packet as audio and applies the DSCP only when enabled. The feedback and allocation
  // flags are copied so the transport can report them after sending.
  rtc::PacketOptions rtc_options(options.packet_kind, /*is_audio=*/true);
  rtc_options.packet_id = options.packet_id;
  if (enable_dscp()) rtc_options.dscp = preferred_dscp();
  rtc_options.info_signaled_after_sent.included_in_feedback = options.included_in_feedback;
  rtc_options.info_signaled_after_sent.included_in_allocation = options.included_in_allocation;
  return MediaChannel::SendPacket(&packet, rtc_options);
}

bool VrtcVoiceMediaChannel::SendRtcp(const uint8_t* data, size_t len) {
  rtc::CopyOnWriteBuffer packet(data, len, std::max(len, kPacketCopyCapacity));
  rtc::PacketOptions rtc_options;
  // RTCP carries no packet id (-1), and its packet type is set explicitly.
  rtc_options.packet_id = -1;
  rtc_options.packet_type = rtc::kPacketTypeRtcp;
  if (enable_dscp()) rtc_options.dscp = preferred_dscp();
  return MediaChannel::SendRtcp(&packet, rtc_options);
}

void VrtcVoiceMediaChannel::OnAudioFirstPacketSent(void* /*source*/, uint32_t /*ssrc*/,
                                                   int64_t /*abs_tm*/) {}

// Forwarded to the owner's relay when both exist; otherwise it is dropped.
void VrtcVoiceMediaChannel::OnAudioFirstPacketReceived(void* source, uint32_t ssrc,
                                                       int64_t abs_tm) {
  MediaChannelOwner* owner = GetBaseChannel();
  if (auto* relay = owner != nullptr ? owner->audio_first_frame_received() : nullptr) {
    relay->OnAudioFirstPacketReceived(source, ssrc, abs_tm);
  }
}

// ---------------------------------------------------------------------------
// Controls.

void VrtcVoiceMediaChannel::SetPlayout(bool playout) {
  // The wish is stored even when nothing changes, so SetRecvCodecs can restore playout after
  // pausing it.
  desired_playout_ = playout;
  ChangePlayout(desired_playout_);
}

// Does nothing when already in the requested state; otherwise every receive stream is switched.
void VrtcVoiceMediaChannel::ChangePlayout(bool playout) {
  if (playout_ == playout) return;
  for (auto& entry : recv_streams_) entry.second->SetPlayout(playout);
  playout_ = playout;
}

// Turning send on hands the options to the engine and prepares recording before streams start;
// turning it off only stops the streams.
void VrtcVoiceMediaChannel::SetSend(bool send) {
  if (send_ == send) return;
  if (send) {
    engine_->ApplyOptions(options_);
    SetupRecording();
  }
  for (auto& entry : send_streams_) entry.second->SetSend(send);
  send_ = send;
}

void VrtcVoiceMediaChannel::SetupRecording() {
  vrtc::AudioDeviceModule* adm = engine_->adm();
  // Nothing is done without a device, or when recording is already initialized or running. A
  // failed init is only logged.
  if (adm == nullptr || adm->RecordingIsInitialized() || adm->Recording()) return;
  if (adm->InitRecording() != 0) RTC_LOG(LS_WARNING) << "Failed to initialize recording";
}

// Sets the source first, then the mute state, and applies options only when enabling. An unknown
// SSRC with a null source passes SetLocalSource but then fails in MuteStream.
bool VrtcVoiceMediaChannel::SetAudioSend(uint32_t ssrc, bool enable, const AudioOptions* options,
                                         AudioSource* source) {
  if (!SetLocalSource(ssrc, source)) return false;
  if (!MuteStream(ssrc, !enable)) return false;
  if (enable && options != nullptr) return SetOptions(*options);
  return true;
}

bool VrtcVoiceMediaChannel::SetLocalSource(uint32_t ssrc, AudioSource* source) {
  auto it = send_streams_.find(ssrc);
  if (it == send_streams_.end()) {
    if (source != nullptr) {
      RTC_LOG(LS_ERROR) << "SetLocalSource failed with ssrc " << ssrc;
      return false;
    }
    // A stream removed before its source was cleared: nothing to do.
    return true;
  }
  if (source != nullptr) {
    it->second->SetAudioSource(source);
  } else {
    it->second->ClearAudioSource();
  }
  return true;
}

bool VrtcVoiceMediaChannel::MuteStream(uint32_t ssrc, bool mute) {
  auto it = send_streams_.find(ssrc);
  if (it == send_streams_.end()) {
    RTC_LOG(LS_WARNING) << "The specified ssrc " << ssrc << " is not in use.";
    return false;
  }
  it->second->SetMuted(mute);
  // The processing module takes no muted-output hint, so whether every
  // stream is muted is not passed on.
  return true;
}

// ssrc 0 stores the default for future unsignaled streams and applies it to the current ones. With
// none present the loop is empty and it returns true. The first missing stream ends the loop with
// false, and streams already changed keep the new volume.
bool VrtcVoiceMediaChannel::SetOutputVolume(uint32_t ssrc, double volume) {
  std::vector<uint32_t> ssrcs(1, ssrc);
  if (ssrc == 0) {
    default_recv_volume_ = volume;
    ssrcs = unsignaled_recv_ssrcs_;
  }
  for (uint32_t target : ssrcs) {
    auto it = recv_streams_.find(target);
    if (it == recv_streams_.end()) {
      RTC_LOG(LS_WARNING) << "SetOutputVolume: no recv stream " << target;
      return false;
    }
    it->second->SetOutputVolume(volume);
    RTC_LOG(LS_INFO) << "SetOutputVolume() to " << volume << " for recv stream with ssrc "
                     << target;
  }
  return true;
}

// Follows the same ssrc 0 and early-return rules as SetOutputVolume.
bool VrtcVoiceMediaChannel::SetBaseMinimumPlayoutDelayMs(uint32_t ssrc, int delay_ms) {
  std::vector<uint32_t> ssrcs(1, ssrc);
  if (ssrc == 0) {
    default_recv_base_minimum_delay_ms_ = delay_ms;
    ssrcs = unsignaled_recv_ssrcs_;
  }
  for (uint32_t target : ssrcs) {
    auto it = recv_streams_.find(target);
    if (it == recv_streams_.end()) {
      RTC_LOG(LS_WARNING) << "SetBaseMinimumPlayoutDelayMs: no recv stream " << target;
      return false;
    }
    // A refusal is logged by the holder; the others still get the delay.
    it->second->SetBaseMinimumPlayoutDelayMs(delay_ms);
    RTC_LOG(LS_INFO) << "SetBaseMinimumPlayoutDelayMs() to " << delay_ms
                     << " for recv stream with ssrc " << target;
  }
  return true;
}

absl::optional<int> VrtcVoiceMediaChannel::GetBaseMinimumPlayoutDelayMs(uint32_t ssrc) const {
  // For 0, returns the stored default even when no unsignaled stream exists.
  if (ssrc == 0) return default_recv_base_minimum_delay_ms_;
  auto it = recv_streams_.find(ssrc);
  if (it == recv_streams_.end()) return absl::nullopt;
  return it->second->GetBaseMinimumPlayoutDelayMs();
}

// Needs a DTMF payload type from the send codecs and the channel to be sending.
bool VrtcVoiceMediaChannel::CanInsertDtmf() { return dtmf_payload_type_.has_value() && send_; }

bool VrtcVoiceMediaChannel::InsertDtmf(uint32_t ssrc, int event, int duration_ms) {
  RTC_LOG(LS_INFO) << "VrtcVoiceMediaChannel::InsertDtmf";
  if (!CanInsertDtmf()) return false;
  // ssrc 0 picks the first send stream in the container's order.
  if (ssrc == 0 && !send_streams_.empty()) ssrc = send_streams_.begin()->first;
  auto it = send_streams_.find(ssrc);
  if (it == send_streams_.end()) {
    RTC_LOG(LS_WARNING) << "The specified ssrc " << ssrc << " is not in use.";
    return false;
  }
  // The event code must fit in 0..255.
  if (event < 0 || event > 255) {
    RTC_LOG(LS_WARNING) << "DTMF event code " << event << " out of range.";
    return false;
  }
  // Uses the payload type and clock rate chosen in SetSendCodecs.
  return it->second->SendTelephoneEvent(*dtmf_payload_type_, dtmf_payload_freq_, event,
                                        duration_ms);
}

// ---------------------------------------------------------------------------
// RTP parameters.

vrtc::RtpParameters VrtcVoiceMediaChannel::GetRtpSendParameters(uint32_t ssrc) const {
  auto it = send_streams_.find(ssrc);
  if (it == send_streams_.end()) {
    RTC_LOG(LS_WARNING) << "Attempting to get RTP send parameters for stream "
                        << "with ssrc " << ssrc << " which doesn't exist.";
    return vrtc::RtpParameters();
  }
  // Codecs come from send_codecs_, the full negotiated list, not from the stream.
  vrtc::RtpParameters rtp_params = it->second->rtp_parameters();
  for (const AudioCodec& codec : send_codecs_) rtp_params.codecs.push_back(codec.ToCodecParameters());
  return rtp_params;
}

vrtc::RTCError VrtcVoiceMediaChannel::SetRtpSendParameters(uint32_t ssrc,
                                                           const vrtc::RtpParameters& parameters) {
  auto it = send_streams_.find(ssrc);
  if (it == send_streams_.end()) {
    RTC_LOG(LS_WARNING) << "Attempting to set RTP send parameters for stream "
                        << "with ssrc " << ssrc << " which doesn't exist.";
    return vrtc::RTCError(vrtc::RTCErrorType::INTERNAL_ERROR);
  }
  // The codec list must be the same, in the same order, as GetRtpSendParameters reports.
  vrtc::RtpParameters current_parameters = GetRtpSendParameters(ssrc);
  if (!SameCodecList(current_parameters.codecs, parameters.codecs)) {
    RTC_LOG(LS_WARNING) << "Using SetParameters to change the set of codecs "
                        << "is not currently supported.";
    return vrtc::RTCError(vrtc::RTCErrorType::UNSUPPORTED_PARAMETER);
  }
  // Only the first encoding's network priority is read: 0.5 gives DSCP 8, 1.0 gives 0, and 2.0 or
  // 4.0 give 46. Any other value fails before the stream is touched. The DSCP set here is the
  // channel's, not only this SSRC's.
  if (!parameters.encodings.empty()) {
    const double priority = parameters.encodings[0].network_priority;
    int new_dscp = 0;
    if (priority == 0.5) {
      new_dscp = 8;
    } else if (priority == 1.0) {
      new_dscp = 0;
    } else if (priority == 2.0 || priority == 4.0) {
      new_dscp = 46;
    } else {
      RTC_LOG(LS_WARNING) << "Received invalid send network priority: " << priority;
      return vrtc::RTCError(vrtc::RTCErrorType::INVALID_RANGE);
    }
    SetPreferredDscp(new_dscp);
  }
  // The codecs have already been checked, so they are stripped before the holder sees the
  // parameters.
  vrtc::RtpParameters reduced_params = parameters;
  reduced_params.codecs.clear();
  return it->second->SetRtpParameters(reduced_params);
}

// ssrc 0 means the default unsignaled stream. It is available only once a default sink is set, and
// is reported as one encoding with no SSRC and no header extensions.
vrtc::RtpParameters VrtcVoiceMediaChannel::GetRtpReceiveParameters(uint32_t ssrc) const {
  vrtc::RtpParameters rtp_params;
  if (ssrc == 0) {
    if (!default_sink_) {
      RTC_LOG(LS_WARNING) << "Attempting to get RTP parameters for the default, "
                             "unsignaled audio receive stream, but not yet "
                             "configured to receive such a stream.";
      return rtp_params;
    }
    rtp_params.encodings.emplace_back();
  } else {
    auto it = recv_streams_.find(ssrc);
    if (it == recv_streams_.end()) {
      RTC_LOG(LS_WARNING) << "Attempting to get RTP receive parameters for stream "
                          << "with ssrc " << ssrc << " which doesn't exist.";
      return vrtc::RtpParameters();
    }
    rtp_params.encodings.emplace_back();
    rtp_params.encodings[0].ssrc = ssrc;
    rtp_params.header_extensions = it->second->config().rtp.extensions;
  }
  for (const AudioCodec& codec : recv_codecs_) rtp_params.codecs.push_back(codec.ToCodecParameters());
  return rtp_params;
}

// Accepts only parameters equal to what GetRtpReceiveParameters returns, and changes nothing.
bool VrtcVoiceMediaChannel::SetRtpReceiveParameters(uint32_t ssrc,
                                                    const vrtc::RtpParameters& parameters) {
  if (ssrc == 0) {
    if (!default_sink_) {
      RTC_LOG(LS_WARNING) << "Attempting to set RTP parameters for the default, "
                             "unsignaled audio receive stream, but not yet "
                             "configured to receive such a stream.";
      return false;
    }
  } else if (recv_streams_.find(ssrc) == recv_streams_.end()) {
    RTC_LOG(LS_WARNING) << "Attempting to set RTP receive parameters for stream "
                        << "with ssrc " << ssrc << " which doesn't exist.";
    return false;
  }
  vrtc::RtpParameters current_parameters = GetRtpReceiveParameters(ssrc);
  if (!SameReceiveParameters(current_parameters, parameters)) {
    RTC_LOG(LS_WARNING) << "Changing the RTP receive parameters is currently unsupported.";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Per-stream attachments.

void VrtcVoiceMediaChannel::SetFrameEncryptor(
    uint32_t ssrc, rtc::scoped_refptr<vrtc::FrameEncryptorInterface> encryptor) {
  // An unknown SSRC is ignored without logging.
  auto it = send_streams_.find(ssrc);
  if (it != send_streams_.end()) it->second->SetFrameEncryptor(std::move(encryptor));
}

void VrtcVoiceMediaChannel::SetFrameDecryptor(
    uint32_t ssrc, rtc::scoped_refptr<vrtc::FrameDecryptorInterface> decryptor) {
  // The decryptor is passed as a copy because, for ssrc 0, it is moved into
  // unsignaled_frame_decryptor_ next. That member feeds every receive stream created later.
  auto it = recv_streams_.find(ssrc);
  if (it != recv_streams_.end()) it->second->SetFrameDecryptor(decryptor);
  if (ssrc == 0) unsignaled_frame_decryptor_ = std::move(decryptor);
}

void VrtcVoiceMediaChannel::SetRawAudioSink(uint32_t ssrc,
                                            std::unique_ptr<vrtc::AudioSinkInterface> sink) {
  RTC_LOG(LS_VERBOSE) << "VrtcVoiceMediaChannel::SetRawAudioSink: ssrc:" << ssrc << " "
                      << (sink ? "(ptr)" : "NULL");
  // For ssrc 0, the newest unsignaled stream gets a ProxySink, and the sink itself becomes
  // default_sink_, which OnPacketReceived wraps for later unsignaled streams. A null sink clears
  // both.
  if (ssrc == 0) {
    if (!unsignaled_recv_ssrcs_.empty()) {
      // The proxy holds sink.get(), and that object is then moved into default_sink_, which keeps
      // it alive.
      std::unique_ptr<vrtc::AudioSinkInterface> proxy_sink(
          sink ? new ProxySink(sink.get()) : nullptr);
      recv_streams_[unsignaled_recv_ssrcs_.back()]->SetRawAudioSink(std::move(proxy_sink));
    }
    default_sink_ = std::move(sink);
    return;
  }
  auto it = recv_streams_.find(ssrc);
  if (it == recv_streams_.end()) {
    RTC_LOG(LS_WARNING) << "SetRawAudioSink: no recv stream " << ssrc;
    return;
  }
  it->second->SetRawAudioSink(std::move(sink));
}

// An unknown SSRC logs and returns a default-constructed level. Send streams answer through
// GetAudioLevel, receive streams through GetAudioLevelInfo.
vrtc::VEXOAudioLevel VrtcVoiceMediaChannel::GetAudioLevelBySSrc(uint32_t ssrc, bool is_send) {
  if (is_send) {
    auto it = send_streams_.find(ssrc);
    if (it == send_streams_.end()) {
      RTC_LOG(LS_ERROR) << "GetAudioLevelBySSrc send_streams_ failed with ssrc " << ssrc;
      return vrtc::VEXOAudioLevel();
    }
    return it->second->GetAudioLevel();
  }
  auto it = recv_streams_.find(ssrc);
  if (it == recv_streams_.end()) {
    RTC_LOG(LS_ERROR) << "GetAudioLevelBySSrc recv_streams_ failed with ssrc " << ssrc;
    return vrtc::VEXOAudioLevel();
  }
  return it->second->GetAudioLevelInfo();
}

std::vector<vrtc::RtpSource> VrtcVoiceMediaChannel::GetSources(uint32_t ssrc) const {
  auto it = recv_streams_.find(ssrc);
  if (it == recv_streams_.end()) {
    RTC_LOG(LS_ERROR) << "Attempting to get contributing sources for SSRC:" << ssrc
                      << " which doesn't exist.";
    return {};
  }
  return it->second->GetSources();
}

vrtc::E2eDelayInfo VrtcVoiceMediaChannel::GetE2EDelay(uint32_t ssrc) {
  auto it = recv_streams_.find(ssrc);
  if (it == recv_streams_.end()) {
    RTC_LOG(LS_ERROR) << "GetE2EDelay For Audio failed with ssrc " << ssrc;
    return vrtc::E2eDelayInfo();
  }
  return it->second->GetE2EDelay();
}

void VrtcVoiceMediaChannel::SetStreamId(uint32_t ssrc, const std::string& stream_id) {
  auto it = recv_streams_.find(ssrc);
  if (it == recv_streams_.end()) {
    RTC_LOG(LS_ERROR) << "SetStreamId For Audio failed with ssrc " << ssrc;
    return;
  }
  it->second->SetStreamId(stream_id);
}

}  // namespace rtcmedia
