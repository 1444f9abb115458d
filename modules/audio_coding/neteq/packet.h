// vrtc::Packet: one RTP payload (or one frame cut from it) waiting in the
// jitter buffer, and vrtc::PacketList, the order in which packet insertion
// hands them around, with the order the packet buffer keeps them in.
//
//   vrtc::PacketList packets;
//   packets.emplace_back();
//   packets.back().payload_type = 0;
//   if (decoder_database.CheckPayloadTypes(packets) != 0) { /* drop */ }
#ifndef MODULES_AUDIO_CODING_NETEQ_PACKET_H_
#define MODULES_AUDIO_CODING_NETEQ_PACKET_H_

#include <stdint.h>

#include <list>
#include <memory>

#include "api/audio_codecs/audio_decoder.h"
#include "api/rtp_packet_info.h"
#include "modules/audio_coding/neteq/tick_timer.h"
#include "rtc_base/buffer.h"

namespace vrtc {

struct Packet {
  // Smaller is more important: 0/0 for primary data; `codec_level` comes from
  // the decoder's parser, `red_level` from the block's place in a RED packet.
  struct Priority {
    int codec_level = 0;
    int red_level = 0;
    bool operator<(const Priority& b) const {
      return codec_level != b.codec_level ? codec_level < b.codec_level
                                          : red_level < b.red_level;
    }
    bool operator!=(const Priority& b) const { return !(*this == b); }
    bool operator==(const Priority& b) const {
      return codec_level == b.codec_level && red_level == b.red_level;
    }
  };

  Packet() = default;
  Packet(Packet&&) = default;
  Packet& operator=(Packet&&) = default;
  Packet(const Packet&) = delete;
  Packet& operator=(const Packet&) = delete;

  uint32_t timestamp = 0;
  uint16_t sequence_number = 0;
  uint8_t payload_type = 0;
  rtc::Buffer payload;
  Priority priority;
  RtpPacketInfo packet_info;
  std::unique_ptr<TickTimer::Stopwatch> waiting_time;
  std::unique_ptr<AudioDecoder::EncodedAudioFrame> frame;

  // Wrap-aware order: by timestamp, then sequence number, then priority.
  bool operator<(const Packet& b) const {
    if (timestamp == b.timestamp) {
      if (sequence_number == b.sequence_number) return priority < b.priority;
      return static_cast<uint16_t>(b.sequence_number - sequence_number) < 0x7FFF;
    }
    return static_cast<uint32_t>(b.timestamp - timestamp) < 0x7FFFFFFF;
  }
  bool operator>(const Packet& b) const { return b < *this; }

  bool Empty() const { return !frame && payload.size() == 0; }
};

using PacketList = std::list<Packet>;

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_PACKET_H_
