/*
 * Keeps the media-level view of one outgoing video track and turns it into a call-level send
 * stream: the constructor derives the RTP config from StreamParams (primary SSRCs, RTX through FID
 * groups, and RS, RQ and flex FEC pairs when their field trials are on), and SetCodec builds the
 * encoder config from the codec, options_ and rtp_parameters_ before creating the call stream.
 * Changes to the RTP config or codec go through RecreateVrtcStream, which destroys and recreates
 * the call stream, while bitrate, encoding and option changes go through ReconfigureStreamEncoder
 * on the existing one. ReconfigureStreamEncoder and ApplySendState do nothing until SetCodec has
 * created the call stream. config_, encoder_config_, rtp_parameters_ and codec_settings_ belong to
 * the constructing thread, and encoder-thread callbacks post their work there through invoker_.
 * The object also stands between the video source and the call stream as its source, with
 * pause_status_ and has_source_ as atomics read by IsPaused.
 */
#include "media/engine/vrtc_video_send_stream.h"

#include <stdio.h>

#include <algorithm>
#include <string>
#include <utility>

#include "absl/strings/match.h"
#include "api/video_codecs/video_codec.h"
#include "media/base/codec.h"
#include "media/base/media_engine.h"
#include "rtc_base/experiments/field_trial_parser.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/field_trial.h"

