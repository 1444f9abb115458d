// Limits shared by codec settings, bitrate allocations and encoders.
//
//   for (size_t sl = 0; sl < vrtc::kMaxSpatialLayers; ++sl) ...
#ifndef API_VIDEO_VIDEO_CODEC_CONSTANTS_H_
#define API_VIDEO_VIDEO_CODEC_CONSTANTS_H_

#include <stddef.h>

namespace vrtc {

constexpr size_t kMaxEncoderBuffers = 8;
constexpr size_t kMaxSimulcastStreams = 4;
constexpr size_t kMaxSpatialLayers = 5;
constexpr size_t kMaxTemporalStreams = 4;

}  // namespace vrtc

#endif  // API_VIDEO_VIDEO_CODEC_CONSTANTS_H_
