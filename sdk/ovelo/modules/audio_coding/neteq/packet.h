// vrtc::ovelo::Packet (also named JitterPacket): one RTP payload, or one
// frame cut from it, waiting in the jitter buffer; PacketList is the order
// in which packet insertion hands them around.
//
//   vrtc::ovelo::PacketList packets;
//   packets.emplace_back();
//   packets.back().timestamp = 960;
//   packets.back().payload.assign(payload, payload + size);
//
// Packets are moved, never copied.
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_PACKET_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_PACKET_H_

#include <stdint.h>

#include <list>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_decoder.h"
#include "api/rtp_packet_info.h"
#include "modules/audio_coding/neteq/tick_timer.h"

namespace vrtc {
namespace ovelo {

struct Packet {
  // Smaller is more important: 0/0 for primary data; `codec_level` > 0 for
  // the codec's in-band redundancy, `red_level` > 0 for RED redundancy.
  struct Priority {
    int32_t codec_level = 0;
    int32_t red_level = 0;

    bool operator<(const Priority& b) const {
      return codec_level != b.codec_level ? codec_level < b.codec_level
                                          : red_level < b.red_level;
    }
    bool operator==(const Priority& b) const {
      return codec_level == b.codec_level && red_level == b.red_level;
    }
    bool operator!=(const Priority& b) const { return !(*this == b); }
  };

  Packet() = default;
  Packet(Packet&&) = default;
  Packet& operator=(Packet&&) = default;
  Packet(const Packet&) = delete;
  Packet& operator=(const Packet&) = delete;

  // Wrap-aware: by timestamp, then sequence number, then priority (the more
  // important copy first).
  bool operator<(const Packet& b) const {
    if (timestamp != b.timestamp) {
      return static_cast<uint32_t>(b.timestamp - timestamp) < 0x7FFFFFFFu;
    }
    if (sequence_number != b.sequence_number) {
      return static_cast<uint16_t>(b.sequence_number - sequence_number) < 0x7FFF;
    }
    return priority < b.priority;
  }

  bool Empty() const { return !frame && payload.empty(); }

  uint32_t timestamp = 0;
  uint16_t sequence_number = 0;
  uint8_t payload_type = 0;
  std::vector<uint8_t> payload;
  Priority priority;
  // Absent for packets made here (RED blocks). Held by pointer: an optional
  // of this record inside an optional packet trips GCC's uninitialised-use
  // warning.
  std::unique_ptr<RtpPacketInfo> packet_info;
  std::unique_ptr<vrtc::TickTimer::Stopwatch> waiting_time;
  std::unique_ptr<AudioDecoder::EncodedAudioFrame> frame;
};

// The record's name in the jitter buffer's interface listings.
using JitterPacket = Packet;

using PacketList = std::list<Packet>;

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_PACKET_H_