namespace rtcmedia {
namespace {

// Packets leave room for the system's own header extensions and the
// transport's overhead below the path MTU.
constexpr size_t kMaxRtpPacketSize = 1200;
// History kept for retransmission when the codec signals NACK; 0 disables it.
constexpr int kNackHistoryMs = 1000;
// Key-frame interval given to the H.264, VP8 and VP9 specific settings alike.
constexpr int kKeyFrameInterval = 3000;
// Caps for the VP9 layer counts; a trial asking for 5 spatial layers still gets 3.
constexpr size_t kMaxVp9SpatialLayers = 3;
constexpr size_t kMaxVp9TemporalLayers = 3;
// GetDegradationPreference allows simulcast fallback only at exactly this many encodings.
constexpr size_t kSimulcastFallbackEncodings = 4;
constexpr char kVp8CodecName[] = "VP8";
constexpr char kVp9CodecName[] = "VP9";
constexpr char kH264CodecName[] = "H264";
constexpr char kPacketizationRaw[] = "raw";
// A positive value of this codec parameter becomes the encoder's max_qp; zero, negative or missing
// leaves the default.
constexpr char kCodecParamMaxQuantization[] = "x-vrtc-max-quantization";

// The smaller of two limits, where 0 or less means "no limit"; -1 when
// neither limits.
int MinPositive(int a, int b) {
  // Examples: (0, 500000) gives 500000, (-1, 0) gives -1, (300000, 200000) gives 200000.
  if (a <= 0) return b > 0 ? b : -1;
  if (b <= 0) return a;
  return std::min(a, b);
}

// The spatial and temporal layer counts the VP9 SVC trial asks for, when its
// text reads "EnabledByFlag_<S>SL<T>TL" with 1 <= S <= 5 and 1 <= T <= 3.
bool Vp9SvcTrialLayers(size_t* spatial, size_t* temporal) {
  // Outputs are written only on success, so on false the caller's values stay as they were.
  // Example: "EnabledByFlag_3SL2TL" gives 3 and 2, while "EnabledByFlag_6SL1TL" fails the range
  // check.
  const std::string group = vrtc::FindFieldTrial("VRTC-SupportVP9SVC");
  size_t s = 0;
  size_t t = 0;
  if (sscanf(group.c_str(), "EnabledByFlag_%zuSL%zuTL", &s, &t) != 2) return false;
  if (s < 1 || s > 5 || t < 1 || t > 3) return false;
  *spatial = s;
  *temporal = t;
  return true;
}

vrtc::InterLayerPredMode Vp9InterLayerPredFromTrial() {
  vrtc::FieldTrialFlag enabled("Enabled");
  vrtc::FieldTrialEnum<vrtc::InterLayerPredMode> mode(
      "inter_layer_pred_mode", vrtc::InterLayerPredMode::kOnKeyPic,
      {{"off", vrtc::InterLayerPredMode::kOff},
       {"on", vrtc::InterLayerPredMode::kOn},
       {"onkeypic", vrtc::InterLayerPredMode::kOnKeyPic}});
  vrtc::ParseFieldTrialParameters({&enabled, &mode}, vrtc::FindFieldTrial("VRTC-Vp9InterLayerPred"));
  // The parsed mode counts only when the trial also carries the Enabled flag; otherwise, or when
  // no mode is given, key-picture-only inter-layer prediction is used.
  return enabled ? mode.Get() : vrtc::InterLayerPredMode::kOnKeyPic;
}

// Appends every (partner, primary) pair of `semantics` to `section`.
void AddFecPairs(const StreamParams& stream_params,
                 const std::vector<uint32_t>& primary_ssrcs,
                 const char* semantics,
                 const char* log_prefix,
                 vrtc::RtpConfig::Flexfec* section) {
  // ssrcs and protected_media_ssrcs grow together, so index i of one pairs with index i of the
  // other; primaries without a group of this semantics add nothing.
  for (uint32_t primary : primary_ssrcs) {
    uint32_t fec_ssrc = 0;
    if (!stream_params.GetSecondarySsrc(semantics, primary, &fec_ssrc)) continue;
    RTC_LOG(LS_INFO) << log_prefix << fec_ssrc << " Protected:" << primary;
    section->ssrcs.push_back(fec_ssrc);
    section->protected_media_ssrcs.push_back(primary);
  }
}

// Leaves out active and bitrate_priority; ApplyRtpParameters compares those separately because
// they lead to different work.
bool SameEncodingSettings(const vrtc::RtpEncodingParameters& a, const vrtc::RtpEncodingParameters& b) {
  return a.min_bitrate_bps == b.min_bitrate_bps && a.max_bitrate_bps == b.max_bitrate_bps &&
         a.max_framerate == b.max_framerate &&
         a.scale_resolution_down_by == b.scale_resolution_down_by &&
         a.num_temporal_layers == b.num_temporal_layers &&
         a.requested_resolution == b.requested_resolution;
}

}  // namespace

VrtcVideoSendStream::VrtcVideoSendStream(
    VideoCallInterface* call,
    const StreamParams& stream_params,
    vrtc::VideoSendStream::Config config,
    const VideoOptions& options,
    bool enable_cpu_overuse_detection,
    int max_bitrate_bps,
    const absl::optional<CodecSettings>& codec_settings,
    const absl::optional<std::vector<vrtc::RtpExtension>>& rtp_extensions,
    const VideoSendParameters& send_params,
    const VexoGlobalConfig* global_config)
    : worker_thread_(rtc::Thread::Current()),
      global_config_(global_config != nullptr ? global_config : VexoGlobalConfig::GetInstance()),
      ssrcs_(stream_params.ssrcs),
      ssrc_groups_(stream_params.ssrc_groups),
      call_(call),
      enable_cpu_overuse_detection_(enable_cpu_overuse_detection),
      config_(std::move(config)),
      options_(options),
      max_bitrate_bps_(max_bitrate_bps),
      conference_mode_(send_params.conference_mode),
      rtp_parameters_(CreateRtpParametersWithEncodings(stream_params)),
      disable_automatic_resize_(vrtc::IsFieldTrialEnabled("VRTC-Video-DisableAutomaticResize")) {
  // Clamps any larger configured size, so 1500 becomes 1200; smaller sizes are kept.
  config_.rtp.max_packet_size = std::min(config_.rtp.max_packet_size, kMaxRtpPacketSize);

  // The channel validated the parameters, so there is at least one primary SSRC.
  std::vector<uint32_t> primary_ssrcs;
  stream_params.GetPrimarySsrcs(&primary_ssrcs);
  // config_ keeps every primary SSRC even when the codec encodes one stream; RecreateVrtcStream
  // trims only its own copy.
  config_.rtp.ssrcs = primary_ssrcs;
  if (!rtp_parameters_.encodings.empty() && !primary_ssrcs.empty()) {
    // The first encoding is tied to the first primary SSRC; the other encodings keep what
    // CreateRtpParametersWithEncodings gave them.
    rtp_parameters_.encodings[0].ssrc = primary_ssrcs[0];
  }
  // Looks up the RTX partner of each primary in the FID groups; SetCodec drops them when the codec
  // has no RTX payload type.
  stream_params.GetFidSsrcs(primary_ssrcs, &config_.rtp.rtx.ssrcs);

  // Each FEC scheme's SSRC pairs are added only when its trial is on at construction; nothing
  // later in this object adds them again.
  if (vrtc::IsFieldTrialEnabled("VRTC-RSFec")) {
    AddFecPairs(stream_params, primary_ssrcs, kFecRsSsrcGroupSemantics, "[RSFEC] add RSFec ssrc:",
                &config_.rtp.RSfec);
  }
  if (vrtc::IsFieldTrialEnabled("VRTC-RQFec")) {
    AddFecPairs(stream_params, primary_ssrcs, kFecRqSsrcGroupSemantics, "[rqfec] add rqFec ssrc:",
                &config_.rtp.rqfec);
  }
  if (vrtc::IsFieldTrialEnabled("VRTC-FlexFEC-03")) {
    AddFecPairs(stream_params, primary_ssrcs, kFecFrSsrcGroupSemantics, "[FEC] add FlexFec ssrc:",
                &config_.rtp.flexfec);
  }

  config_.rtp.c_name = stream_params.cname;
  if (rtp_extensions) {
    config_.rtp.extensions = *rtp_extensions;
    rtp_parameters_.header_extensions = *rtp_extensions;
    for (const vrtc::RtpExtension& extension : *rtp_extensions) {
      RTC_LOG(LS_INFO) << "[PTPTimeStamp] Create Video Stream Ext:" << extension.ToString();
    }
  }
  config_.rtp.rtcp_mode =
      send_params.rtcp.reduced_size ? vrtc::RtcpMode::kReducedSize : vrtc::RtcpMode::kCompound;
  rtp_parameters_.rtcp.reduced_size = send_params.rtcp.reduced_size;
  config_.rtp.mid = send_params.mid;

  // Without codec settings no call stream exists yet; a later SetCodec, such as one from
  // SetSendParameters, creates it.
  if (codec_settings) SetCodec(*codec_settings);
  // Starts unpaused: IsPaused needs a 0 here, which only OnPauseStatusChanged with enabled false
  // stores.
  pause_status_.store(1);
}

VrtcVideoSendStream::~VrtcVideoSendStream() {
  if (call_stream_ != nullptr) {
    // The layers callback captures this, so it is cleared before the call stream is destroyed.
    call_stream_->SetActiveLayersCallback(nullptr);
    call_->DestroyVideoSendStream(call_stream_);
  }
}

void VrtcVideoSendStream::AddOrUpdateSink(rtc::VideoSinkInterface<vrtc::VideoFrame>* sink,
                                          const rtc::VideoSinkWants& wants) {
  // A null worker thread means none was current at construction; calls then run inline.
  if (worker_thread_ == nullptr || worker_thread_->IsCurrent()) {
    encoder_sink_ = sink;
    if (source_ != nullptr) source_->AddOrUpdateSink(sink, wants);
    return;
  }
  // The encoder asks from its own thread; the source and the encoder sink
  // belong to the worker thread. The sink may have been replaced or the
  // source detached by the time the closure runs.
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, worker_thread_, [this, sink, wants] {
    // Skips the update if the sink was replaced or removed, or the source detached, while the
    // closure was queued.
    if (source_ != nullptr && encoder_sink_ == sink) source_->AddOrUpdateSink(sink, wants);
  });
}

