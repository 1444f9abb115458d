/*
 * Builds a VideoCodec from an encoder configuration and its list of streams. SetupCodec checks and
 * trims the stream list. BuildCodec then fills the stream-wide fields, the per-simulcast-stream
 * entries and the bitrate totals. Next, any encoder-specific settings write the codec union, and
 * SetupCodecSpecificSettings fills defaults only where no settings were given, then applies the
 * last stream's temporal-layer count. For VP9 the spatial layers are derived after that, and an
 * experimental minimum bitrate may finally override the lowest minimums. Multiplex is built as VP9
 * and relabelled afterwards.
 */
#include "modules/video_coding/encoder_codec_settings.h"

#include <stdint.h>

#include <algorithm>
#include <limits>

#include "modules/video_coding/codecs/vp9/svc_config.h"
#include "rtc_base/experiments/video_experiment_settings.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

constexpr int kDefaultKeyFrameInterval = 3000;
constexpr int64_t kTimingFramesDelayMs = 200;
constexpr uint16_t kTimingFramesOutlierPercent = 500;
constexpr unsigned int kMinMaxBitrateKbps = 30;

// Copies one stream into a layer entry, converting bps to kbps by integer division, so fractions
// are dropped (1999 bps becomes 1 kbps). A stream without a temporal-layer count gets one layer.
void FillSpatialLayer(const VideoStream& stream, SpatialLayer* layer) {
  layer->width = static_cast<unsigned short>(stream.width);
  layer->height = static_cast<unsigned short>(stream.height);
  layer->maxFramerate = static_cast<float>(stream.max_framerate);
  layer->numberOfTemporalLayers =
      static_cast<unsigned char>(stream.num_temporal_layers.value_or(1));
  layer->maxBitrate = static_cast<unsigned int>(stream.max_bitrate_bps / 1000);
  layer->targetBitrate = static_cast<unsigned int>(stream.target_bitrate_bps / 1000);
  layer->minBitrate = static_cast<unsigned int>(stream.min_bitrate_bps / 1000);
  layer->qpMax = static_cast<unsigned int>(stream.max_qp);
  layer->active = stream.active;
}

// Fills codec->spatialLayers in one of two ways: from a layout computed from the codec's size,
// layer counts, mode and frame rate, or from the configured spatial layers as given. It must run
// after the VP9 counts and the codec's min and max bitrates are set, because the computed layout
// reads them.
void SetupVp9SpatialLayers(const VideoEncoderConfig& config, VideoCodec* codec) {
  VideoCodecVP9* vp9 = codec->VP9();
  std::vector<SpatialLayer> layers;
  if (config.spatial_layers.empty()) {
    layers = GetSvcConfig(
        codec->width, codec->height, vp9->numberOfSpatialLayers, vp9->numberOfTemporalLayers,
        codec->mode == VideoCodecMode::kScreensharing, static_cast<float>(codec->maxFramerate));
    if (vp9->numberOfSpatialLayers <= 1) {
      // One layer carries the whole stream's bitrates.
      layers.back().minBitrate = codec->minBitrate;
      // The target equals the maximum here, so a stream of 30 to 800 kbps yields a layer with min
      // 30, target 800 and max 800.
      layers.back().targetBitrate = codec->maxBitrate;
      layers.back().maxBitrate = codec->maxBitrate;
    }
    // The first simulcast layer describes the top spatial layer.
    for (size_t i = 0; i < layers.size() && i < config.simulcast_layers.size(); ++i)
      layers[layers.size() - 1 - i].active = config.simulcast_layers[i].active;
  } else {
    // Configured layers bypass the computed layout and ignore the simulcast active flags; only
    // their count is capped.
    layers = config.spatial_layers;
    if (layers.size() > kMaxSpatialLayers) {
      RTC_LOG(LS_WARNING) << "Encoder configuration has " << layers.size()
                          << " spatial layers; using the first " << kMaxSpatialLayers << ".";
      layers.resize(kMaxSpatialLayers);
    }
  }
  // The counts are rewritten from the final list, so the temporal count comes from the top layer
  // and overrides whatever the specific settings or the last stream set.
  std::copy(layers.begin(), layers.end(), codec->spatialLayers);
  vp9->numberOfSpatialLayers = static_cast<unsigned char>(layers.size());
  vp9->numberOfTemporalLayers = layers.back().numberOfTemporalLayers;
}

