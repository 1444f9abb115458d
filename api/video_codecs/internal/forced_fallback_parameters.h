// The size limits of the forced VP8 software-encoder fallback, read from the
// trial group "Enabled-<min pixels>,<max pixels>,<min bitrate bps>".
//
//   vrtc::ForcedFallbackPixels pixels;  // 57600 .. 76800
//   vrtc::ParseForcedFallbackParameters(group, encoder_min_pixels, &pixels);
#ifndef API_VIDEO_CODECS_INTERNAL_FORCED_FALLBACK_PARAMETERS_H_
#define API_VIDEO_CODECS_INTERNAL_FORCED_FALLBACK_PARAMETERS_H_

#include <string>

namespace vrtc {

struct ForcedFallbackPixels {
  int min_pixels = 320 * 180;
  int max_pixels = 320 * 240;
};

// Updates `pixels` when `group` holds three valid values; logs and keeps them
// otherwise. An empty group changes nothing. `encoder_min_pixels` is the
// primary encoder's minimum pixels per frame.
void ParseForcedFallbackParameters(const std::string& group, int encoder_min_pixels,
                                   ForcedFallbackPixels* pixels);

}  // namespace vrtc

#endif  // API_VIDEO_CODECS_INTERNAL_FORCED_FALLBACK_PARAMETERS_H_
