// Readers of the SDP format parameters the engine's codecs share.
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_CODECS_INTERNAL_SDP_PARAMETER_READERS_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_CODECS_INTERNAL_SDP_PARAMETER_READERS_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_format.h"

namespace vrtc {
namespace ovelo {
namespace codec_internal {

// The parameter `key` as a decimal int; none when absent or not a number.
absl::optional<int> GetIntParameter(const SdpAudioFormat& format, const std::string& key);

// Frame size of the sample codecs: with a "ptime" above 0,
// clamp(10 × (ptime / 10), min_ms, max_ms); otherwise `default_ms`.
int FrameSizeFromPtime(const SdpAudioFormat& format, int default_ms, int min_ms, int max_ms);

// A comma-separated list of decimal ints, each kept as a byte; none when any
// element is not an int from 0 to 255.
absl::optional<std::vector<unsigned char>> ParseChannelMapping(const std::string& text);

}  // namespace codec_internal
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_CODECS_INTERNAL_SDP_PARAMETER_READERS_H_
