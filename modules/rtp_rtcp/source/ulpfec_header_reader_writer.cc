/*
 * Translates between ULPFEC parity headers and the engine's packet fields. The reader fills a
 * ReceivedFecPacket from a received header, and the writer completes the header of a generated
 * parity packet. The mask size picks the layout: the long mask sets the L bit and makes the header
 * 18 bytes instead of 14. Both move the length recovery between wire bytes 8-9 and engine bytes
 * 2-3, in opposite directions.
 */
#include "modules/rtp_rtcp/source/ulpfec_header_reader_writer.h"

#include <string.h>

#include "modules/rtp_rtcp/source/byte_io.h"

namespace vrtc {
namespace {

constexpr uint8_t kEBit = 0x80;
constexpr uint8_t kLBit = 0x40;
// Bytes the header needs before its mask.
constexpr size_t kMinHeaderBytes = 12;
// The larger of the two header sizes.
constexpr size_t kUlpfecMaxOverhead = kUlpfecHeaderSizeLBitSet;

}  // namespace

UlpfecHeaderReader::UlpfecHeaderReader()
    : FecHeaderReader(ForwardErrorCorrection::kMaxMediaPackets,
                      ForwardErrorCorrection::kMaxFecPackets) {}
UlpfecHeaderReader::~UlpfecHeaderReader() = default;

bool UlpfecHeaderReader::ReadFecHeader(ForwardErrorCorrection::ReceivedFecPacket* fec_packet) const {
  rtc::CopyOnWriteBuffer& data = fec_packet->pkt->data;
  // Only the fixed fields before the mask are checked for length here.
  if (data.size() < kMinHeaderBytes) return false;
  const bool l_bit = (data.cdata()[0] & kLBit) != 0;
  fec_packet->packet_mask_size = l_bit ? ForwardErrorCorrection::kUlpfecMaskSizeLBitSet
                                       : ForwardErrorCorrection::kUlpfecMaskSizeLBitClear;
  fec_packet->fec_header_size = l_bit ? kUlpfecHeaderSizeLBitSet : kUlpfecHeaderSizeLBitClear;
  // ULPFEC protects only the stream carrying it.
  fec_packet->protected_ssrc = fec_packet->ssrc;
  fec_packet->seq_num_base = ReadBigEndian16(data.cdata() + 2);
  fec_packet->packet_mask_offset = kUlpfecPacketMaskOffset;
  fec_packet->protection_length = ReadBigEndian16(data.cdata() + 10);
  // The engine keeps the length recovery where the writer found it.
  uint8_t* bytes = data.MutableData();
  // Runs after the base sequence number is read, because it overwrites bytes 2-3.
  memcpy(bytes + 2, bytes + 8, 2);
  return true;
}

UlpfecHeaderWriter::UlpfecHeaderWriter()
    : FecHeaderWriter(ForwardErrorCorrection::kMaxMediaPackets,
                      ForwardErrorCorrection::kMaxFecPackets, kUlpfecMaxOverhead) {}
UlpfecHeaderWriter::~UlpfecHeaderWriter() = default;

size_t UlpfecHeaderWriter::MinPacketMaskSize(const uint8_t* /*packet_mask*/,
                                             size_t packet_mask_size) const {
  // ULPFEC masks are never shortened.
  return packet_mask_size;
}

size_t UlpfecHeaderWriter::FecHeaderSize(size_t packet_mask_size) const {
  // A 2-byte mask gives 14 bytes, and anything larger gives 18.
  return packet_mask_size <= ForwardErrorCorrection::kUlpfecMaskSizeLBitClear
             ? kUlpfecHeaderSizeLBitClear
             : kUlpfecHeaderSizeLBitSet;
}

void UlpfecHeaderWriter::FinalizeFecHeader(uint32_t /*media_ssrc*/, uint16_t seq_num_base,
                                           const uint8_t* packet_mask, size_t packet_mask_size,
                                           ForwardErrorCorrection::Packet* fec_packet) const {
  uint8_t* data = fec_packet->data.MutableData();
  data[0] &= static_cast<uint8_t>(~(kEBit | kLBit));
  if (packet_mask_size == ForwardErrorCorrection::kUlpfecMaskSizeLBitSet) data[0] |= kLBit;
  // Moves the length recovery to wire bytes 8-9 before bytes 2-3 receive the base sequence number;
  // in the reverse order it would be lost.
  memcpy(data + 8, data + 2, 2);
  WriteBigEndian16(data + 2, seq_num_base);
  const size_t header_size = FecHeaderSize(packet_mask_size);
  // Counts the bytes after the header: a 118-byte packet with an 18-byte header gives 100.
  WriteBigEndian16(data + 10, static_cast<uint16_t>(fec_packet->data.size() - header_size));
  memcpy(data + kUlpfecPacketMaskOffset, packet_mask, packet_mask_size);
}

}  // namespace vrtc