// Runs after FillEncoderSpecificSettings. When specific settings exist, their union values are
// kept and only the temporal-layer count may change; otherwise codec defaults are written. streams
// must be non-empty because of back().
void SetupCodecSpecificSettings(const VideoEncoderConfig& config,
                                const std::vector<VideoStream>& streams, VideoCodec* codec) {
  const bool has_specific = config.encoder_specific_settings != nullptr;
  // When the last stream sets this count, it wins over both the defaults and the specific
  // settings, for every codec handled below.
  const absl::optional<size_t> last_temporal_layers = streams.back().num_temporal_layers;
  switch (codec->codecType) {
    case kVideoCodecVP8: {
      VideoCodecVP8* vp8 = codec->VP8();
      if (!has_specific) {
        vp8->complexity = VideoCodecComplexity::kComplexityNormal;
        vp8->numberOfTemporalLayers = 1;
        vp8->denoisingOn = true;
        vp8->automaticResizeOn = false;
        vp8->frameDroppingOn = true;
        vp8->keyFrameInterval = kDefaultKeyFrameInterval;
      }
      if (last_temporal_layers)
        vp8->numberOfTemporalLayers = static_cast<unsigned char>(*last_temporal_layers);
      break;
    }
    case kVideoCodecVP9: {
      VideoCodecVP9* vp9 = codec->VP9();
      if (!has_specific) {
        vp9->complexity = VideoCodecComplexity::kComplexityNormal;
        vp9->numberOfTemporalLayers = 1;
        vp9->denoisingOn = true;
        vp9->frameDroppingOn = true;
        vp9->keyFrameInterval = kDefaultKeyFrameInterval;
        vp9->adaptiveQpMode = true;
        vp9->automaticResizeOn = true;
        vp9->numberOfSpatialLayers = 1;
        vp9->flexibleMode = false;
        vp9->interLayerPred = InterLayerPredMode::kOn;
      }
      if (last_temporal_layers)
        vp9->numberOfTemporalLayers = static_cast<unsigned char>(*last_temporal_layers);
      // Called after the temporal count is final, because the computed layout reads it.
      SetupVp9SpatialLayers(config, codec);
      break;
    }
    case kVideoCodecH264: {
      VideoCodecH264* h264 = codec->H264();
      if (!has_specific) {
        h264->frameDroppingOn = true;
        h264->keyFrameInterval = kDefaultKeyFrameInterval;
        h264->numberOfTemporalLayers = 1;
      }
      if (last_temporal_layers)
        h264->numberOfTemporalLayers = static_cast<unsigned char>(*last_temporal_layers);
      break;
    }
    case kVideoCodecH265: {
      VideoCodecH265* h265 = codec->H265();
      if (!has_specific) {
        *h265 = VideoCodecH265();
        h265->frameDroppingOn = true;
        h265->keyFrameInterval = kDefaultKeyFrameInterval;
        h265->numberOfTemporalLayers = 1;
      }
      if (last_temporal_layers)
        h265->numberOfTemporalLayers = static_cast<unsigned char>(*last_temporal_layers);
      break;
    }
    // Other codec types keep whatever union contents the specific settings wrote, with no defaults
    // added.
    default:
      break;
  }
}

