/*
 * Builds, compares and prints SdpAudioFormat values, and holds the strict integer reader that
 * codecs use for format parameters.
 */
#include "api/audio_codecs/audio_format.h"

#include <cstdio>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"

namespace vrtc {
namespace ovelo {

SdpAudioFormat::SdpAudioFormat(std::string name, int clockrate_hz, size_t num_channels)
    : name(std::move(name)), clockrate_hz(clockrate_hz), num_channels(num_channels) {}

SdpAudioFormat::SdpAudioFormat(std::string name, int clockrate_hz, size_t num_channels,
                               Parameters&& param)
    : name(std::move(name)),
      clockrate_hz(clockrate_hz),
      num_channels(num_channels),
      parameters(std::move(param)) {}

SdpAudioFormat::SdpAudioFormat(const SdpAudioFormat&) = default;

// Clearing explicitly guarantees the moved-from format has no parameters, which a plain map move
// does not promise.
SdpAudioFormat::SdpAudioFormat(SdpAudioFormat&& other)
    : name(std::move(other.name)),
      clockrate_hz(other.clockrate_hz),
      num_channels(other.num_channels),
      parameters(std::move(other.parameters)) {
  other.parameters.clear();
}

SdpAudioFormat::~SdpAudioFormat() = default;
SdpAudioFormat& SdpAudioFormat::operator=(const SdpAudioFormat&) = default;
SdpAudioFormat& SdpAudioFormat::operator=(SdpAudioFormat&&) = default;

bool operator==(const SdpAudioFormat& a, const SdpAudioFormat& b) {
  // Only the name ignores case, so "OPUS" equals "opus"; parameters must match key for key and
  // value for value.
  return absl::EqualsIgnoreCase(a.name, b.name) && a.clockrate_hz == b.clockrate_hz &&
         a.num_channels == b.num_channels && a.parameters == b.parameters;
}

std::string SdpAudioFormat::ToString() const {
  // Log lines are assembled in a fixed 1024-byte buffer, so a format with
  // very long parameters is cut rather than growing the line.
  char buffer[1024];
  size_t used = 0;
  // Copies as much of each piece as still fits and drops everything once 1023 bytes are used.
  // Example: with 1020 used, a 10-byte piece adds 3 bytes, so the closing braces can be lost.
  auto append = [&](const std::string& piece) {
    if (used >= sizeof(buffer) - 1) return;
    const size_t room = sizeof(buffer) - 1 - used;
    const size_t n = piece.size() < room ? piece.size() : room;
    piece.copy(buffer + used, n);
    used += n;
  };
  append("{name: " + name + ", clockrate_hz: " + std::to_string(clockrate_hz) +
         ", num_channels: " + std::to_string(num_channels) + ", parameters: {");
  const char* separator = "";
  for (const auto& parameter : parameters) {
    append(separator);
    append(parameter.first + ": " + parameter.second);
    separator = ", ";
  }
  append("}}");
  return std::string(buffer, used);
}

bool AudioFormatParameters::ParseInt(const std::string& text, int* value) {
  if (text.empty()) return false;
  // Screens the text before SimpleAtoi sees it: "+42" passes, while "", "-", " 7" and "12abc" are
  // rejected here. Values outside int range fail inside SimpleAtoi.
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return absl::SimpleAtoi(text, value);
}

}  // namespace ovelo
}  // namespace vrtc
