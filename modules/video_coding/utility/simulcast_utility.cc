/*
 * Answers stateless questions about a VideoCodec's simulcast stream table: how many entries count,
 * whether their layout is consistent, whether the codec is in legacy conference-mode screen
 * sharing, and how many temporal layers a stream has. ClampedStreams first clamps every stream
 * count to [0, kMaxSimulcastStreams], so no loop reads past the fixed simulcastStream array.
 * NumberOfSimulcastStreams relies on SumStreamMaxBitrate to reject a table whose entries carry no
 * maximum bitrate.
 */
#include "modules/video_coding/utility/simulcast_utility.h"

#include <algorithm>
#include <cmath>

#include "modules/video_coding/svc/scalability_modes.h"

namespace vrtc {
namespace {

// Bounds a caller's count to the array: -3 becomes 0, and any count above kMaxSimulcastStreams
// becomes kMaxSimulcastStreams.
int ClampedStreams(int streams) {
  return std::max(0, std::min(streams, static_cast<int>(kMaxSimulcastStreams)));
}

}  // namespace

uint32_t SimulcastUtility::SumStreamMaxBitrate(int streams, const VideoCodec& codec) {
  uint32_t sum = 0;
  for (int i = 0; i < ClampedStreams(streams); ++i) sum += codec.simulcastStream[i].maxBitrate;
  return sum;
}

int SimulcastUtility::NumberOfSimulcastStreams(const VideoCodec& codec) {
  const int configured = codec.numberOfSimulcastStreams;
  // A positive count whose entries all have maxBitrate 0 is treated as unconfigured and falls back
  // to one stream, as does a count of 0 or less.
  if (configured > 0 && SumStreamMaxBitrate(std::max(configured, 1), codec) != 0)
    return ClampedStreams(configured);
  return 1;
}

bool SimulcastUtility::ValidSimulcastParameters(const VideoCodec& codec, int num_streams) {
  num_streams = ClampedStreams(num_streams);
  if (num_streams == 0) return false;
  const SimulcastStream* streams = codec.simulcastStream;
  const SimulcastStream& top = streams[num_streams - 1];
  if (top.width != codec.width || top.height != codec.height) return false;
  for (int i = 0; i < num_streams; ++i) {
    // Cross-multiplication compares aspect ratios without division: for a 1280x720 codec, a
    // 640x360 stream gives 1280*360 = 720*640 = 460800.
    if (static_cast<uint32_t>(codec.width) * streams[i].height !=
        static_cast<uint32_t>(codec.height) * streams[i].width) {
      return false;
    }
  }
  for (int i = 1; i < num_streams; ++i) {
    // Non-VP8 layouts must double exactly, e.g. 320, 640, 1280; VP8 only forbids a stream narrower
    // than the one below it.
    const bool size_ok = codec.codecType == kVideoCodecVP8
                             ? streams[i].width >= streams[i - 1].width
                             : streams[i].width == 2 * streams[i - 1].width;
    if (!size_ok) return false;
    // Frame rates are doubles, so equality is tested within 1e-9 rather than with ==.
    if (std::fabs(streams[i].maxFramerate - streams[0].maxFramerate) > 1e-9) return false;
    if (streams[i].numberOfTemporalLayers != streams[0].numberOfTemporalLayers) return false;
  }
  return true;
}

bool SimulcastUtility::IsConferenceModeScreenshare(const VideoCodec& codec) {
  return codec.mode == VideoCodecMode::kScreensharing && codec.legacy_conference_mode &&
         (codec.codecType == kVideoCodecVP8 || codec.codecType == kVideoCodecH264);
}

bool SimulcastUtility::IsConferenceModeScreenshare(const VideoEncoderConfig& config) {
  return config.content_type == VideoEncoderConfig::ContentType::kScreen &&
         config.legacy_conference_mode &&
         (config.codec_type == kVideoCodecVP8 || config.codec_type == kVideoCodecH264);
}

int SimulcastUtility::NumberOfTemporalLayers(const VideoCodec& codec, int spatial_id) {
  int num_temporal_layers = 0;
  // A set scalability mode takes precedence over the codec-specific temporal-layer setting; codecs
  // other than VP8, VP9 and H.264 start at 0.
  if (codec.scalability_mode) {
    num_temporal_layers = ScalabilityModeToNumTemporalLayers(*codec.scalability_mode);
  } else if (codec.codecType == kVideoCodecVP8) {
    num_temporal_layers = codec.VP8().numberOfTemporalLayers;
  } else if (codec.codecType == kVideoCodecVP9) {
    num_temporal_layers = codec.VP9().numberOfTemporalLayers;
  } else if (codec.codecType == kVideoCodecH264) {
    num_temporal_layers = codec.H264().numberOfTemporalLayers;
  }
  if (codec.numberOfSimulcastStreams > 0 && spatial_id >= 0 &&
      spatial_id < static_cast<int>(kMaxSimulcastStreams)) {
    num_temporal_layers =
        std::max(num_temporal_layers,
                 static_cast<int>(codec.simulcastStream[spatial_id].numberOfTemporalLayers));
  }
  return std::max(1, num_temporal_layers);
}

}  // namespace vrtc
