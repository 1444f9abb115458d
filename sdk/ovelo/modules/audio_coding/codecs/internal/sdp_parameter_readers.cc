/*
 * Reads integers, packet sizes and Opus channel mappings out of an SdpAudioFormat's parameter map,
 * and returns none or a default wherever the text cannot be used.
 */
#include "modules/audio_coding/codecs/internal/sdp_parameter_readers.h"

#include <algorithm>

#include "absl/strings/str_split.h"

namespace vrtc {
namespace ovelo {
namespace codec_internal {

absl::optional<int> GetIntParameter(const SdpAudioFormat& format, const std::string& key) {
  const auto it = format.parameters.find(key);
  // A missing key and an unparsable value both give none, so callers cannot tell them apart.
  if (it == format.parameters.end()) return absl::nullopt;
  int value = 0;
  if (!AudioFormatParameters::ParseInt(it->second, &value)) return absl::nullopt;
  return value;
}

int FrameSizeFromPtime(const SdpAudioFormat& format, int default_ms, int min_ms, int max_ms) {
  const absl::optional<int> ptime = GetIntParameter(format, "ptime");
  if (!ptime || *ptime <= 0) return default_ms;
  // Integer division rounds ptime down to a multiple of 10 before clamping: ptime 25 with limits
  // 20..60 gives 20, and ptime 5 gives 0, which is raised to 20.
  return std::min(max_ms, std::max(min_ms, 10 * (*ptime / 10)));
}

absl::optional<std::vector<unsigned char>> ParseChannelMapping(const std::string& text) {
  std::vector<unsigned char> mapping;
  for (absl::string_view piece : absl::StrSplit(text, ',')) {
    int value = 0;
    if (!AudioFormatParameters::ParseInt(std::string(piece), &value)) return absl::nullopt;
    // A value a byte cannot hold would wrap to another channel's index.
    if (value < 0 || value > 255) return absl::nullopt;
    mapping.push_back(static_cast<unsigned char>(value));
  }
  return mapping;
}

}  // namespace codec_internal
}  // namespace ovelo
}  // namespace vrtc