void VrtcVideoSendStream::RemoveSink(rtc::VideoSinkInterface<vrtc::VideoFrame>* sink) {
  encoder_sink_ = nullptr;
  if (source_ != nullptr) source_->RemoveSink(sink);
}

bool VrtcVideoSendStream::IsPaused() {
  // Never paused without a source, whatever the last pause report said.
  return has_source_.load() && pause_status_.load() == 0;
}

void VrtcVideoSendStream::OnPauseStatusChanged(rtc::VideoSourceInterface<vrtc::VideoFrame>*,
                                               bool enabled) {
  pause_status_.store(enabled ? 1 : 0);
}

void VrtcVideoSendStream::SetSend(bool send) {
  sending_ = send;
  ApplySendState();
}

vrtc::VideoPauseStatusObserver* VrtcVideoSendStream::SetVideoSend(
    const VideoOptions* options, rtc::VideoSourceInterface<vrtc::VideoFrame>* source) {
  if (options != nullptr) {
    const VideoOptions old_options = options_;
    options_.SetAll(*options);
    // Screencast changes content type, minimum transmit bitrate, denoising, resize and VP9 mode,
    // so the whole stream is rebuilt rather than reconfigured; an unset flag counts as false.
    if (old_options.is_screencast.value_or(false) != options_.is_screencast.value_or(false) &&
        codec_settings_) {
      // The encoder type may change with the content type: a new stream.
      SetCodec(*codec_settings_);
      // The new stream already carries the new options; only a further
      // difference would need a reconfiguration.
      VideoOptions compared = old_options;
      // Example: if only is_screencast flipped, compared equals options_ and SetCodec was enough.
      compared.is_screencast = options_.is_screencast;
      if (compared != options_) ReconfigureStreamEncoder();
    } else if (options_ != old_options) {
      ReconfigureStreamEncoder();
    }
  }
  if (source_ != nullptr && call_stream_ != nullptr) {
    // The old source is detached first, with degradation disabled, so the call stream stops
    // pulling from it before source_ changes.
    call_stream_->SetSource(nullptr, vrtc::DegradationPreference::DISABLED);
  }
  source_ = source;
  has_source_.store(source != nullptr);
  if (source_ != nullptr && call_stream_ != nullptr) {
    // The call stream is given this object, not the source; sink requests reach source_ through
    // AddOrUpdateSink.
    call_stream_->SetSource(this, GetDegradationPreference());
  }
  // Returned as the pause observer that feeds OnPauseStatusChanged.
  return this;
}

