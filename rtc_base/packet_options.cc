/*
 * Defines the out-of-line special members of the packet-option structs, plus two lookups:
 * media-level packet kind to traffic type, and protocol name to transport-header size.
 */
#include "rtc_base/packet_options.h"

namespace rtc {

PacketTimeUpdateParams::PacketTimeUpdateParams() = default;
PacketTimeUpdateParams::PacketTimeUpdateParams(const PacketTimeUpdateParams& other) = default;
PacketTimeUpdateParams& PacketTimeUpdateParams::operator=(
    const PacketTimeUpdateParams& other) = default;
PacketTimeUpdateParams::~PacketTimeUpdateParams() = default;

PacketOptions::PacketOptions() = default;

// Only packet_type is set here; every other field keeps its in-class default.
PacketOptions::PacketOptions(int media_packet_type, bool is_audio)
    : packet_type(PacketTypeFromMediaPacketType(media_packet_type, is_audio)) {}

PacketOptions::PacketOptions(const PacketOptions& other) = default;
PacketOptions& PacketOptions::operator=(const PacketOptions& other) = default;
PacketOptions::~PacketOptions() = default;

int PacketTypeFromMediaPacketType(int media_packet_type, bool is_audio) {
  switch (media_packet_type) {
    case kMediaPacketAudioRtp:
      return kPacketTypeAudioRtp;
    case kMediaPacketVideoRtp:
      return kPacketTypeVideoRtp;
    case kMediaPacketRtx:
      // Example: kMediaPacketRtx (2) gives 1 on a voice channel and 4 on a video channel.
      return is_audio ? kPacketTypeAudioRtx : kPacketTypeVideoRtx;
    case kMediaPacketFec:
      return is_audio ? kPacketTypeAudioFec : kPacketTypeVideoFec;
    case kMediaPacketPadding:
      return kPacketTypePadding;
    case kMediaPacketIcmp:
      return kPacketTypeIcmp;
    // kMediaPacketOther and any value outside 0..6 land here.
    default:
      return kPacketTypeUnclassified;
  }
}

int ProtocolHeaderOverhead(absl::string_view protocol) {
  constexpr int kTcpHeaderSize = 20;
  constexpr int kUdpHeaderSize = 8;
  // The comparison is exact and case-sensitive, so "TCP" or "tls" get the UDP size.
  if (protocol == "tcp" || protocol == "ssltcp") {
    return kTcpHeaderSize;
  }
  return kUdpHeaderSize;
}

}  // namespace rtc
