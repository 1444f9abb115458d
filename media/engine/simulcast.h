// Simulcast layouts: the resolution-to-bitrate tables for simulcast video
// (3840x2160 down to 160x90, up to 4 layers at 640x360 and above), how many
// layers a resolution may carry, the default settings of each layer, the
// two-stream layout of conference-mode screen sharing, and the boost that
// hands a stream's unused maximum bitrate to its top layer.
//
//   size_t layers = rtcmedia::LimitSimulcastLayerCount(1, 3, 480, 270,
//                                                       vrtc::kVideoCodecVP8);  // 2
//   std::vector<vrtc::VideoStream> streams = rtcmedia::GetSimulcastConfig(
//       {{320, 180}, {640, 360}, {1280, 720}}, 3, /*is_screenshare_with_conference_mode=*/false,
//       /*temporal_layers_supported=*/true, vrtc::kVideoCodecVP8);
//   rtcmedia::BoostMaxSimulcastLayer(4000000, &streams);
//
// Codec types 0, 1 and 4 use one table, 2, 3 and 5 another. Any other type
// has no table of its own; it is laid out with the first table (and a
// warning) rather than stopping the process.
#ifndef MEDIA_ENGINE_SIMULCAST_H_
#define MEDIA_ENGINE_SIMULCAST_H_

#include <stddef.h>

#include <vector>

#include "api/video/video_codec_type.h"
#include "api/video_codecs/video_encoder_config.h"

namespace rtcmedia {

// A layer resolution handed to GetSimulcastConfig.
struct SimulcastResolution {
  int width = 0;
  int height = 0;
};

// The layer count a `width` x `height` frame may carry, never below
// `required_layers`; logs when it lowers `layer_count`.
size_t LimitSimulcastLayerCount(int required_layers, size_t layer_count, int width, int height,
                                vrtc::VideoCodecType codec_type);

// Default stream settings for `resolutions` (lowest first). With
// `is_screenshare_with_conference_mode` only the first resolution is used and
// at most two streams are made.
std::vector<vrtc::VideoStream> GetSimulcastConfig(const std::vector<SimulcastResolution>& resolutions,
                                                  size_t layer_count,
                                                  bool is_screenshare_with_conference_mode,
                                                  bool temporal_layers_supported,
                                                  vrtc::VideoCodecType codec_type);

// Raises the last stream's maximum so that the streams together may use
// `max_bitrate_bps`; returns the total before the boost.
int BoostMaxSimulcastLayer(int max_bitrate_bps, std::vector<vrtc::VideoStream>* layers);

// The targets of all streams but the last plus the last one's maximum.
int GetTotalMaxBitrate(const std::vector<vrtc::VideoStream>& layers);

}  // namespace rtcmedia

#endif  // MEDIA_ENGINE_SIMULCAST_H_