void VrtcVideoSendStream::SetSendParameters(const SendParameterChanges& changes) {
  // RTP-level fields only mark the stream for rebuilding; a bandwidth change reconfigures the
  // encoder at once.
  bool recreate = false;
  if (changes.rtcp_mode) {
    config_.rtp.rtcp_mode = *changes.rtcp_mode;
    rtp_parameters_.rtcp.reduced_size = *changes.rtcp_mode == vrtc::RtcpMode::kReducedSize;
    recreate = true;
  }
  if (changes.extmap_allow_mixed) {
    config_.rtp.extmap_allow_mixed = *changes.extmap_allow_mixed;
    recreate = true;
  }
  if (changes.rtp_header_extensions) {
    config_.rtp.extensions = *changes.rtp_header_extensions;
    rtp_parameters_.header_extensions = *changes.rtp_header_extensions;
    recreate = true;
  }
  if (changes.mid) {
    config_.rtp.mid = *changes.mid;
    recreate = true;
  }
  if (changes.max_bandwidth_bps) {
    max_bitrate_bps_ = *changes.max_bandwidth_bps;
    ReconfigureStreamEncoder();
  }
  // Stored before SetCodec below so BuildEncoderConfig sees the new mode.
  if (changes.conference_mode) conference_mode_ = *changes.conference_mode;

  // SetCodec rebuilds the stream itself, so a codec or conference-mode change also covers any
  // pending recreate; the last branch runs only when neither applies.
  if (changes.send_codec) {
    SetCodec(*changes.send_codec);
  } else if (changes.conference_mode && codec_settings_) {
    SetCodec(*codec_settings_);
  } else if (recreate) {
    RTC_LOG(LS_INFO) << "RecreateVrtcStream (send) because of SetSendParameters";
    RecreateVrtcStream();
  }
}

vrtc::RTCError VrtcVideoSendStream::ApplyRtpParameters(const vrtc::RtpParameters& new_parameters) {
  // Invalid modifications are returned as they are and leave every setting unchanged.
  vrtc::RTCError error = CheckRtpParametersInvalidModificationAndValues(rtp_parameters_, new_parameters);
  if (!error.ok()) return error;

  // The validation keeps the encoding count unchanged.
  bool reconfigure = false;
  bool send_state_changed = false;
  for (size_t i = 0; i < rtp_parameters_.encodings.size(); ++i) {
    if (!SameEncodingSettings(rtp_parameters_.encodings[i], new_parameters.encodings[i])) {
      reconfigure = true;
    }
    if (rtp_parameters_.encodings[i].active != new_parameters.encodings[i].active) {
      send_state_changed = true;
    }
  }
  // Only the first encoding's priority feeds the encoder config, so the others are not compared.
  if (!reconfigure && !new_parameters.encodings.empty() &&
      new_parameters.encodings[0].bitrate_priority != rtp_parameters_.encodings[0].bitrate_priority) {
    reconfigure = true;
  }
  const bool degradation_changed =
      new_parameters.degradation_preference != rtp_parameters_.degradation_preference;

  // Stored before reconfiguring because BuildEncoderConfig and ApplySendState read
  // rtp_parameters_; the stored copy keeps no codecs.
  rtp_parameters_ = new_parameters;
  rtp_parameters_.codecs.clear();
  // A flip of active alone also reconfigures, since each encoder simulcast layer copies its
  // encoding's active flag.
  if (reconfigure || send_state_changed) ReconfigureStreamEncoder();
  if (send_state_changed) ApplySendState();
  // Re-attaching passes the current GetDegradationPreference value to the call stream.
  if (degradation_changed && call_stream_ != nullptr && source_ != nullptr) {
    call_stream_->SetSource(this, GetDegradationPreference());
  }
  return vrtc::RTCError::OK();
}

