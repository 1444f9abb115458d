// vrtc::Packet: one RTP payload (or one frame cut from it) waiting in the
// jitter buffer, and vrtc::PacketList, the order in which packet insertion
// hands them around. Only the fields the decoder database reads so far.
//
//   vrtc::PacketList packets;
//   packets.emplace_back();
//   packets.back().payload_type = 0;
//   if (decoder_database.CheckPayloadTypes(packets) != 0) { /* drop */ }
#ifndef MODULES_AUDIO_CODING_NETEQ_PACKET_H_
#define MODULES_AUDIO_CODING_NETEQ_PACKET_H_

#include <stdint.h>

#include <list>

#include "rtc_base/buffer.h"

namespace vrtc {

struct Packet {
  uint32_t timestamp = 0;
  uint16_t sequence_number = 0;
  uint8_t payload_type = 0;
  rtc::Buffer payload;
};

using PacketList = std::list<Packet>;

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_PACKET_H_
