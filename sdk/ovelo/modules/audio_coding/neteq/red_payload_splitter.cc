/*
 * Splits each RED packet of a list into one packet per block, in two passes over its payload. The
 * first pass is a header walk that collects each block's type, absolute timestamp and length. The
 * second copies each block's bytes from the data section that follows the headers. The new packets
 * take the RED packet's place in the list. CheckRedPayloads then filters a list down to one speech
 * payload type, plus DTMF and comfort noise.
 */
#include "modules/audio_coding/neteq/red_payload_splitter.h"

#include <stdint.h>

#include <utility>
#include <vector>

#include "absl/types/optional.h"
#include "modules/audio_coding/neteq/decoder_database.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {
namespace {

// One parsed header entry; the timestamp is already absolute, with the header's offset taken from
// the RED packet's timestamp.
struct RedBlock {
  uint8_t payload_type;
  uint32_t timestamp;
  // Signed: the final block's length is what is left, which a peer can make
  // negative by announcing longer blocks than the payload holds.
  int64_t length;
};

}  // namespace

bool RedPayloadSplitter::SplitRed(PacketList* packet_list) {
  bool result = true;
  for (auto it = packet_list->begin(); it != packet_list->end();) {
    const Packet& red_packet = *it;
    const uint8_t* payload = red_packet.payload.data();
    const size_t payload_size = red_packet.payload.size();

    std::vector<RedBlock> blocks;
    size_t offset = 0;          // header bytes read
    int64_t sum_length = 0;     // header bytes and earlier blocks
    // Walks the headers up to the one-byte final header (top bit clear); each earlier header is
    // four bytes, so the loop runs at most payload_size / 4 + 1 times.
    while (true) {
      if (offset >= payload_size) {
        RTC_LOG(LS_WARNING) << "SplitRed header too short";
        // Returning here leaves this packet and every later one unsplit in the list, while earlier
        // packets are already replaced.
        return false;
      }
      const uint8_t first = payload[offset];
      RedBlock block;
      block.payload_type = first & 0x7F;
      if ((first & 0x80) == 0) {
        block.timestamp = red_packet.timestamp;
        // The final block gets whatever follows the earlier headers, their blocks and this byte:
        // with a 20-byte and a 30-byte block the payload is 4 + 1 + 20 + 30 = 55 bytes, sum_length
        // is 24 and the length is 55 - 25 = 30.
        block.length = static_cast<int64_t>(payload_size) - (sum_length + 1);
        ++offset;
        // Empty blocks are not kept, so a payload holding only the final header yields no packet.
        if (block.length != 0) blocks.push_back(block);
        break;
      }
      // offset < payload_size holds here, so the subtraction cannot wrap; fewer than four bytes
      // left means the header is cut.
      if (payload_size - offset < 4) {
        RTC_LOG(LS_WARNING) << "SplitRed header too short";
        return false;
      }
      // 14-bit timestamp offset: all 8 bits of the second byte above the top 6 bits of the third;
      // it is subtracted in uint32_t, so it wraps around zero as RTP timestamps do.
      const uint32_t timestamp_offset =
          (static_cast<uint32_t>(payload[offset + 1]) << 6) | (payload[offset + 2] >> 2);
      block.timestamp = red_packet.timestamp - timestamp_offset;
      // 10-bit length: the low 2 bits of the third byte above the fourth byte.
      block.length = (static_cast<int64_t>(payload[offset + 2] & 0x03) << 8) | payload[offset + 3];
      offset += 4;
      sum_length += 4 + block.length;
      if (block.length != 0) blocks.push_back(block);
    }

    PacketList new_packets;
    if (blocks.size() > kMaxRedBlocks) {
      RTC_LOG(LS_WARNING) << "SplitRed too many blocks: " << blocks.size();
      result = false;
    } else {
      const size_t num_blocks = blocks.size();
      for (size_t i = 0; i < num_blocks; ++i) {
        const RedBlock& block = blocks[i];
        // Checked against the bytes left after the headers and earlier blocks, and a negative
        // final length fails here too; blocks built before the failure stay in new_packets and are
        // still spliced in.
        if (block.length < 0 || static_cast<uint64_t>(block.length) > payload_size - offset) {
          RTC_LOG(LS_WARNING) << "SplitRed length mismatch";
          result = false;
          break;
        }
        Packet new_packet;
        new_packet.timestamp = block.timestamp;
        new_packet.payload_type = block.payload_type;
        new_packet.sequence_number = red_packet.sequence_number;
        // Headers run from the oldest redundancy to the primary, so the last block gets red_level
        // 0; push_front reverses the order so the primary comes first.
        new_packet.priority.red_level = static_cast<int32_t>(num_blocks - 1 - i);
        new_packet.payload.assign(payload + offset,
                                  payload + offset + static_cast<size_t>(block.length));
        new_packets.push_front(std::move(new_packet));
        offset += static_cast<size_t>(block.length);
      }
    }
    // The blocks take the RED packet's place, the primary one first.
    packet_list->splice(it, std::move(new_packets));
    // erase returns the packet that followed the RED one, so the loop steps past the new packets
    // instead of splitting them again.
    it = packet_list->erase(it);
  }
  return result;
}

void RedPayloadSplitter::CheckRedPayloads(PacketList* packet_list,
                                          const DecoderDatabase& decoder_database) const {
  // The first speech type met fixes the type that every later speech packet must share.
  absl::optional<uint8_t> main_payload_type;
  for (auto it = packet_list->begin(); it != packet_list->end();) {
    const uint8_t payload_type = it->payload_type;
    if (decoder_database.IsRed(payload_type)) {
      // RED packets are removed wherever they stand and never set the main type.
      it = packet_list->erase(it);
      continue;
    }
    if (!decoder_database.IsDtmf(payload_type) && !decoder_database.IsComfortNoise(payload_type)) {
      if (!main_payload_type) {
        main_payload_type = payload_type;
      } else if (payload_type != *main_payload_type) {
        it = packet_list->erase(it);
        continue;
      }
    }
    ++it;
  }
}

}  // namespace ovelo
}  // namespace vrtc