void VrtcVideoSendStream::SetCodec(const CodecSettings& codec_settings) {
  const VideoCodec& codec = codec_settings.codec;
  // Built from the current options_, rtp_parameters_ and config_.rtp.ssrcs, so those must be up to
  // date before any SetCodec call.
  encoder_config_ = BuildEncoderConfig(codec);

  config_.rtp.payload_name = codec.name;
  config_.rtp.payload_type = codec.id;
  // Set only for a codec whose packetization parameter is exactly raw.
  config_.rtp.raw_payload = codec.packetization && *codec.packetization == kPacketizationRaw;
  config_.rtp.ulpfec = codec_settings.ulpfec;
  config_.rtp.flexfec.payload_type = codec_settings.flexfec_payload_type;
  config_.rtp.RSfec.payload_type = codec_settings.rsfec_payload_type;
  config_.rtp.rqfec.payload_type = codec_settings.rqfec_payload_type;
  RTC_LOG(LS_INFO) << "[FEC] SetCodec " << config_.ToString();

  const size_t streams =
      std::min(encoder_config_.number_of_streams, encoder_config_.simulcast_layers.size());
  size_t active = 0;
  for (size_t i = 0; i < streams; ++i) active += encoder_config_.simulcast_layers[i].active ? 1 : 0;
  // Counts only layers present in both lists, so missing layers count as inactive. Example: three
  // streams with layers active, inactive, active gives 2 < 3, true.
  not_all_layers_active_ = active < encoder_config_.number_of_streams;

  if (!config_.rtp.rtx.ssrcs.empty()) {
    if (codec_settings.rtx_payload_type == -1) {
      RTC_LOG(LS_WARNING) << "RTX SSRCs configured but there's no configured RTX "
                             "payload type. Ignoring.";
      config_.rtp.rtx.ssrcs.clear();
    } else {
      config_.rtp.rtx.payload_type = codec_settings.rtx_payload_type;
    }
  }

  config_.rtp.lntf.enabled = HasLntf(codec);
  // LNTF and NACK follow the codec's feedback parameters; without NACK no packet history is kept.
  config_.rtp.nack.rtp_history_ms = HasNack(codec) ? kNackHistoryMs : 0;

  // Stored before recreation because RecreateVrtcStream and later reconfigurations read
  // codec_settings_.
  codec_settings_ = codec_settings;
  RTC_LOG(LS_INFO) << "RecreateVrtcStream (send) because of SetCodec.";
  RecreateVrtcStream();
}

