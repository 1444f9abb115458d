/*
 * Turns the string parameters of an SdpAudioFormat into the integers, frame sizes, rates and byte
 * lists that the Opus coders configure from. Every reader starts from GetFormatParameter, and the
 * numeric readers also go through ParseInteger, so a missing key and a malformed value both come
 * back empty unless the function substitutes a default. Bitrates are clamped into
 * AudioEncoderOpusConfig's minimum..maximum range, with a warning logged whenever the value had to
 * move.
 */
#include "modules/audio_coding/codecs/opus/internal/opus_sdp_parameters.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "modules/audio_coding/codecs/opus/audio_encoder_opus_config.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace opus_internal {

absl::optional<std::string> GetFormatParameter(const SdpAudioFormat& format,
                                               const std::string& param) {
  auto it = format.parameters.find(param);
  if (it == format.parameters.end()) return absl::nullopt;
  return it->second;
}

absl::optional<int64_t> ParseInteger(const std::string& text) {
  if (text.empty()) return absl::nullopt;
  const char first = text[0];
  // Checking the first character rejects leading whitespace, which strtoll would otherwise skip,
  // so " 5" fails. errno is reset because strtoll sets it only on overflow, and a stale value
  // would reject a good number.
  if (first != '-' && first != '+' && (first < '0' || first > '9')) return absl::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // end == c_str() catches a lone "-" or "+" with no digits, and *end != '\0' rejects trailing
  // text such as "20ms".
  if (errno != 0 || end == text.c_str() || *end != '\0') return absl::nullopt;
  return static_cast<int64_t>(value);
}

absl::optional<int64_t> GetIntegerParameter(const SdpAudioFormat& format,
                                            const std::string& param) {
  absl::optional<std::string> text = GetFormatParameter(format, param);
  if (!text) return absl::nullopt;
  return ParseInteger(*text);
}

bool IsParameterOne(const SdpAudioFormat& format, const std::string& param) {
  // Comparing the optional with a string makes an absent parameter unequal, so a missing flag is
  // false, and so are "true" or "01".
  return GetFormatParameter(format, param) == std::string("1");
}

int FrameSizeMsFromPtime(const SdpAudioFormat& format) {
  absl::optional<int64_t> ptime = GetIntegerParameter(format, "ptime");
  if (!ptime) return AudioEncoderOpusConfig::kDefaultFrameSizeMs;
  static constexpr int kFrameSizesMs[] = {10, 20, 40, 60, 120};
  for (int size : kFrameSizesMs) {
    // The first size not below ptime wins: ptime 30 gives 40, 20 gives 20, and 0 or a negative
    // value gives 10.
    if (size >= *ptime) return size;
  }
  // A ptime above 120, such as 200, matches no entry and falls through to the largest size.
  return kFrameSizesMs[4];
}

int MaxPlaybackRateHz(const SdpAudioFormat& format) {
  absl::optional<int64_t> rate = GetIntegerParameter(format, "maxplaybackrate");
  // A rate below 8000, exactly 48000 or above, or a malformed value all give 48000.
  if (rate && *rate >= 8000 && *rate < 48000) return static_cast<int>(*rate);
  return 48000;
}

int DefaultBitratePerChannel(int max_playback_rate_hz) {
  // For example, 16000 Hz gives 20000 bit/s and 24000 Hz gives 32000 bit/s.
  if (max_playback_rate_hz <= 8000) return 12000;
  if (max_playback_rate_hz <= 16000) return 20000;
  return 32000;
}

absl::optional<int> MaxAverageBitrate(const SdpAudioFormat& format, int default_bitrate_bps) {
  absl::optional<std::string> text = GetFormatParameter(format, "maxaveragebitrate");
  if (!text) return absl::nullopt;
  absl::optional<int64_t> value = ParseInteger(*text);
  // Unlike an absent key, which returns empty so the caller keeps its own choice, present but
  // non-integer text is replaced by the default.
  if (!value) {
    RTC_LOG(LS_WARNING) << "Invalid maxaveragebitrate \"" << *text
                        << "\" replaced by default bitrate " << default_bitrate_bps;
    return default_bitrate_bps;
  }
  const int64_t clamped = std::clamp<int64_t>(*value, AudioEncoderOpusConfig::kMinBitrateBps,
                                              AudioEncoderOpusConfig::kMaxBitrateBps);
  if (clamped != *value) {
    RTC_LOG(LS_WARNING) << "Invalid maxaveragebitrate " << *value << " clamped to " << clamped;
  }
  return static_cast<int>(clamped);
}

int BitrateFromCandidate(int64_t candidate, int default_bitrate_bps) {
  // The clamp happens before the narrowing cast to int. A candidate of 0 falls through to the
  // default without logging.
  if (candidate >= 1) {
    const int64_t clamped = std::clamp<int64_t>(candidate, AudioEncoderOpusConfig::kMinBitrateBps,
                                                AudioEncoderOpusConfig::kMaxBitrateBps);
    if (clamped != candidate) {
      RTC_LOG(LS_WARNING) << "Invalid bitrate " << candidate << " clamped to " << clamped;
    }
    return static_cast<int>(clamped);
  }
  if (candidate < 0) {
    RTC_LOG(LS_WARNING) << "Invalid bitrate \"" << candidate << "\" replaced by default bitrate "
                        << default_bitrate_bps;
  }
  return default_bitrate_bps;
}

absl::optional<std::vector<uint8_t>> ChannelMapping(const SdpAudioFormat& format) {
  std::vector<uint8_t> mapping;
  absl::optional<std::string> text = GetFormatParameter(format, "channel_mapping");
  // An absent or empty parameter gives an empty mapping, which is distinct from the empty optional
  // returned for a bad entry.
  if (!text || text->empty()) return mapping;
  size_t start = 0;
  while (true) {
    const size_t comma = text->find(',', start);
    // A length of npos takes the rest of the string as the last piece.
    const std::string piece =
        text->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // An empty piece, as from ",," or a trailing comma, fails ParseInteger, and the whole mapping
    // is then rejected. For example, "0,4,1" gives {0, 4, 1}.
    absl::optional<int64_t> value = ParseInteger(piece);
    if (!value) return absl::nullopt;
    // Only the low 8 bits are kept, with no range check: 256 becomes 0 and -1 becomes 255.
    mapping.push_back(static_cast<uint8_t>(*value & 0xFF));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return mapping;
}

}  // namespace opus_internal
}  // namespace vrtc
