// The SDP rules the single-stream and multi-channel Opus encoders share.
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_CODECS_OPUS_INTERNAL_OPUS_SDP_RULES_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_CODECS_OPUS_INTERNAL_OPUS_SDP_RULES_H_

#include <stddef.h>

#include "api/audio_codecs/audio_format.h"

namespace vrtc {
namespace ovelo {
namespace opus_internal {

// "ptime": absent 20; else the first of 10, 20, 40, 60 at or above it, 120
// above 60.
int FrameSizeMs(const SdpAudioFormat& format);
// "maxplaybackrate" from 8000 to 47999 as is, anything else 48000.
int MaxPlaybackRateHz(const SdpAudioFormat& format);
// channels × 12000 / 20000 / 32000 by playback rate, or "maxaveragebitrate"
// clamped to 6000..510000 (with a warning when it had to be changed).
int BitrateBps(const SdpAudioFormat& format, size_t num_channels, int max_playback_rate_hz);
// The parameter is exactly "1".
bool IsOne(const SdpAudioFormat& format, const char* key);

}  // namespace opus_internal
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_CODECS_OPUS_INTERNAL_OPUS_SDP_RULES_H_