vrtc::VideoEncoderConfig VrtcVideoSendStream::BuildEncoderConfig(const VideoCodec& codec) const {
  vrtc::VideoEncoderConfig encoder_config;
  encoder_config.codec_type = vrtc::CodecTypeFromName(codec.name);
  encoder_config.video_format = vrtc::SdpVideoFormat(codec.name, codec.params);

  // The screencast minimum is given in kbps, so 200 becomes 200000 bps; unset means 0.
  if (IsScreencast()) {
    encoder_config.min_transmit_bitrate_bps = 1000 * options_.screencast_min_bitrate_kbps.value_or(0);
    encoder_config.content_type = vrtc::VideoEncoderConfig::ContentType::kScreen;
  } else {
    encoder_config.min_transmit_bitrate_bps = 0;
    encoder_config.content_type = vrtc::VideoEncoderConfig::ContentType::kRealtimeVideo;
  }

  // One encoded stream per primary SSRC, except VP9 and, when its simulcast trial is disabled,
  // H.264, which encode a single stream.
  encoder_config.number_of_streams = config_.rtp.ssrcs.size();
  if (absl::EqualsIgnoreCase(codec.name, kVp9CodecName) ||
      (absl::EqualsIgnoreCase(codec.name, kH264CodecName) &&
       vrtc::IsFieldTrialDisabled("VRTC-H264Simulcast"))) {
    encoder_config.number_of_streams = 1;
  }

  int stream_max_bitrate = max_bitrate_bps_;
  // Only a single encoding's limit is combined with the channel's; with several encodings the
  // channel value is used as is. Example: encoding 800000 and channel 0 give 800000.
  if (rtp_parameters_.encodings.size() == 1 && rtp_parameters_.encodings[0].max_bitrate_bps) {
    stream_max_bitrate = MinPositive(*rtp_parameters_.encodings[0].max_bitrate_bps, max_bitrate_bps_);
  }
  int codec_max_kbps = 0;
  // The codec's max bitrate parameter, in kbps, is used only when neither limit is set: 2500
  // becomes 2500000.
  if (stream_max_bitrate == -1 && codec.GetParam(kCodecParamMaxBitrate, &codec_max_kbps)) {
    stream_max_bitrate = codec_max_kbps * 1000;
  }
  encoder_config.max_bitrate_bps = stream_max_bitrate;
  if (!rtp_parameters_.encodings.empty()) {
    encoder_config.bitrate_priority = rtp_parameters_.encodings[0].bitrate_priority;
  }

  // One simulcast layer per encoding; fields an encoding leaves unset keep the VideoStream
  // defaults.
  encoder_config.simulcast_layers.resize(rtp_parameters_.encodings.size());
  for (size_t i = 0; i < rtp_parameters_.encodings.size(); ++i) {
    const vrtc::RtpEncodingParameters& encoding = rtp_parameters_.encodings[i];
    vrtc::VideoStream& layer = encoder_config.simulcast_layers[i];
    layer.active = encoding.active;
    if (encoding.min_bitrate_bps) layer.min_bitrate_bps = *encoding.min_bitrate_bps;
    if (encoding.max_bitrate_bps) layer.max_bitrate_bps = *encoding.max_bitrate_bps;
    if (encoding.max_framerate) layer.max_framerate = *encoding.max_framerate;
    if (encoding.scale_resolution_down_by) {
      layer.scale_resolution_down_by = *encoding.scale_resolution_down_by;
    }
    if (encoding.num_temporal_layers) {
      layer.num_temporal_layers = static_cast<size_t>(*encoding.num_temporal_layers);
    }
    // A requested resolution becomes an absolute target; otherwise any earlier target is cleared.
    if (encoding.requested_resolution) {
      layer.scale_down_to = vrtc::VideoStream::Resolution{encoding.requested_resolution->width,
                                                          encoding.requested_resolution->height};
    } else {
      layer.scale_down_to.reset();
    }
  }

  encoder_config.legacy_conference_mode = conference_mode_;
  size_t active_encodings = 0;
  for (const vrtc::RtpEncodingParameters& encoding : rtp_parameters_.encodings) {
    active_encodings += encoding.active ? 1 : 0;
  }
  // Quality scaling needs camera content, the resize trial off, and either one SSRC or exactly one
  // active encoding.
  encoder_config.is_quality_scaling_allowed =
      !IsScreencast() && !disable_automatic_resize_ &&
      (config_.rtp.ssrcs.size() == 1 || active_encodings == 1);

  int max_qp = 0;
  if (codec.GetParam(kCodecParamMaxQuantization, &max_qp) && max_qp > 0) {
    encoder_config.max_qp = max_qp;
  }
  return encoder_config;
}

