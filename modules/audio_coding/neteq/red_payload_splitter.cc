/*
 * Replaces each RED packet in a list by the blocks it carries, and can then cut a split list down
 * to one speech codec. SplitRed first reads the header chain into RedBlockHeaders, bounding every
 * read by the payload size and the block count. It then cuts the bytes after the headers into
 * Packets and splices them in where the RED packet stood. A malformed packet makes the result
 * false but does not stop the walk: too many blocks drops the packet whole, and a bad length keeps
 * the blocks that fit. CheckRedPayloads judges each packet of the split list by its payload type
 * alone, through the DecoderDatabase.
 */
#include "modules/audio_coding/neteq/red_payload_splitter.h"

#include <stdint.h>

#include <vector>

#include "absl/types/optional.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// One parsed header: the block's absolute timestamp (the RED timestamp minus its offset, or the
// RED timestamp itself for the final block) and its length in bytes.
struct RedBlockHeader {
  uint8_t payload_type;
  uint32_t timestamp;
  size_t payload_length;
};

}  // namespace

bool RedPayloadSplitter::SplitRed(PacketList* packet_list) {
  bool ret = true;
  for (auto it = packet_list->begin(); it != packet_list->end();) {
    const Packet& red_packet = *it;
    const uint8_t* payload = red_packet.payload.data();
    const size_t payload_size = red_packet.payload.size();

    // Headers: 4 bytes while the F bit is set, then one final byte. Every
    // length is checked against what is left, so a peer cannot make the
    // last block's length negative or the reads run past the payload.
    std::vector<RedBlockHeader> headers;
    size_t offset = 0;
    size_t sum_length = 0;
    bool headers_ok = true;
    while (true) {
      // Also covers an empty payload: no headers are read, no blocks are made, and the RED packet
      // is still erased.
      if (offset >= payload_size) {
        headers_ok = false;
        break;
      }
      const bool last_block = (payload[offset] & 0x80) == 0;
      RedBlockHeader header;
      header.payload_type = payload[offset] & 0x7F;
      if (last_block) {
        header.timestamp = red_packet.timestamp;
        ++offset;
        // Checked first because payload_length is a size_t and the subtraction must not wrap.
        // Example: a header of 4+4+1 bytes with block lengths 3 and 2 in an 18-byte payload leaves
        // 18-5-9 = 4 bytes for the primary.
        if (sum_length + offset > payload_size) {
          headers_ok = false;
          break;
        }
        header.payload_length = payload_size - sum_length - offset;
        headers.push_back(header);
        break;
      }
      if (offset + 4 > payload_size) {
        headers_ok = false;
        break;
      }
      // The offset is 14 bits (byte 1, then the top 6 bits of byte 2) and the length is 10 bits
      // (the low 2 bits of byte 2, then byte 3). Example: bytes 2, 128, 2 give offset
      // (2<<6)|(128>>2) = 160 and length 2.
      const uint32_t timestamp_offset =
          (static_cast<uint32_t>(payload[offset + 1]) << 6) | (payload[offset + 2] >> 2);
      header.timestamp = red_packet.timestamp - timestamp_offset;
      header.payload_length = (static_cast<size_t>(payload[offset + 2] & 3) << 8) |
                              payload[offset + 3];
      sum_length += header.payload_length;
      offset += 4;
      headers.push_back(header);
      // Stops reading once 33 headers exist, so a chain of F bits cannot grow the vector without
      // bound.
      if (headers.size() > kMaxRedBlocks) break;
    }

    if (headers.size() > kMaxRedBlocks) {
      RTC_LOG(LS_WARNING) << "SplitRed too many blocks: " << headers.size();
      ret = false;
      it = packet_list->erase(it);
      continue;
    }
    // The headers read before the failure still go through the loop below, each kept only while
    // its bytes fit.
    if (!headers_ok) {
      // Header bytes ran out, or the blocks claim more than there is.
      RTC_LOG(LS_WARNING) << "SplitRed length mismatch";
      ret = false;
    }

    PacketList new_packets;
    const size_t num_blocks = headers.size();
    for (size_t i = 0; i < num_blocks; ++i) {
      const RedBlockHeader& header = headers[i];
      if (offset + header.payload_length > payload_size) {
        RTC_LOG(LS_WARNING) << "SplitRed length mismatch";
        ret = false;
        break;
      }
      Packet block;
      block.timestamp = header.timestamp;
      block.payload_type = header.payload_type;
      block.sequence_number = red_packet.sequence_number;
      // The final (primary) block gets 0 and the first header gets num_blocks-1. Example: three
      // blocks give 2, 1, 0.
      block.priority.red_level = static_cast<int>(num_blocks - 1 - i);
      block.payload.SetData(payload + offset, header.payload_length);
      block.packet_info = RtpPacketInfo(red_packet.packet_info.ssrc(), {}, header.timestamp,
                                        absl::nullopt, absl::nullopt,
                                        red_packet.packet_info.receive_time_ms());
      // push_front reverses the header order, so the primary block comes first.
      new_packets.push_front(std::move(block));
      offset += header.payload_length;
    }
    // The blocks take the RED packet's place, the newest first.
    packet_list->splice(it, std::move(new_packets));
    it = packet_list->erase(it);
  }
  return ret;
}

void RedPayloadSplitter::CheckRedPayloads(PacketList* packet_list,
                                          const DecoderDatabase& decoder_database) {
  absl::optional<uint8_t> main_payload_type;
  for (auto it = packet_list->begin(); it != packet_list->end();) {
    const uint8_t this_payload_type = it->payload_type;
    if (decoder_database.IsRed(this_payload_type)) {
      it = packet_list->erase(it);
      continue;
    }
    if (!decoder_database.IsDtmf(this_payload_type) &&
        !decoder_database.IsComfortNoise(this_payload_type)) {
      // The first packet that is neither DTMF nor comfort noise fixes the type that every later
      // speech packet must match.
      if (!main_payload_type) {
        main_payload_type = this_payload_type;
      } else if (this_payload_type != *main_payload_type) {
        it = packet_list->erase(it);
        continue;
      }
    }
    ++it;
  }
}

}  // namespace vrtc
