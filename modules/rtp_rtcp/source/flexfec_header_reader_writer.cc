/*
 * Converts between the FEC engine's ULPFEC-style packet mask and the FlexFEC header. In that
 * header the mask is split into parts of 2, 4 and 8 bytes, and each part opens with a K bit that
 * marks the last part. The reader rejects packets with the R or F bit set or with more than one
 * protected SSRC, reads the protected SSRC and the base sequence number, then strips the K bits
 * from the mask in place so the engine sees contiguous bits. The writer goes the other way: it
 * fills the single-SSRC fields and repacks the engine's short or long mask, inserting K bits and
 * spilling bits that no longer fit into the next part.
 */
#include "modules/rtp_rtcp/source/flexfec_header_reader_writer.h"

#include <string.h>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// R and F are the top two bits of the first header byte; K is the top bit of the first byte of
// each mask part.
constexpr uint8_t kRBit = 0x80;
constexpr uint8_t kFBit = 0x40;
constexpr uint8_t kKBit = 0x80;
constexpr size_t kFlexfecMaxOverhead = 32;
// Byte offsets of the SSRC count, the protected SSRC and the base sequence number in the
// single-SSRC layout.
constexpr size_t kSsrcCountOffset = 8;
constexpr size_t kProtectedSsrcOffset = 12;
constexpr size_t kBaseSeqOffset = 16;

}  // namespace

FlexfecHeaderReader::FlexfecHeaderReader()
    : FecHeaderReader(ForwardErrorCorrection::kMaxMediaPackets,
                      ForwardErrorCorrection::kMaxFecPackets) {}
FlexfecHeaderReader::~FlexfecHeaderReader() = default;

bool FlexfecHeaderReader::ReadFecHeader(
    ForwardErrorCorrection::ReceivedFecPacket* fec_packet) const {
  rtc::CopyOnWriteBuffer& buffer = fec_packet->pkt->data;
  const size_t size = buffer.size();
  if (size <= kFlexfecPacketMaskOffset) {
    RTC_LOG(LS_WARNING) << "Discarding truncated FlexFEC packet.";
    return false;
  }
  const uint8_t* data = buffer.cdata();
  if (data[0] & kRBit) {
    RTC_LOG(LS_INFO) << "FlexFEC packet with retransmission bit set. We do not yet "
                        "support this, thus discarding the packet.";
    return false;
  }
  if (data[0] & kFBit) {
    RTC_LOG(LS_INFO) << "FlexFEC packet with inflexible generator matrix. We do "
                        "not yet support this, thus discarding packet.";
    return false;
  }
  // Only a count of exactly one is handled, since the fields read next assume a single protected
  // SSRC.
  if (data[kSsrcCountOffset] != 1) {
    RTC_LOG(LS_INFO) << "FlexFEC packet protecting multiple media SSRCs. We do not "
                        "yet support this, thus discarding packet.";
    return false;
  }
  fec_packet->protected_ssrc = ReadBigEndian32(data + kProtectedSsrcOffset);
  fec_packet->seq_num_base = ReadBigEndian16(data + kBaseSeqOffset);
  if (size < kFlexfecHeaderSizes[0]) {
    RTC_LOG(LS_WARNING) << "Discarding truncated FlexFEC packet.";
    return false;
  }
  // The engine reads a plain mask: drop the K bits by shifting each part of
  // the mask up over them, carrying the bits the next part starts with.
  uint8_t* mask = buffer.MutableData() + kFlexfecPacketMaskOffset;
  size_t mask_size;
  // Part one holds K plus 15 mask bits. Shifting its 16 bits left by one drops K and leaves bit 15
  // free for the first bit of part two.
  const bool k0 = (mask[0] & kKBit) != 0;
  WriteBigEndian16(mask, static_cast<uint16_t>(ReadBigEndian16(mask) << 1));
  if (k0) {
    mask_size = kFlexfecPacketMaskSizes[0];
  } else {
    if (size < kFlexfecHeaderSizes[1]) return false;
    const bool k1 = (mask[2] & kKBit) != 0;
    // Part two holds K plus 31 bits. Its first mask bit fills bit 15, and the 32-bit shift by two
    // removes K and that carried bit, so parts one and two give 46 contiguous bits.
    mask[1] |= (mask[2] >> 6) & 0x01;
    WriteBigEndian32(mask + 2, ReadBigEndian32(mask + 2) << 2);
    if (k1) {
      mask_size = kFlexfecPacketMaskSizes[1];
    } else {
      if (size < kFlexfecHeaderSizes[2]) {
        RTC_LOG(LS_WARNING) << "Discarding truncated FlexFEC packet.";
        return false;
      }
      const bool k2 = (mask[6] & kKBit) != 0;
      // Part three is the last possible part, so its K bit must be set.
      if (!k2) {
        RTC_LOG(LS_WARNING) << "Discarding FlexFEC packet with malformed header.";
        return false;
      }
      // Its first two mask bits fill bits 46 and 47, and the 64-bit shift by three removes K and
      // those two bits.
      mask[5] |= (mask[6] >> 5) & 0x03;
      WriteBigEndian64(mask + 6, ReadBigEndian64(mask + 6) << 3);
      mask_size = kFlexfecPacketMaskSizes[2];
    }
  }
  // The header ends where the mask part flagged by K ends.
  size_t header_size = kFlexfecHeaderSizes[0];
  if (mask_size == kFlexfecPacketMaskSizes[1]) header_size = kFlexfecHeaderSizes[1];
  if (mask_size == kFlexfecPacketMaskSizes[2]) header_size = kFlexfecHeaderSizes[2];
  fec_packet->fec_header_size = header_size;
  fec_packet->packet_mask_offset = kFlexfecPacketMaskOffset;
  fec_packet->packet_mask_size = mask_size;
  // Everything after the header is protected payload.
  fec_packet->protection_length = size - header_size;
  return true;
}

