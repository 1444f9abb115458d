#include "media/engine/payload_type_mapper.h"

#include <string>
#include <tuple>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"

namespace rtcmedia {
namespace {

constexpr int kFirstDynamicPayloadType = 96;
constexpr int kLastDynamicPayloadType = 127;

}  // namespace

PayloadTypeMapper::PayloadTypeMapper()
    : next_unused_payload_type_(kFirstDynamicPayloadType),
      max_payload_type_(kLastDynamicPayloadType) {
  using Format = vrtc::SdpAudioFormat;
  const std::pair<Format, int> initial[] = {
      // The static payload types of RFC 3551 section 6.
      {Format("PCMU", 8000, 1), 0},
      {Format("GSM", 8000, 1), 3},
      {Format("G723", 8000, 1), 4},
      {Format("DVI4", 8000, 1), 5},
      {Format("DVI4", 16000, 1), 6},
      {Format("LPC", 8000, 1), 7},
      {Format("PCMA", 8000, 1), 8},
      {Format("G722", 8000, 1), 9},
      {Format("L16", 44100, 2), 10},
      {Format("L16", 44100, 1), 11},
      {Format("QCELP", 8000, 1), 12},
      {Format("CN", 8000, 1), 13},
      // MPA carries no channel count in SDP, so both forms map to 14.
      {Format("MPA", 90000, 0), 14},
      {Format("MPA", 90000, 1), 14},
      {Format("G728", 8000, 1), 15},
      {Format("DVI4", 11025, 1), 16},
      {Format("DVI4", 22050, 1), 17},
      {Format("G729", 8000, 1), 18},
      // The numbers this system always uses, so that both ends agree on
      // them without negotiation.
      {Format("vrtc-data", 0, 0), 109},
      {Format("ILBC", 8000, 1), 102},
      {Format("ISAC", 16000, 1), 103},
      {Format("ISAC", 32000, 1), 104},
      {Format("CN", 16000, 1), 105},
      {Format("CN", 32000, 1), 106},
      {Format("rs-fec", 0, 0), 107},
      {Format("rtx", 0, 0), 114},
      {Format("vrtc-sctp-data", 0, 0), 108},
      {Format("opus", 48000, 2, {{"minptime", "10"}, {"useinbandfec", "1"}}), 111},
      {Format("telephone-event", 48000, 1), 110},
      {Format("telephone-event", 32000, 1), 112},
      {Format("telephone-event", 16000, 1), 113},
      {Format("telephone-event", 8000, 1), 126},
  };
  for (const auto& mapping : initial) {
    mappings_.emplace(mapping.first, mapping.second);
    used_payload_types_.insert(mapping.second);
  }
}

PayloadTypeMapper::~PayloadTypeMapper() = default;

absl::optional<int> PayloadTypeMapper::GetMappingFor(const vrtc::SdpAudioFormat& format) {
  // All "rtx" formats are one: they are looked up under one key rather than
  // by an ordering that calls them equal whatever their rates, which would
  // not be a consistent order for the map (an "rtx" at 48000 Hz would sort
  // after "PCMU" at 8000 Hz, which sorts after the "rtx" at 0 Hz).
  const vrtc::SdpAudioFormat key =
      absl::EqualsIgnoreCase(format.name, "rtx") ? vrtc::SdpAudioFormat("rtx", 0, 0) : format;
  auto it = mappings_.find(key);
  if (it != mappings_.end()) return it->second;
  for (; next_unused_payload_type_ <= max_payload_type_; ++next_unused_payload_type_) {
    const int payload_type = next_unused_payload_type_;
    if (used_payload_types_.insert(payload_type).second) {
      mappings_.emplace(key, payload_type);
      ++next_unused_payload_type_;
      return payload_type;
    }
  }
  return absl::nullopt;
}

absl::optional<AudioCodec> PayloadTypeMapper::ToAudioCodec(const vrtc::SdpAudioFormat& format) {
  absl::optional<int> payload_type = GetMappingFor(format);
  if (!payload_type) return absl::nullopt;
  AudioCodec codec(*payload_type, format.name, format.clockrate_hz, 0, format.num_channels);
  codec.params = format.parameters;
  return codec;
}

bool PayloadTypeMapper::SdpAudioFormatOrdering::operator()(const vrtc::SdpAudioFormat& a,
                                                          const vrtc::SdpAudioFormat& b) const {
  const std::string name_a = absl::AsciiStrToLower(a.name);
  const std::string name_b = absl::AsciiStrToLower(b.name);
  return std::tie(a.clockrate_hz, a.num_channels, name_a, a.parameters) <
         std::tie(b.clockrate_hz, b.num_channels, name_b, b.parameters);
}

}  // namespace rtcmedia
