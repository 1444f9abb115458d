/*
 * Builds the video codec list the engine offers and turns such a list back into per-codec send
 * settings. AssignPayloadTypesAndDefaultCodecs appends RED, ULPFEC and the trial-gated FEC formats
 * to the encoder's formats, numbers them upward from 96 with an RTX entry after each non-FEC
 * codec, and attaches default RTCP feedback. MapCodecs validates such a list and gives every media
 * codec the shared RED/ULPFEC/FEC payload types plus its own RTX type. The engine holds the
 * factories and a const copy of the settings, rebuilds codecs() from the encoder factory on each
 * call, numbers header extensions densely from 1, and creates VrtcVideoChannel objects.
 */
#include "media/engine/vrtc_video_engine.h"

#include <map>
#include <utility>

#include "absl/strings/match.h"
#include "media/engine/video_channel_call.h"
#include "media/engine/vrtc_video_media_channel.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/field_trial.h"

namespace rtcmedia {
namespace {

// Bounds of the RTP dynamic payload type range; the numbering below stops once 127 has been used.
constexpr int kFirstDynamicPayloadType = 96;
constexpr int kLastDynamicPayloadType = 127;

// Only the format codecs pass through here, so RTX entries get no feedback. Media codecs end up
// with remb, transport-cc, ccm fir, nack and nack pli; the FEC schemes stop after the first two.
void AddDefaultFeedbackParams(VideoCodec* codec) {
  // RED and ULPFEC ride inside or beside the media packets: no feedback.
  if (codec->name == "red" || codec->name == "ulpfec") return;
  codec->AddFeedbackParam(FeedbackParam("vrtc-remb", ""));
  codec->AddFeedbackParam(FeedbackParam(kRtcpFbParamTransportCc, ""));
  // The FEC schemes carry no frames: nothing to request a key frame or a
  // retransmission for.
  if (codec->name == "flexfec-03" || codec->name == "rs-fec" || codec->name == "rq-fec") return;
  codec->AddFeedbackParam(FeedbackParam("ccm", "fir"));
  codec->AddFeedbackParam(FeedbackParam(kRtcpFbParamNack, ""));
  codec->AddFeedbackParam(FeedbackParam(kRtcpFbParamNack, "pli"));
  // Loss notification is added only for VP8, and only while the trial is enabled at the moment the
  // list is built.
  if (codec->name == "VP8" && vrtc::IsFieldTrialEnabled("VRTC-RtcpLossNotification")) {
    codec->AddFeedbackParam(FeedbackParam(kRtcpFbParamLntf, ""));
  }
}

// Case-insensitive match. RED is not on this list, so RED gets its own RTX entry (red 100, rtx 101
// in the two-codec case).
bool HasNoRtx(const std::string& name) {
  return absl::EqualsIgnoreCase(name, "ulpfec") || absl::EqualsIgnoreCase(name, "flexfec-03") ||
         absl::EqualsIgnoreCase(name, "rs-fec") || absl::EqualsIgnoreCase(name, "rq-fec");
}

// Records the first payload type of a singleton FEC/RED kind; later ones are
// logged and ignored.
void TakeFirst(const char* kind, int id, int* first) {
  // -1 is the unset marker that every FEC/RED payload type in MapCodecs starts from.
  if (*first == -1) {
    *first = id;
    return;
  }
  RTC_LOG(LS_ERROR) << "Duplicate " << kind << " codec: ignoring PT=" << id << " in favor of PT="
                    << *first << " which was specified first.";
}

}  // namespace

// Copies four flags once. A later change to the global config does not reach an engine built from
// this result, because the engine stores the settings as a const copy.
VideoEngineSettings VideoEngineSettings::FromGlobalConfig(const VexoGlobalConfig& config) {
  VideoEngineSettings settings;
  settings.support_first_frame_callback = config.SupportFirstFrameCallback;
  settings.enable_ptp_time_rtp_ext = config.EnablePtpTimeRtpExt;
  settings.enable_video_layer_indicator_extension = config.EnableVideoLayerIndicatorExtension;
  settings.enable_video_rqfec = config.EnableVideoRqfec.load();
  return settings;
}

// Taken by value, so the appended RED/FEC entries never touch the caller's vector.
std::vector<VideoCodec> AssignPayloadTypesAndDefaultCodecs(
    std::vector<vrtc::SdpVideoFormat> formats) {
  // With no encoder formats there is no media codec, so RED and FEC are not offered on their own
  // either.
  if (formats.empty()) return {};
  formats.emplace_back("red");
  formats.emplace_back("ulpfec");
  if (vrtc::IsFieldTrialEnabled("VRTC-RSFec")) formats.emplace_back("rs-fec");
  if (vrtc::IsFieldTrialEnabled("VRTC-RQFec")) formats.emplace_back("rq-fec");
  if (vrtc::IsFieldTrialEnabled("VRTC-FlexFEC-03-Advertised")) {
    // FlexFEC is the only appended format that carries a parameter.
    formats.emplace_back("flexfec-03", vrtc::SdpVideoFormat::Parameters{{"repair-window", "10000000"}});
  }

  std::vector<VideoCodec> codecs;
  // Worked example for VP8 and H264 with RS-FEC on: VP8 96, rtx 97, H264 98, rtx 99, red 100, rtx
  // 101, ulpfec 102, rs-fec 103.
  int payload_type = kFirstDynamicPayloadType;
  for (const vrtc::SdpVideoFormat& format : formats) {
    VideoCodec codec(format);
    codec.id = payload_type;
    AddDefaultFeedbackParams(&codec);
    codecs.push_back(codec);
    // The check comes before the increment. A codec that lands on 127 is kept, its RTX is dropped,
    // and the loop ends, so the error is logged at most once.
    if (payload_type == kLastDynamicPayloadType) {
      RTC_LOG(LS_ERROR) << "Out of dynamic payload types, skipping the rest.";
      break;
    }
    ++payload_type;
    if (!HasNoRtx(codec.name)) {
      // The RTX entry takes the next payload type, and its associated type is the codec just
      // added.
      codecs.push_back(VideoCodec::CreateRtxCodec(payload_type, codec.id));
      // An RTX entry that lands on 127 is kept and ends the loop in the same way.
      if (payload_type == kLastDynamicPayloadType) {
        RTC_LOG(LS_ERROR) << "Out of dynamic payload types, skipping the rest.";
        break;
      }
      ++payload_type;
    }
  }
  return codecs;
}

// Returns empty on any invalid list, and also when the list holds no media codec. The first pass
// classifies each entry, the second validates the RTX targets, and the third stamps the collected
// values onto each media codec.
std::vector<CodecSettings> MapCodecs(const std::vector<VideoCodec>& codecs) {
  if (codecs.empty()) return {};
  std::vector<CodecSettings> video_codecs;
  std::map<int, VideoCodec::CodecType> payload_codec_type;
  std::map<int, int> rtx_mapping;  // apt -> RTX payload type.
  vrtc::UlpfecConfig ulpfec;
  int flexfec_payload_type = -1;
  int rsfec_payload_type = -1;
  int rqfec_payload_type = -1;

  for (const VideoCodec& codec : codecs) {
    const VideoCodec::CodecType type = codec.GetCodecType();
    // A payload type used twice, of any kind, rejects the whole list rather than just the later
    // entry.
    if (payload_codec_type.count(codec.id) != 0) {
      RTC_LOG(LS_ERROR) << "Payload type already registered: " << codec.ToString();
      return {};
    }
    payload_codec_type[codec.id] = type;
    switch (type) {
      case VideoCodec::CODEC_VIDEO: {
        CodecSettings settings;
        settings.codec = codec;
        video_codecs.push_back(settings);
        break;
      }
      case VideoCodec::CODEC_RED:
        TakeFirst("RED", codec.id, &ulpfec.red_payload_type);
        break;
      case VideoCodec::CODEC_ULPFEC:
        TakeFirst("ULPFEC", codec.id, &ulpfec.ulpfec_payload_type);
        break;
      case VideoCodec::CODEC_FLEXFEC:
        TakeFirst("FLEXFEC", codec.id, &flexfec_payload_type);
        break;
      case VideoCodec::CODEC_RSFEC:
        TakeFirst("RSFEC", codec.id, &rsfec_payload_type);
        break;
      case VideoCodec::CODEC_RQFEC:
        TakeFirst("RQFEC", codec.id, &rqfec_payload_type);
        break;
      case VideoCodec::CODEC_RTX: {
        int associated_payload_type = -1;
        // Rejects an RTX entry whose associated type is missing or outside 0..127, for example
        // "200".
        if (!codec.GetParam(kCodecParamAssociatedPayloadType, &associated_payload_type) ||
            associated_payload_type < 0 || associated_payload_type > 127) {
          RTC_LOG(LS_ERROR) << "RTX codec with invalid or no associated payload type: "
                            << codec.ToString();
          return {};
        }
        // Keyed by the associated type, so a second RTX for the same codec replaces the first
        // without a log.
        rtx_mapping[associated_payload_type] = codec.id;
        break;
      }
    }
  }

  // RTX targets are checked only after the full pass, so an RTX entry may come before the codec it
  // repairs.
  for (const auto& [apt, rtx] : rtx_mapping) {
    auto it = payload_codec_type.find(apt);
    if (it == payload_codec_type.end()) {
      RTC_LOG(LS_ERROR) << "RTX codec (PT=" << rtx << ") mapped to PT=" << apt
                        << " which is not in the codec list.";
      return {};
    }
    // RTX may point only at a media codec or at RED; RTX for ULPFEC or the other FEC schemes fails
    // the list.
    if (it->second != VideoCodec::CODEC_VIDEO && it->second != VideoCodec::CODEC_RED) {
      RTC_LOG(LS_ERROR) << "RTX PT=" << rtx
                        << " not mapped to regular video codec or RED codec (PT=" << apt << ").";
      return {};
    }
    // When there is no RED, red_payload_type stays -1 and never equals a validated associated type
    // in 0..127.
    if (apt == ulpfec.red_payload_type) ulpfec.red_rtx_payload_type = rtx;
  }

  // Every media codec receives the same FEC values. rtx_payload_type is set only when an RTX maps
  // to this codec; otherwise it keeps its default, which the tests expect to be -1.
  for (CodecSettings& settings : video_codecs) {
    settings.ulpfec = ulpfec;
    settings.flexfec_payload_type = flexfec_payload_type;
    settings.rsfec_payload_type = rsfec_payload_type;
    settings.rqfec_payload_type = rqfec_payload_type;
    auto rtx = rtx_mapping.find(settings.codec.id);
    if (rtx != rtx_mapping.end()) settings.rtx_payload_type = rtx->second;
  }
  return video_codecs;
}

// global_config_ is left null here; only the settings come from the process-wide instance.
VrtcVideoEngine::VrtcVideoEngine(std::unique_ptr<vrtc::VideoEncoderFactory> encoder_factory,
                                 std::unique_ptr<vrtc::VideoDecoderFactory> decoder_factory)
    : VrtcVideoEngine(std::move(encoder_factory), std::move(decoder_factory),
                      VideoEngineSettings::FromGlobalConfig(*VexoGlobalConfig::GetInstance())) {}

VrtcVideoEngine::VrtcVideoEngine(std::unique_ptr<vrtc::VideoEncoderFactory> encoder_factory,
                                 std::unique_ptr<vrtc::VideoDecoderFactory> decoder_factory,
                                 const VideoEngineSettings& settings,
                                 const VexoGlobalConfig* global_config)
    : decoder_factory_(std::move(decoder_factory)),
      encoder_factory_(std::move(encoder_factory)),
      settings_(settings),
      global_config_(global_config) {
  RTC_LOG(LS_INFO) << "VrtcVideoEngine::VrtcVideoEngine()";
}

VrtcVideoEngine::~VrtcVideoEngine() {
  RTC_LOG(LS_INFO) << "VrtcVideoEngine::~VrtcVideoEngine";
}

// Returns null when no adapter can be made for `call`. Otherwise the channel is a fresh allocation
// that the caller must take ownership of.
VideoMediaChannel* VrtcVideoEngine::CreateMediaChannel(
    vrtc::Call* call, const MediaConfig& config, const VideoOptions& options,
    const vrtc::CryptoOptions& crypto_options,
    vrtc::VideoBitrateAllocatorFactory* video_bitrate_allocator_factory) {
  std::unique_ptr<VideoChannelCall> video_call = CreateVideoChannelCall(call);
  if (!video_call) return nullptr;
  RTC_LOG(LS_INFO) << "CreateMediaChannel. Options: " << options.ToString();
  return new VrtcVideoChannel(std::move(video_call), config, options, crypto_options,
                              video_bitrate_allocator_factory, this);
}

VrtcVideoChannel* VrtcVideoEngine::CreateMediaChannel(
    VideoChannelCall* call, const MediaConfig& config, const VideoOptions& options,
    const vrtc::CryptoOptions& crypto_options,
    vrtc::VideoBitrateAllocatorFactory* video_bitrate_allocator_factory) {
  RTC_LOG(LS_INFO) << "CreateMediaChannel. Options: " << options.ToString();
  return new VrtcVideoChannel(call, config, options, crypto_options,
                              video_bitrate_allocator_factory, this);
}

// Recomputed on every call, so field trials are read at that time rather than at construction.
std::vector<VideoCodec> VrtcVideoEngine::codecs() const {
  if (!encoder_factory_) return {};
  return AssignPayloadTypesAndDefaultCodecs(encoder_factory_->GetSupportedFormats());
}

// The ten base extensions always take ids 1..10. Optional ones follow in a fixed order with the
// next free id, so the ids stay dense: with only RQ-FEC the FEC info extension gets 11, with all
// four enabled they get 11..14.
std::vector<vrtc::RtpHeaderExtensionCapability> VrtcVideoEngine::GetRtpHeaderExtensions() const {
  std::vector<vrtc::RtpHeaderExtensionCapability> capabilities;
  int id = 1;
  for (const char* uri :
       {vrtc::RtpExtension::kTimestampOffsetUri, vrtc::RtpExtension::kAbsSendTimeUri,
        vrtc::RtpExtension::kVideoRotationUri, vrtc::RtpExtension::kTransportSequenceNumberUri,
        vrtc::RtpExtension::kVideoContentTypeUri, vrtc::RtpExtension::kVideoTimingUri,
        vrtc::RtpExtension::kFrameMarkingUri, vrtc::RtpExtension::kMidUri,
        vrtc::RtpExtension::kRidUri, vrtc::RtpExtension::kRepairedRidUri}) {
    capabilities.emplace_back(uri, id++);
  }
  if (vrtc::IsFieldTrialEnabled("VRTC-GenericDescriptorAdvertised")) {
    capabilities.emplace_back(vrtc::RtpExtension::kGenericFrameDescriptorUri00, id++);
  }
  if (settings_.enable_ptp_time_rtp_ext) {
    capabilities.emplace_back(vrtc::RtpExtension::kPtpTimeStampUri, id++);
  }
  if (settings_.enable_video_layer_indicator_extension) {
    capabilities.emplace_back(vrtc::RtpExtension::kVideoLayerIndicatorUri, id++);
  }
  if (settings_.enable_video_rqfec) {
    capabilities.emplace_back(vrtc::RtpExtension::kFecInfoUri, id++);
  }
  return capabilities;
}

}  // namespace rtcmedia
