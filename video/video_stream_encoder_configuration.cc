// The video stream encoder's configuration: accepting an encoder
// configuration, creating and initialising the codec, the stream list and its
// layer remapping, full re-initialisation against soft reset, and the small
// operations through which the quality controller and the room touch it.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "api/video/video_bitrate_allocator_factory.h"
#include "media/engine/encoder_stream_factory.h"
#include "modules/rtp_rtcp/include/rtcp_receiver_observers.h"
#include "modules/video_coding/codecs/vp9/svc_rate_allocator.h"
#include "modules/video_coding/encoder_codec_settings.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/trace_event.h"
#include "video/internal/video_source_proxy.h"
#include "video/video_stream_encoder.h"

namespace vrtc {
namespace {

// The payload size an encoder is told when the send stream gave none.
constexpr size_t kDefaultMaxPayloadSize = 1440;

// Formats one stream's size, frame rate, bitrates, max QP, temporal layer count and active flag as
// a single line, led by label_prefix and index, and appends it to out. snprintf cuts a line longer
// than the 256-byte buffer instead of writing past it. The frame rate is cast to double because %g
// expects a double.
void AppendStreamLine(std::string* out, size_t index, const SimulcastStream& stream,
                      const char* label_prefix) {
  char line[256];
  std::snprintf(line, sizeof(line),
                "%s%zu: %dx%d fps: %g min_bps: %u target_bps: %u max_bps: %u max_qp: %u "
                "num_tl: %d active: %s\n",
                label_prefix, index, stream.width, stream.height,
                static_cast<double>(stream.maxFramerate), stream.minBitrate, stream.targetBitrate,
                stream.maxBitrate, stream.qpMax, stream.numberOfTemporalLayers,
                stream.active ? "true" : "false");
  out->append(line);
}

}  // namespace

// Records the largest fixed size that any layer asks for with the source proxy on the calling
// thread, then moves the configuration onto the encoder queue. Width and height are maximised
// separately, so layers asking for 640x360 and 480x640 give a request of 640x640.
void VideoStreamEncoder::ConfigureEncoder(VideoEncoderConfig config,
                                          size_t max_data_payload_length) {
  // The largest fixed size any layer asks for, each component on its own.
  absl::optional<VideoSourceProxy::RequestedResolution> requested;
  for (const VideoStream& layer : config.simulcast_layers) {
    if (!layer.scale_down_to) continue;
    if (!requested) {
      requested.emplace(layer.scale_down_to->width, layer.scale_down_to->height);
    } else {
      requested->first = std::max(requested->first, layer.scale_down_to->width);
      requested->second = std::max(requested->second, layer.scale_down_to->height);
    }
  }
  // When no layer sets scale_down_to, an empty optional is passed, which replaces any earlier
  // request.
  source_proxy_->SetRequestedResolution(requested);

  // The rest runs on the encoder queue, where ReconfigureEncoder reads the same members; the
  // configuration is moved into the task, not copied.
  encoder_queue_.PostTask(
      [this, config = std::move(config), max_data_payload_length]() mutable {
        RTC_LOG(LS_INFO) << "ConfigureEncoder requested.";
        // A codec is recreated only when none exists, the format differs or the payload length
        // changed. The comparison must happen before encoder_config_ and max_data_payload_length_
        // are overwritten on the next lines.
        pending_encoder_creation_ = !encoder_ || !(encoder_config_.video_format == config.video_format) ||
                                    max_data_payload_length_ != max_data_payload_length;
        encoder_config_ = std::move(config);
        max_data_payload_length_ = max_data_payload_length;
        pending_encoder_reconfiguration_ = true;

        // Once a frame has been seen, its size drives the reconfiguration at once. Before that,
        // only a codec that makes its own frames is configured here; other codecs wait for their
        // first frame.
        if (last_frame_info_) {
          ReconfigureEncoder();
          return;
        }
        if (settings_.encoder_factory != nullptr) {
          // codec_info_ is refreshed for the new format so that HasInternalSource below answers
          // for it.
          codec_info_ = settings_.encoder_factory->QueryVideoEncoder(encoder_config_.video_format);
        }
        if (HasInternalSource()) {
          // The codec makes its own frames: configure for a nominal size now.
          last_frame_info_ = VideoFrameInfo{176, 144, false};
          ReconfigureEncoder();
        }
      });
}

// For exactly four streams and a four-entry map, moves stream k's active flag to slot
// simulcast_layer_map_[k]; any other size leaves the streams unchanged. With map {3,2,1,0} and
// active {1,1,0,0}, slots 3 and 2 become true, giving {0,0,1,1}. Two streams mapped to one slot
// merge, and a slot that no stream maps to becomes inactive. Map entries index new_layers, so they
// must be below 4.
void VideoStreamEncoder::ApplyLayerMap(std::vector<VideoStream>* streams) const {
  if (simulcast_layer_map_.size() != 4 || streams->size() != 4) return;
  bool new_layers[4] = {false, false, false, false};
  for (size_t k = 0; k < 4; ++k) {
    if ((*streams)[k].active) new_layers[simulcast_layer_map_[k]] = true;
  }
  RTC_LOG(LS_INFO) << "ChangeLayerIndexByConfigMap "
                   << " layers:" << (*streams)[0].active << (*streams)[1].active
                   << (*streams)[2].active << (*streams)[3].active << " newLayers"
                   << new_layers[0] << new_layers[1] << new_layers[2] << new_layers[3];
  for (size_t i = 0; i < 4; ++i) (*streams)[i].active = new_layers[i];
}

// Returns true when the codec must go through Release and InitEncode, not take the settings in
// place. It does so for a new codec, any change of type, size, max QP, stream count or mode, a
// codec-specific change, or a change in a stream's size, temporal layers or QP. Bitrates and
// active flags are not compared; ReconfigureEncoder hands active-flag changes to the codec
// separately.
bool VideoStreamEncoder::RequiresEncoderReset(const VideoCodec& prev, const VideoCodec& next,
                                              bool new_codec) const {
  if (new_codec) return true;
  if (prev.codecType != next.codecType || prev.width != next.width ||
      prev.height != next.height || prev.qpMax != next.qpMax ||
      prev.numberOfSimulcastStreams != next.numberOfSimulcastStreams || prev.mode != next.mode) {
    return true;
  }
  // A different start bitrate forces a reset only while nothing has been encoded since the last
  // initialisation.
  if (!was_encode_called_since_last_initialization_ && prev.startBitrate != next.startBitrate) {
    return true;
  }
  switch (next.codecType) {
    case kVideoCodecVP8:
      if (!(prev.VP8() == next.VP8())) return true;
      break;
    case kVideoCodecVP9:
      if (!(prev.VP9() == next.VP9())) return true;
      break;
    // For H.264, only frame dropping, key frame interval and SPS data are compared; other H.264
    // fields change without a reset.
    case kVideoCodecH264: {
      const VideoCodecH264& a = prev.H264();
      const VideoCodecH264& b = next.H264();
      if (a.frameDroppingOn != b.frameDroppingOn || a.keyFrameInterval != b.keyFrameInterval ||
          a.spsData != b.spsData) {
        return true;
      }
      break;
    }
    // For H.265, only frame dropping, key frame interval and temporal layer count are compared.
    case kVideoCodecH265: {
      const VideoCodecH265& a = prev.H265();
      const VideoCodecH265& b = next.H265();
      if (a.frameDroppingOn != b.frameDroppingOn || a.keyFrameInterval != b.keyFrameInterval ||
          a.numberOfTemporalLayers != b.numberOfTemporalLayers) {
        return true;
      }
      break;
    }
    default:
      break;
  }
  // The loop uses next's count, which equals prev's because unequal counts already returned true
  // above.
  for (unsigned char i = 0; i < next.numberOfSimulcastStreams; ++i) {
    const SimulcastStream& a = prev.simulcastStream[i];
    const SimulcastStream& b = next.simulcastStream[i];
    if (a.width != b.width || a.height != b.height ||
        a.numberOfTemporalLayers != b.numberOfTemporalLayers || a.qpMax != b.qpMax) {
      return true;
    }
  }
  return false;
}

// Creates the codec if one is pending, builds the stream list from the last frame's size, crops to
// the largest stream and applies per-resolution bitrate limits. It then fills a VideoCodec and
// rebuilds both rate allocators. Next it either re-initialises the codec or only passes changed
// active flags to it, and finally restores rates and notifies observers. last_frame_info_ is
// dereferenced without a check, so callers must have set it.
void VideoStreamEncoder::ReconfigureEncoder() {
  // Frames before the first configuration (or after a failed codec
  // creation) have nothing to configure; ConfigureEncoder asks again.
  if (!encoder_ && !pending_encoder_creation_) return;

  // Too small a picture for the codec in use: ask once for the switch.
  if (current_thresholds_.pixel_count && last_frame_info_ &&
      last_frame_info_->pixel_count() < *current_thresholds_.pixel_count &&
      !encoder_switch_requested_ && settings_.encoder_switch_request_callback != nullptr) {
    settings_.encoder_switch_request_callback->RequestEncoderSwitch(
        encoder_switch_experiment_.to_codec, encoder_switch_experiment_.to_param,
        encoder_switch_experiment_.to_value);
    // The flag stops later reconfigurations from sending the same request again.
    encoder_switch_requested_ = true;
  }

  // Read before the creation step because pending_encoder_creation_ stays true until the overuse
  // restart further down; a fresh codec always forces a full reset.
  const bool new_codec = pending_encoder_creation_;
  if (pending_encoder_creation_) {
    encoder_.reset();
    encoder_initialized_ = false;
    if (settings_.encoder_factory != nullptr) {
      encoder_ = settings_.encoder_factory->CreateVideoEncoder(encoder_config_.video_format);
    }
    if (!encoder_) {
      // No codec for the format: the configuration fails; a later one (or
      // the owner's fallback codec) may succeed.
      RTC_LOG(LS_ERROR) << "No encoder for format " << encoder_config_.video_format.ToString();
      RTC_LOG(LS_ERROR) << "Failed to configure encoder.";
      rate_allocator_.reset();
      nvn_rate_allocator_.reset();
      pending_encoder_reconfiguration_ = false;
      if (settings_.encoder_switch_request_callback != nullptr) {
        settings_.encoder_switch_request_callback->RequestEncoderFallback();
      }
      return;
    }
    // Each new codec instance gets the FEC override, and codec_info_ is re-queried for it.
    encoder_->SetFecControllerOverride(fec_controller_override_);
    codec_info_ = settings_.encoder_factory->QueryVideoEncoder(encoder_config_.video_format);
  }

  rtc::scoped_refptr<VideoEncoderConfig::VideoStreamFactoryInterface> stream_factory =
      encoder_config_.video_stream_factory;
  // Without a factory in the configuration, a default stream factory is built from the codec's own
  // info.
  if (!stream_factory) {
    stream_factory = new rtc::RefCountedObject<rtcmedia::EncoderStreamFactory>(
        encoder_->GetEncoderInfo());
  }
  std::vector<VideoStream> streams = stream_factory->CreateEncoderStreams(
      last_frame_info_->width, last_frame_info_->height, encoder_config_);

  // The remap runs before the list is stored, so applied_streams_ and the profile listener see the
  // remapped active flags.
  ApplyLayerMap(&streams);
  for (size_t i = 0; i < streams.size(); ++i) {
    RTC_LOG(LS_INFO) << "CreateEncoderStreams" << " VideoStream index:" << i
                     << " VideoStream:" << streams[i].ToString();
  }
  applied_streams_ = streams;
  if (video_profile_listener_ != nullptr) video_profile_listener_->OnVideoStreamLayout(streams);

  // The picture must hold the largest stream; what it has beyond is cropped.
  size_t highest_width = 0;
  size_t highest_height = 0;
  for (const VideoStream& stream : streams) {
    // Picks the widest stream, and on equal width the taller one. For a 1280x720 frame whose
    // largest stream is 1280x704, this gives crop_width_ 0 and crop_height_ 16.
    if (stream.width > highest_width ||
        (stream.width == highest_width && stream.height > highest_height)) {
      highest_width = stream.width;
      highest_height = stream.height;
    }
  }
  if (static_cast<size_t>(last_frame_info_->width) < highest_width ||
      static_cast<size_t>(last_frame_info_->height) < highest_height) {
    RTC_LOG(LS_ERROR) << "Frame " << last_frame_info_->width << "x" << last_frame_info_->height
                      << " is smaller than the highest stream " << highest_width << "x"
                      << highest_height;
    RTC_LOG(LS_ERROR) << "Failed to configure encoder.";
    rate_allocator_.reset();
    nvn_rate_allocator_.reset();
    pending_encoder_reconfiguration_ = false;
    return;
  }
  // Both crops are non-negative, because a frame smaller than the largest stream returned above.
  crop_width_ = last_frame_info_->width - static_cast<int>(highest_width);
  crop_height_ = last_frame_info_->height - static_cast<int>(highest_height);

  // Sorts the codec's limits by pixel count and keeps the smallest entry that covers the frame.
  // With entries for 57600, 230400 and 921600 pixels, a 640x480 frame (307200) takes the 921600
  // entry. If every entry is smaller than the frame, no limit is kept.
  encoder_bitrate_limits_.reset();
  {
    std::vector<VideoEncoder::ResolutionBitrateLimits> limits =
        encoder_->GetEncoderInfo().resolution_bitrate_limits;
    std::sort(limits.begin(), limits.end(), [](const auto& a, const auto& b) {
      return a.frame_size_pixels < b.frame_size_pixels;
    });
    for (const auto& entry : limits) {
      if (entry.frame_size_pixels >= last_frame_info_->pixel_count()) {
        encoder_bitrate_limits_ = entry;
        break;
      }
    }
  }
  // Applied only to a single stream when neither the configuration's max bitrate nor the first
  // layer's min bitrate is set, so explicit settings win; the target is clamped to the new max.
  if (streams.size() == 1 && encoder_bitrate_limits_ && encoder_config_.max_bitrate_bps <= 0 &&
      (encoder_config_.simulcast_layers.empty() ||
       encoder_config_.simulcast_layers[0].min_bitrate_bps <= 0)) {
    streams[0].min_bitrate_bps = encoder_bitrate_limits_->min_bitrate_bps;
    streams[0].max_bitrate_bps = encoder_bitrate_limits_->max_bitrate_bps;
    streams[0].target_bitrate_bps =
        std::min(streams[0].target_bitrate_bps, encoder_bitrate_limits_->max_bitrate_bps);
  }
  for (size_t i = 0; i < streams.size(); ++i) {
    RTC_LOG(LS_INFO) << "SetupCodec" << " VideoStream index:" << i
                     << " VideoStream:" << streams[i].ToString();
  }

  VideoCodec codec;
  if (!SetupCodec(encoder_config_, streams, &codec)) {
    RTC_LOG(LS_ERROR) << "Failed to create encoder configuration.";
  }
  // For VP9, stream 0's max bitrate is bounded by the SVC allocator's maximum, its min is taken
  // from spatial layer 0 and its target from the padding bitrate.
  if (encoder_config_.codec_type == kVideoCodecVP9 && codec.numberOfSimulcastStreams > 0) {
    codec.simulcastStream[0].maxBitrate =
        std::min<unsigned int>(codec.simulcastStream[0].maxBitrate,
                               static_cast<unsigned int>(SvcRateAllocator::GetMaxBitrate(codec).kbps()));
    codec.simulcastStream[0].minBitrate = codec.spatialLayers[0].minBitrate * 1000;
    codec.simulcastStream[0].targetBitrate =
        static_cast<unsigned int>(SvcRateAllocator::GetPaddingBitrate(codec).kbps());
  }

  {
    std::string message = "ReconfigureEncoder:\nSimulcast streams:\n";
    for (unsigned char i = 0; i < codec.numberOfSimulcastStreams; ++i) {
      AppendStreamLine(&message, i, codec.simulcastStream[i], "");
    }
    if (encoder_config_.codec_type == kVideoCodecVP9) {
      message += "Spatial layers:\n";
      for (unsigned char i = 0; i < codec.VP9()->numberOfSpatialLayers && i < kMaxSpatialLayers; ++i) {
        AppendStreamLine(&message, i, codec.spatialLayers[i], "");
      }
    }
    // The summary is capped at 4095 characters before logging.
    if (message.size() > 4095) message.resize(4095);
    RTC_LOG(LS_INFO) << message;
  }

  max_framerate_ = static_cast<int>(codec.maxFramerate);
  // The start bitrate is at least the stored encoder start rate in kbps and at most maxBitrate.
  // For example, 300000 bps gives 300; a start of 500 with a max of 400 becomes 400.
  codec.startBitrate = std::max(encoder_start_bitrate_bps_ / 1000, codec.startBitrate);
  codec.startBitrate = std::min(codec.startBitrate, codec.maxBitrate);
  codec.expect_encode_from_texture = last_frame_info_->is_texture;

  int max_stream_framerate = 0;
  for (const VideoStream& stream : streams) {
    max_stream_framerate = std::max(max_stream_framerate, stream.max_framerate);
  }
  // The source is capped at the highest max_framerate over all streams.
  source_proxy_->SetMaxFramerate(max_stream_framerate);

  // With no max bitrate, one is derived from pixels times frame rate, using 64-bit arithmetic so
  // the product cannot overflow int. For 640x480 at 30 fps, this gives 640*480*30/1000 = 9216
  // kbps, or the start bitrate if that is higher.
  if (codec.maxBitrate == 0) {
    codec.maxBitrate = std::max<unsigned int>(
        codec.startBitrate,
        static_cast<unsigned int>(int64_t{codec.width} * codec.height * codec.maxFramerate / 1000));
  } else if (codec.startBitrate > codec.maxBitrate) {
    codec.startBitrate = codec.maxBitrate;
  }

  // The many-to-many allocator sees the settings as configured; the main one
  // sees them as the quality controller shaped them.
  if (settings_.bitrate_allocator_factory != nullptr) {
    nvn_rate_allocator_ = settings_.bitrate_allocator_factory->CreateVideoBitrateAllocator(codec);
  }
  // VQCSetVideoCodec may rewrite codec in place; the per-stream log runs only when it reports a
  // change.
  if (quality_controller_ && quality_controller_->VQCSetVideoCodec(&codec) &&
      codec.numberOfSimulcastStreams > 0) {
    for (int i = 0; i < codec.numberOfSimulcastStreams && i < static_cast<int>(kMaxSimulcastStreams);
         ++i) {
      const SimulcastStream& stream = codec.simulcastStream[i];
      RTC_LOG(LS_INFO) << "[VQC] Reset Codec" << i << ": " << stream.width << "x" << stream.height
                       << " fps: " << stream.maxFramerate << " min_bps: " << stream.minBitrate
                       << " target_bps: " << stream.targetBitrate
                       << " max_bps: " << stream.maxBitrate << " max_qp: " << stream.qpMax
                       << " num_tl: " << static_cast<int>(stream.numberOfTemporalLayers)
                       << " active: " << stream.active;
    }
  }
  if (settings_.bitrate_allocator_factory != nullptr) {
    rate_allocator_ = settings_.bitrate_allocator_factory->CreateVideoBitrateAllocator(codec);
    // Legacy conference mode is set on the main allocator only.
    if (rate_allocator_) rate_allocator_->SetLegacyConferenceMode(encoder_config_.legacy_conference_mode);
  }

  // Both the reset decision and the active-flag scan compare against the previous send_codec_, so
  // they must run before it is overwritten below.
  const bool reset_required = RequiresEncoderReset(send_codec_, codec, new_codec);

  bool active_flags_changed = false;
  for (unsigned char i = 0; i < send_codec_.numberOfSimulcastStreams && i < kMaxSimulcastStreams;
       ++i) {
    if (send_codec_.simulcastStream[i].active != codec.simulcastStream[i].active) {
      active_flags_changed = true;
    }
  }
  send_codec_ = codec;
  {
    // Thresholds follow the new codec type. A type with no entry gets default thresholds, which
    // the switch check at the top uses on the next call.
    auto it = encoder_switch_experiment_.codec_thresholds.find(send_codec_.codecType);
    current_thresholds_ = it != encoder_switch_experiment_.codec_thresholds.end()
                              ? it->second
                              : EncoderSwitchExperiment::Thresholds();
  }

  // The longest frame interval comes from the minimum fps for the mode: 5 fps gives 200 ms, and 0
  // gives 0. Other modes keep the previous value.
  if (send_codec_.mode == VideoCodecMode::kRealtimeVideo ||
      send_codec_.mode == VideoCodecMode::kScreensharing) {
    const bool camera = send_codec_.mode == VideoCodecMode::kRealtimeVideo;
    const int64_t min_fps = camera ? switches_.video_min_enc_fps : switches_.screen_min_enc_fps;
    max_frame_interval_ms_ = min_fps != 0 ? 1000 / min_fps : 0;
    RTC_LOG(LS_INFO) << "[VJitter] Set min fps as " << min_fps
                     << (camera ? " for Camera video stream" : " for Screensharing");
  }

  bool success = true;
  if (reset_required) {
    // The old instance is released before InitEncode. A payload length of 0 falls back to 1440
    // bytes.
    ReleaseEncoder();
    const size_t max_payload =
        max_data_payload_length_ > 0 ? max_data_payload_length_ : kDefaultMaxPayloadSize;
    if (encoder_->InitEncode(&send_codec_, VideoEncoder::Settings(settings_.capabilities,
                                                                  number_of_cores_, max_payload)) != 0) {
      RTC_LOG(LS_ERROR) << "Failed to initialize the encoder associated with codec type: "
                        << CodecTypeToName(send_codec_.codecType) << " ("
                        << static_cast<int>(send_codec_.codecType) << ")";
      ReleaseEncoder();
      success = false;
    } else {
      encoder_initialized_ = true;
      encoder_->RegisterEncodeCompleteCallback(this);
      frame_encode_metadata_writer_.OnEncoderInit(send_codec_, HasInternalSource());
    }
    // The simulcast stream records go to the allocation observer once the
    // send-stream core takes them.
    frame_encode_metadata_writer_.Reset();
    last_encode_info_ms_.reset();
    was_encode_called_since_last_initialization_ = false;
  }

  if (active_flags_changed) {
    // Soft path: the codec receives the new active flags without being re-initialised.
    std::vector<bool> active_flags;
    for (unsigned char i = 0; i < send_codec_.numberOfSimulcastStreams && i < kMaxSimulcastStreams;
         ++i) {
      active_flags.push_back(send_codec_.simulcastStream[i].active);
    }
    encoder_->OnActiveSimulcastUpdate(active_flags);
    // The codec needs its rates again for the new set of streams: they are
    // re-applied below (or, with nothing to re-apply, the next rate update
    // reaches the codec). Dropping them here would leave the codec without
    // rates, encoding nothing, until the network estimate next changed.
    RTC_LOG(LS_ERROR) << "Soft reset encoder...";
  }

  if (success) {
    // The quality controller is created once, only when the switch is on and the codec supports
    // it. It keeps pointers to encoder_config_ and the queue and starts with the stored room user
    // count.
    if (switches_.enable_video_quality_control && !quality_controller_ && encoder_ &&
        encoder_->isSupportVQC()) {
      SimulcastVideoQualityController::Environment environment;
      environment.global_config = settings_.global_config;
      environment.clock = monotonic_clock_;
      quality_controller_ = std::make_unique<SimulcastVideoQualityController>(
          this, &encoder_config_, &encoder_queue_, environment);
      quality_controller_->VQCNotifyRoomUserChange(static_cast<int64_t>(room_user_count_));
    }
    // Each stream's next frame is a key frame, with at least one entry even when there are no
    // simulcast streams.
    next_frame_types_.assign(std::max<size_t>(send_codec_.numberOfSimulcastStreams, 1),
                             VideoFrameType::kVideoFrameKey);
    RTC_LOG(LS_VERBOSE) << " max bitrate " << send_codec_.maxBitrate << " start bitrate "
                        << send_codec_.startBitrate << " max frame rate "
                        << send_codec_.maxFramerate << " max payload size "
                        << max_data_payload_length_;
  } else {
    RTC_LOG(LS_ERROR) << "Failed to configure encoder.";
    rate_allocator_.reset();
    nvn_rate_allocator_.reset();
  }

  // Still true here for a new codec, and cleared just below, so the overuse detector restarts once
  // per created codec. Hardware codecs use 150/200 percent thresholds.
  if (pending_encoder_creation_) {
    // A new codec: measure its load from scratch, with the thresholds of its
    // kind (hardware codecs use little CPU of their own).
    overuse_detector_->StopCheckForOveruse();
    CpuOveruseOptions options;
    if (settings_.experiment_cpu_load_estimator) options.filter_time_ms = 5000;
    if (encoder_ && encoder_->GetEncoderInfo().is_hardware_accelerated) {
      options.low_encode_usage_threshold_percent = 150;
      options.high_encode_usage_threshold_percent = 200;
    }
    overuse_detector_->StartCheckForOveruse(encoder_queue_.Get(), options, this);
  }
  pending_encoder_creation_ = false;

  // Temporal layers come from the codec-specific settings; a generic codec uses stream 0's count,
  // and other types use 1.
  int num_temporal_layers = 1;
  switch (send_codec_.codecType) {
    case kVideoCodecVP8:
      num_temporal_layers = send_codec_.VP8()->numberOfTemporalLayers;
      break;
    case kVideoCodecVP9:
      num_temporal_layers = send_codec_.VP9()->numberOfTemporalLayers;
      break;
    case kVideoCodecH264:
      num_temporal_layers = send_codec_.H264()->numberOfTemporalLayers;
      break;
    case kVideoCodecGeneric:
      if (send_codec_.numberOfSimulcastStreams > 0) {
        num_temporal_layers = send_codec_.simulcastStream[0].numberOfTemporalLayers;
      }
      break;
    default:
      break;
  }
  frame_dropper_.Reset();
  frame_dropper_.SetRates(static_cast<float>(send_codec_.startBitrate),
                          static_cast<float>(max_framerate_));
  // The frame dropper is forced off by the switch, or for screen sharing with more than one
  // temporal layer.
  force_disable_frame_dropper_ =
      !switches_.enable_frame_dropper ||
      (send_codec_.mode == VideoCodecMode::kScreensharing && num_temporal_layers > 1);

  encoder_info_ = encoder_->GetEncoderInfo();
  if (rate_control_settings_.UseEncoderBitrateAdjuster()) {
    // The adjuster is rebuilt each time for the new send codec.
    bitrate_adjuster_ =
        std::make_unique<EncoderBitrateAdjuster>(send_codec_, clock_, settings_.field_trials);
    bitrate_adjuster_->OnEncoderInfo(encoder_info_);
  }

  // Saved rate settings are re-applied with the current input frame rate only when both allocators
  // exist. The saved copy is cleared first, so the settings go through allocation as new ones.
  if (rate_allocator_ && nvn_rate_allocator_ && last_encoder_rate_settings_) {
    EncoderRateSettings rate_settings = *last_encoder_rate_settings_;
    last_encoder_rate_settings_.reset();
    rate_settings.rate_control.framerate_fps = GetInputFramerateFps();
    SetEncoderRates(UpdateBitrateAllocationAndNotifyObserver(rate_settings, true));
  } else if (active_flags_changed) {
    last_encoder_rate_settings_.reset();
  }

  encoder_stats_observer_->OnEncoderReconfigured(encoder_config_, streams);
  pending_encoder_reconfiguration_ = false;
  // The sink is read atomically and may be null.
  if (EncoderSink* sink = sink_.load()) {
    sink->OnEncoderConfigurationChanged(streams, encoder_config_.content_type,
                                        encoder_config_.min_transmit_bitrate_bps);
  }
  // The overuse target is the lower of the codec's max frame rate and the sink's wanted frame
  // rate.
  overuse_detector_->OnTargetFramerateUpdated(
      std::min(max_framerate_, source_proxy_->GetActiveSinkWants().max_framerate_fps));
  ConfigureQualityScaler(encoder_info_);
}

// Does nothing without a codec or before a successful initialisation, so a second call releases
// nothing.
void VideoStreamEncoder::ReleaseEncoder() {
  if (!encoder_ || !encoder_initialized_) return;
  encoder_->Release();
  encoder_initialized_ = false;
  TRACE_EVENT_INSTANT0("vrtc", "VCMGenericEncoder::Release");
}

// When called off the encoder queue, this re-posts itself there, moving the flags into the task.
void VideoStreamEncoder::OnActiveSimulcastUpdate(std::vector<bool> active_streams) {
  if (!encoder_queue_.IsCurrent()) {
    encoder_queue_.PostTask([this, active_streams = std::move(active_streams)]() mutable {
      OnActiveSimulcastUpdate(std::move(active_streams));
    });
    return;
  }
  if (encoder_) encoder_->OnActiveSimulcastUpdate(active_streams);
}

// Always posts. With layer adaptation on and layers that differ from the stored wish, it only
// stores them; otherwise they are applied at once.
void VideoStreamEncoder::UpdateDynamicSimulcast(std::vector<bool> layers) {
  encoder_queue_.PostTask([this, layers = std::move(layers)] {
    if (IsLayerAdaptationEnabled() && layers != wanted_layers_) {
      // The next frame's layer adaptation weighs them against the CPU steps.
      wanted_layers_ = layers;
      return;
    }
    // Without layer adaptation (or with nothing new for it) the wishes go
    // straight into the configuration.
    ApplyLayerFlags(layers, layers.size());
  });
}

// The source is swapped on the calling thread, while the preference change is handled on the
// encoder queue.
void VideoStreamEncoder::SetSource(rtc::VideoSourceInterface<VideoFrame>* source,
                                   const DegradationPreference& degradation_preference) {
  source_proxy_->SetSource(source, degradation_preference);
  encoder_queue_.PostTask(
      [this, degradation_preference] { OnDegradationPreferenceChanged(degradation_preference); });
}

// Stored without a queue hop; ReconfigureEncoder reads it on the encoder queue.
void VideoStreamEncoder::SetVideoProfileListener(VideoProfileListener* listener) {
  video_profile_listener_ = listener;
}

// The count is stored even with no controller, so a controller created later in ReconfigureEncoder
// starts with it.
void VideoStreamEncoder::NotifyRoomUserChange(unsigned long count) {
  if (!encoder_queue_.IsCurrent()) {
    encoder_queue_.PostTask([this, count] { NotifyRoomUserChange(count); });
    return;
  }
  room_user_count_ = count;
  if (quality_controller_) {
    quality_controller_->VQCNotifyRoomUserChange(static_cast<int64_t>(count));
  }
}

// Coalesces requests: the flag is set on posting and cleared when the task runs, so at most one
// task is queued. The task reconfigures only if a controller exists and the codec is initialised.
void VideoStreamEncoder::VQCNeedReconfigEncoder() {
  RTC_LOG(LS_INFO) << "[VQC] VQCNeedReconfigEncoder";
  if (!last_frame_info_ || vqc_reconfigure_posted_) return;
  vqc_reconfigure_posted_ = true;
  encoder_queue_.PostTask([this] {
    vqc_reconfigure_posted_ = false;
    if (quality_controller_ && encoder_initialized_) {
      pending_encoder_reconfiguration_ = true;
      ReconfigureEncoder();
    }
  });
}

// Forwards the rate to the codec only after a frame has been seen and a codec exists; otherwise
// the call is only logged.
void VideoStreamEncoder::VQCSetCodecInputRate(int layer, int fps) {
  RTC_LOG(LS_INFO) << "[VQC] VQCSetCodecInputRate:" << layer << " fps:" << fps << " info:"
                   << (last_frame_info_ ? last_frame_info_->width : 0) << "x"
                   << (last_frame_info_ ? last_frame_info_->height : 0);
  if (last_frame_info_ && encoder_) encoder_->SetSimulcastFrameRate(layer, fps);
}

}  // namespace vrtc