rtc::scoped_refptr<vrtc::VideoEncoderConfig::EncoderSpecificSettings>
VrtcVideoSendStream::ConfigureVideoEncoderSettings(const VideoCodec& codec) const {
  // Screencast keeps denoising and automatic resize off.
  const bool screencast = IsScreencast();
  bool codec_default_denoising = false;
  bool denoising = false;
  bool automatic_resize = false;
  if (!screencast) {
    // Unset noise reduction means codec default, which turns denoising on for VP8 and VP9; an
    // explicit false keeps it off.
    codec_default_denoising = !options_.video_noise_reduction.has_value();
    denoising = options_.video_noise_reduction.value_or(false);
    // Automatic resize only with a single SSRC.
    automatic_resize = config_.rtp.ssrcs.size() == 1;
  }

  if (absl::EqualsIgnoreCase(codec.name, kH264CodecName)) {
    vrtc::VideoCodecH264 h264{};
    h264.frameDroppingOn = !screencast;
    h264.keyFrameInterval = kKeyFrameInterval;
    h264.numberOfTemporalLayers = 1;
    return new rtc::RefCountedObject<vrtc::VideoEncoderConfig::H264EncoderSpecificSettings>(h264);
  }
  if (absl::EqualsIgnoreCase(codec.name, kVp8CodecName)) {
    vrtc::VideoCodecVP8 vp8{};
    vp8.complexity = vrtc::VideoCodecComplexity::kComplexityNormal;
    vp8.numberOfTemporalLayers = 1;
    vp8.denoisingOn = codec_default_denoising ? true : denoising;
    vp8.automaticResizeOn = automatic_resize;
    vp8.frameDroppingOn = !screencast;
    vp8.keyFrameInterval = kKeyFrameInterval;
    return new rtc::RefCountedObject<vrtc::VideoEncoderConfig::Vp8EncoderSpecificSettings>(vp8);
  }
  if (absl::EqualsIgnoreCase(codec.name, kVp9CodecName)) {
    size_t spatial = 0;
    size_t temporal = 0;
    // Without a valid trial, spatial layers follow the SSRC count, with three temporal layers when
    // there is more than one: 2 SSRCs give 2 spatial and 3 temporal.
    if (!Vp9SvcTrialLayers(&spatial, &temporal)) {
      spatial = config_.rtp.ssrcs.size();
      temporal = spatial > 1 ? 3 : 1;
    }
    vrtc::VideoCodecVP9 vp9{};
    vp9.complexity = vrtc::VideoCodecComplexity::kComplexityNormal;
    vp9.numberOfTemporalLayers = static_cast<unsigned char>(std::min(temporal, kMaxVp9TemporalLayers));
    vp9.numberOfSpatialLayers = static_cast<unsigned char>(std::min(spatial, kMaxVp9SpatialLayers));
    vp9.denoisingOn = codec_default_denoising ? true : denoising;
    vp9.frameDroppingOn = true;
    vp9.keyFrameInterval = kKeyFrameInterval;
    vp9.adaptiveQpMode = true;
    vp9.automaticResizeOn = automatic_resize;
    if (screencast) {
      // Screen content uses flexible mode only with more than one spatial layer and always
      // predicts between layers.
      vp9.flexibleMode = vp9.numberOfSpatialLayers > 1;
      vp9.interLayerPred = vrtc::InterLayerPredMode::kOn;
    } else {
      vp9.flexibleMode = false;
      vp9.interLayerPred = Vp9InterLayerPredFromTrial();
    }
    return new rtc::RefCountedObject<vrtc::VideoEncoderConfig::Vp9EncoderSpecificSettings>(vp9);
  }
  // Any other codec gets no codec-specific settings.
  return nullptr;
}

void VrtcVideoSendStream::RecreateVrtcStream() {
  // The old call stream is destroyed first, with its layers callback cleared, before the new one
  // is created.
  if (call_stream_ != nullptr) {
    call_stream_->SetActiveLayersCallback(nullptr);
    call_->DestroyVideoSendStream(call_stream_);
    call_stream_ = nullptr;
  }
  // Recreation only ever happens once there are codec settings.
  encoder_config_.encoder_specific_settings = ConfigureVideoEncoderSettings(codec_settings_->codec);

  // Trimming below works on a copy, so config_ keeps all SSRCs: with three SSRCs, VP9 sends on the
  // first only, and a later switch to VP8 gets all three back.
  vrtc::VideoSendStream::Config config = config_;
  if (!config.rtp.rtx.ssrcs.empty() && config.rtp.rtx.payload_type == -1) {
    RTC_LOG(LS_WARNING) << "RTX SSRCs configured but there's no configured RTX "
                           "payload type the set codec. Ignoring RTX.";
    config.rtp.rtx.ssrcs.clear();
  }
  if (encoder_config_.number_of_streams == 1 && config.rtp.ssrcs.size() > 1) {
    // One encoded stream (VP9 SVC, H.264 without simulcast) goes out on the
    // first SSRC only.
    config.rtp.ssrcs.resize(1);
    if (config.rtp.rtx.ssrcs.size() > 1) config.rtp.rtx.ssrcs.resize(1);
  }

  VideoSendStreamExtras extras;
  extras.not_all_layers_active = not_all_layers_active_;
  // This object receives pause reports from the new call stream.
  extras.pause_status_observer = this;
  call_stream_ = call_->CreateVideoSendStream(config, encoder_config_, extras);
  call_stream_->SetActiveLayersCallback(
      [this](const std::vector<bool>& active_layers) { OnActiveLayersChanged(active_layers); });

  // Cleared so the stored config holds no settings object; ReconfigureStreamEncoder builds fresh
  // ones each time.
  encoder_config_.encoder_specific_settings = nullptr;
  // The new call stream starts without a source, so an attached one is handed over again.
  if (source_ != nullptr) call_stream_->SetSource(this, GetDegradationPreference());
  // Last, so the new stream starts or stops according to sending_ and the encodings' active flags.
  ApplySendState();
}

