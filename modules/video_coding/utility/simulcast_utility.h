// Stateless questions the codec wrappers ask about a codec's simulcast
// streams: how many there are, whether their layout is one an encoder can
// produce, whether the codec is conference-mode screen content, and how many
// temporal layers a stream has.
//
//   int streams = vrtc::SimulcastUtility::NumberOfSimulcastStreams(codec);
//   if (!vrtc::SimulcastUtility::ValidSimulcastParameters(codec, streams)) return error;
#ifndef MODULES_VIDEO_CODING_UTILITY_SIMULCAST_UTILITY_H_
#define MODULES_VIDEO_CODING_UTILITY_SIMULCAST_UTILITY_H_

#include <stdint.h>

#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder_config.h"

namespace vrtc {

class SimulcastUtility {
 public:
  // The sum of the first `streams` streams' maximum bitrates (kbps).
  static uint32_t SumStreamMaxBitrate(int streams, const VideoCodec& codec);
  // The configured stream count, or 1 when none is configured or none has a
  // maximum bitrate.
  static int NumberOfSimulcastStreams(const VideoCodec& codec);
  // The last stream has the codec's size, all have its aspect ratio, frame
  // rate and temporal layer count, and each is twice the width of the one
  // below (VP8: at least as wide).
  static bool ValidSimulcastParameters(const VideoCodec& codec, int num_streams);
  // Screen content in legacy conference mode on VP8 or H.264, which those
  // encoders send with temporal layers.
  static bool IsConferenceModeScreenshare(const VideoCodec& codec);
  static bool IsConferenceModeScreenshare(const VideoEncoderConfig& config);
  // From the scalability mode when set, else the codec settings, raised to
  // the stream's own count when streams are configured; at least 1.
  static int NumberOfTemporalLayers(const VideoCodec& codec, int spatial_id);
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_UTILITY_SIMULCAST_UTILITY_H_
