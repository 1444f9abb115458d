/*
 * Comparison and text output for SdpAudioFormat. Names are compared ignoring case. Equality also
 * compares the parameter map, except that rtx formats compare by name alone. ToString is capped in
 * length; ToLogString is not.
 */
#include "api/audio_codecs/audio_format.h"

#include <cstdio>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"

namespace vrtc {

bool SdpAudioFormat::Matches(const SdpAudioFormat& other) const {
  return absl::EqualsIgnoreCase(name, other.name) &&
         clockrate_hz == other.clockrate_hz &&
         num_channels == other.num_channels;
}

bool operator==(const SdpAudioFormat& a, const SdpAudioFormat& b) {
  // Retransmission formats pair with any media format, so only the name
  // decides.
  if (absl::EqualsIgnoreCase(a.name, "rtx"))
    return absl::EqualsIgnoreCase(b.name, "rtx");
  // The parameters are compared as a std::map, so keys and values must match exactly, including
  // case.
  return absl::EqualsIgnoreCase(a.name, b.name) &&
         a.clockrate_hz == b.clockrate_hz && a.num_channels == b.num_channels &&
         a.parameters == b.parameters;
}

// Parameters appear in the map's key order, separated by ", "; an empty map prints as "{}".
std::string SdpAudioFormat::ToString() const {
  std::string text = "{name: " + name +
                     ", clockrate_hz: " + std::to_string(clockrate_hz) +
                     ", num_channels: " + std::to_string(num_channels) +
                     ", parameters: {";
  const char* separator = "";
  for (const auto& parameter : parameters) {
    text += separator;
    text += parameter.first + ": " + parameter.second;
    separator = ", ";
  }
  text += "}}";
  // The text is bounded like every other log-sized record.
  constexpr size_t kMaxLength = 1023;
  if (text.size() > kMaxLength)
    text.resize(kMaxLength);
  return text;
}

// No length cap here. Each parameter ends with "; ", including the last.
std::string SdpAudioFormat::ToLogString() const {
  std::string text = name + " " + std::to_string(clockrate_hz) + " Hz " +
                     std::to_string(num_channels) + " Channel {";
  for (const auto& parameter : parameters)
    text += parameter.first + "->" + parameter.second + "; ";
  text += "}";
  return text;
}

}  // namespace vrtc