VideoCodec BuildCodec(const VideoEncoderConfig& config, const std::vector<VideoStream>& streams,
                      const VrtcKeyValueConfig* field_trials) {
  VideoCodec codec;
  codec.codecType = config.codec_type;
  codec.plType = 0;
  const bool screen = config.content_type == VideoEncoderConfig::ContentType::kScreen;
  codec.mode = screen ? VideoCodecMode::kScreensharing : VideoCodecMode::kRealtimeVideo;
  codec.legacy_conference_mode = screen && config.legacy_conference_mode;
  codec.carried_flag_2 = config.frame_drop_enabled;
  codec.numberOfSimulcastStreams = static_cast<unsigned char>(streams.size());
  // The codec counts as active if at least one stream is active.
  codec.active = std::any_of(streams.begin(), streams.end(),
                             [](const VideoStream& stream) { return stream.active; });
  codec.timing_frame_thresholds = {kTimingFramesDelayMs, kTimingFramesOutlierPercent};

  // Seeds the minimum from the first stream. The loop then takes the smallest over all streams,
  // active or not, so an inactive 50 kbps stream still lowers it.
  codec.minBitrate = static_cast<uint16_t>(streams[0].min_bitrate_bps / 1000);
  codec.startBitrate = 0;
  codec.maxBitrate = 0;
  codec.width = 0;
  codec.height = 0;
  codec.qpMax = 0;
  // Width, height and qpMax are the largest over all streams, while start and max bitrates sum
  // only the active streams' min and max. With mins 50/150/300 and maxes 200/700/2500 kbps and
  // only the first stream inactive, start = 450 and max = 3200.
  for (size_t i = 0; i < streams.size(); ++i) {
    const VideoStream& stream = streams[i];
    FillSpatialLayer(stream, &codec.simulcastStream[i]);
    codec.width = std::max(codec.width, static_cast<unsigned short>(stream.width));
    codec.height = std::max(codec.height, static_cast<unsigned short>(stream.height));
    codec.minBitrate = std::min(static_cast<uint16_t>(codec.minBitrate),
                                static_cast<uint16_t>(stream.min_bitrate_bps / 1000));
    if (stream.active) {
      codec.startBitrate += static_cast<unsigned int>(stream.min_bitrate_bps / 1000);
      codec.maxBitrate += static_cast<unsigned int>(stream.max_bitrate_bps / 1000);
    }
    codec.qpMax = std::max(codec.qpMax, static_cast<unsigned int>(stream.max_qp));
  }
  // With all streams inactive at 1280x720 and 30 fps, this gives 1280*720*30/1000 = 27648 kbps.
  if (codec.maxBitrate == 0) {
    // No active maximum: a rough rate for the largest size.
    codec.maxBitrate = static_cast<uint32_t>(codec.width) * codec.height *
                       static_cast<uint32_t>(streams[0].max_framerate) / 1000;
  }
  // The 30 kbps floor also covers the computed fallback: 16x16 at 30 fps gives 7, which is raised
  // to 30.
  codec.maxBitrate = std::max(codec.maxBitrate, kMinMaxBitrateKbps);
  // The frame rate comes from the first stream only.
  codec.maxFramerate = static_cast<uint32_t>(streams[0].max_framerate);

  // Must come before SetupCodecSpecificSettings, whose defaults are skipped whenever these
  // settings exist.
  if (config.encoder_specific_settings)
    config.encoder_specific_settings->FillEncoderSpecificSettings(&codec);
  SetupCodecSpecificSettings(config, streams, &codec);

  // A multiplex codec would be looked up under the VP9 trial.
  const VideoCodecType min_rate_type =
      codec.codecType == kVideoCodecMultiplex ? kVideoCodecVP9 : codec.codecType;
  if (absl::optional<DataRate> min_rate =
          GetExperimentalMinVideoBitrate(min_rate_type, field_trials)) {
    // Saturated, and never below zero: a negative rate would wrap to a huge
    // unsigned minimum.
    const unsigned int min_kbps = static_cast<unsigned int>(std::max<int64_t>(
        0, std::min<int64_t>((min_rate->bps() + 500) / 1000, std::numeric_limits<int32_t>::max())));
    // Rounds to the nearest kbps: 95500 bps gives 96 and 95499 gives 95. Only the codec, the first
    // simulcast stream and, for VP9, the lowest spatial layer get this minimum; other streams keep
    // theirs.
    codec.minBitrate = min_kbps;
    codec.simulcastStream[0].minBitrate = min_kbps;
    if (codec.codecType == kVideoCodecVP9) codec.spatialLayers[0].minBitrate = min_kbps;
  }
  return codec;
}

}  // namespace

bool SetupCodec(const VideoEncoderConfig& config, const std::vector<VideoStream>& streams,
                VideoCodec* codec, const VrtcKeyValueConfig* field_trials) {
  if (streams.empty()) {
    RTC_LOG(LS_ERROR) << "No stream to set the encoder up with.";
    return false;
  }
  // Works on a copy, so trimming never changes the caller's vector.
  std::vector<VideoStream> used_streams = streams;
  // Streams beyond kMaxSimulcastStreams are dropped from the end, so the lowest-indexed ones are
  // kept.
  if (used_streams.size() > kMaxSimulcastStreams) {
    RTC_LOG(LS_WARNING) << "Encoder configuration has " << used_streams.size()
                        << " streams; using the first " << kMaxSimulcastStreams << ".";
    used_streams.resize(kMaxSimulcastStreams);
  }
  if (config.codec_type == kVideoCodecMultiplex) {
    // Each multiplexed stream is VP9 with every VP9 rule.
    VideoEncoderConfig vp9_config = config;
    vp9_config.codec_type = kVideoCodecVP9;
    *codec = BuildCodec(vp9_config, used_streams, field_trials);
    codec->codecType = kVideoCodecMultiplex;
    return true;
  }
  *codec = BuildCodec(config, used_streams, field_trials);
  return true;
}

}  // namespace vrtc
