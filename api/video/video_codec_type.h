// The video codecs the system knows, as 32-bit type numbers.
//
//   if (codec.codecType == vrtc::kVideoCodecH265) ...
//   vrtc::CodecTypeToName(vrtc::kVideoCodecVP8);   // "VP8" (api/video_codecs/video_codec.h)
#ifndef API_VIDEO_VIDEO_CODEC_TYPE_H_
#define API_VIDEO_VIDEO_CODEC_TYPE_H_

#include <stdint.h>

namespace vrtc {

// Value 3 is reserved and never produced.
enum VideoCodecType : int32_t {
  kVideoCodecGeneric = 0,
  kVideoCodecVP8 = 1,
  kVideoCodecVP9 = 2,
  kVideoCodecH264 = 4,
  kVideoCodecH265 = 5,
  kVideoCodecMultiplex = 6,
};

}  // namespace vrtc

#endif  // API_VIDEO_VIDEO_CODEC_TYPE_H_
