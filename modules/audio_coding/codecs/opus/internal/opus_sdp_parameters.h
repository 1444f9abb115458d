// Reading the SDP format parameters that the single-stream and multi-channel
// Opus coders share ("ptime", "maxplaybackrate", "maxaveragebitrate",
// "channel_mapping", flags). Integers are base-10 and count as absent when
// they do not parse.
#ifndef MODULES_AUDIO_CODING_CODECS_OPUS_INTERNAL_OPUS_SDP_PARAMETERS_H_
#define MODULES_AUDIO_CODING_CODECS_OPUS_INTERNAL_OPUS_SDP_PARAMETERS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_format.h"

namespace vrtc {
namespace opus_internal {

absl::optional<std::string> GetFormatParameter(const SdpAudioFormat& format,
                                               const std::string& param);
absl::optional<int64_t> ParseInteger(const std::string& text);
absl::optional<int64_t> GetIntegerParameter(const SdpAudioFormat& format,
                                            const std::string& param);
// True when the parameter is exactly "1".
bool IsParameterOne(const SdpAudioFormat& format, const std::string& param);

// The first of 10, 20, 40, 60, 120 ms that holds "ptime"; 20 without it.
int FrameSizeMsFromPtime(const SdpAudioFormat& format);
// "maxplaybackrate" when it is within 8000..47999, else 48000.
int MaxPlaybackRateHz(const SdpAudioFormat& format);
// 12000, 20000 or 32000 bit/s per channel by the playback rate.
int DefaultBitratePerChannel(int max_playback_rate_hz);
// "maxaveragebitrate" clamped to the Opus range, or the default for text
// that is not an integer (each with its warning); empty when absent.
absl::optional<int> MaxAverageBitrate(const SdpAudioFormat& format, int default_bitrate_bps);
// `candidate` clamped (1 or more), or the default (0 silently, negative
// with a warning).
int BitrateFromCandidate(int64_t candidate, int default_bitrate_bps);

// "channel_mapping" split at commas, each entry's low 8 bits; empty when
// absent or empty, none when an entry does not parse.
absl::optional<std::vector<uint8_t>> ChannelMapping(const SdpAudioFormat& format);

}  // namespace opus_internal
}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_OPUS_INTERNAL_OPUS_SDP_PARAMETERS_H_