FlexfecHeaderWriter::FlexfecHeaderWriter()
    : FecHeaderWriter(ForwardErrorCorrection::kMaxMediaPackets,
                      ForwardErrorCorrection::kMaxFecPackets, kFlexfecMaxOverhead) {}
FlexfecHeaderWriter::~FlexfecHeaderWriter() = default;

size_t FlexfecHeaderWriter::MinPacketMaskSize(const uint8_t* packet_mask,
                                              size_t packet_mask_size) const {
  // The first FlexFEC part holds only bits 0..14, so the low bit of byte 1, which is bit 15 of the
  // short mask, decides between one part and two.
  if (packet_mask_size == ForwardErrorCorrection::kUlpfecMaskSizeLBitClear) {
    // Media packet 15 needs the second mask part.
    return (packet_mask[1] & 0x01) ? kFlexfecPacketMaskSizes[1] : kFlexfecPacketMaskSizes[0];
  }
  // Media packets 46 and 47 need the third part.
  return (packet_mask[5] & 0x03) ? kFlexfecPacketMaskSizes[2] : kFlexfecPacketMaskSizes[1];
}

// Picks the smallest header whose mask area fits the given mask size.
size_t FlexfecHeaderWriter::FecHeaderSize(size_t packet_mask_size) const {
  if (packet_mask_size <= kFlexfecPacketMaskSizes[0]) return kFlexfecHeaderSizes[0];
  if (packet_mask_size <= kFlexfecPacketMaskSizes[1]) return kFlexfecHeaderSizes[1];
  return kFlexfecHeaderSizes[2];
}

void FlexfecHeaderWriter::FinalizeFecHeader(uint32_t media_ssrc, uint16_t seq_num_base,
                                            const uint8_t* packet_mask, size_t packet_mask_size,
                                            ForwardErrorCorrection::Packet* fec_packet) const {
  uint8_t* data = fec_packet->data.MutableData();
  // Clears R and F and writes a single-SSRC header with reserved bytes 9..11 zeroed.
  data[0] &= static_cast<uint8_t>(~(kRBit | kFBit));
  data[kSsrcCountOffset] = 1;
  data[9] = data[10] = data[11] = 0;
  WriteBigEndian32(data + kProtectedSsrcOffset, media_ssrc);
  WriteBigEndian16(data + kBaseSeqOffset, seq_num_base);
  uint8_t* mask = data + kFlexfecPacketMaskOffset;
  // Long mask: bits 0..14 go into part one, bit 15 becomes the first bit of part two after its K,
  // and bits 16..45 follow. The right shifts open the K slots and push bits 46 and 47 out of part
  // two.
  if (packet_mask_size == ForwardErrorCorrection::kUlpfecMaskSizeLBitSet) {
    WriteBigEndian16(mask, static_cast<uint16_t>(ReadBigEndian16(packet_mask) >> 1));
    WriteBigEndian32(mask + 2, ReadBigEndian32(packet_mask + 2) >> 2);
    if (packet_mask[1] & 0x01) mask[2] |= 0x40;
    const bool bit46 = (packet_mask[5] & 0x02) != 0;
    const bool bit47 = (packet_mask[5] & 0x01) != 0;
    // With bits 46 and 47 both clear, part two is the last part, so its K bit is set; otherwise
    // part three carries them right after its own set K bit.
    if (!bit46 && !bit47) {
      mask[2] |= kKBit;
    } else {
      memset(mask + 6, 0, 8);
      mask[6] = kKBit;
      if (bit46) mask[6] |= 0x40;
      if (bit47) mask[6] |= 0x20;
    }
    return;
  }
  // Short mask: bit 15 is shifted out of part one. If that bit was clear, part one ends the mask;
  // if it was set, a zeroed part two holds it after a set K bit.
  WriteBigEndian16(mask, static_cast<uint16_t>(ReadBigEndian16(packet_mask) >> 1));
  if (!(packet_mask[1] & 0x01)) {
    mask[0] |= kKBit;
  } else {
    memset(mask + 2, 0, 4);
    mask[2] = kKBit | 0x40;
  }
}

}  // namespace vrtc