absl::optional<vrtc::VideoSendStream::Stats> VrtcVideoSendStream::GetCallStreamStats() {
  if (call_stream_ == nullptr) return absl::nullopt;
  vrtc::VideoSendStream::Stats stats = call_stream_->GetStats();
  // Caches the input frame rate on every query that reaches a call stream.
  last_input_frame_rate_ = stats.input_frame_rate;
  return stats;
}

void VrtcVideoSendStream::OnActiveLayersChanged(const std::vector<bool>& active_layers) {
  // Called on the encoder's thread; the parameters belong to the worker thread.
  auto apply = [this, active_layers] {
    for (size_t i = 0; i < active_layers.size(); ++i) {
      if (i < rtp_parameters_.encodings.size()) rtp_parameters_.encodings[i].active = active_layers[i];
      if (i < encoder_config_.simulcast_layers.size()) {
        encoder_config_.simulcast_layers[i].active = active_layers[i];
      }
    }
  };
  // With no worker thread the update is applied inline.
  if (worker_thread_ == nullptr) {
    apply();
    return;
  }
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, worker_thread_, std::move(apply));
}

void VrtcVideoSendStream::ReconfigureStreamEncoder() {
  // Before the first SetCodec there is nothing to reconfigure; the values take effect when the
  // stream is created.
  if (call_stream_ == nullptr || !codec_settings_) return;
  vrtc::VideoEncoderConfig encoder_config = BuildEncoderConfig(codec_settings_->codec);
  encoder_config.encoder_specific_settings = ConfigureVideoEncoderSettings(codec_settings_->codec);
  call_stream_->ReconfigureVideoEncoder(encoder_config);
  // The settings object goes only to the call stream; the stored copy keeps none, as in
  // RecreateVrtcStream.
  encoder_config.encoder_specific_settings = nullptr;
  encoder_config_ = std::move(encoder_config);
}

void VrtcVideoSendStream::ApplySendState() {
  if (call_stream_ == nullptr) return;
  // Not sending stops the whole stream regardless of the encodings' active flags.
  if (!sending_) {
    call_stream_->Stop();
    return;
  }
  std::vector<bool> active;
  // A single encoded stream reports only the first encoding's flag: three encodings with VP9 give
  // one entry, and zero encodings give an empty list.
  const size_t layers =
      encoder_config_.number_of_streams == 1 ? std::min<size_t>(1, rtp_parameters_.encodings.size())
                                             : rtp_parameters_.encodings.size();
  for (size_t i = 0; i < layers; ++i) active.push_back(rtp_parameters_.encodings[i].active);
  call_stream_->UpdateActiveSimulcastLayers(active);
}

vrtc::DegradationPreference VrtcVideoSendStream::GetDegradationPreference() const {
  // The system's simulcast fallback: with four layers of camera video and
  // CPU adaptation, the encoder may drop to fewer layers under load.
  if (rtp_parameters_.encodings.size() == kSimulcastFallbackEncodings && !IsScreencast() &&
      global_config_->EnableSimulcastFallback && enable_cpu_overuse_detection_) {
    return kDegradationSimulcastFallback;
  }
  return vrtc::DegradationPreference::DISABLED;
}

}  // namespace rtcmedia
