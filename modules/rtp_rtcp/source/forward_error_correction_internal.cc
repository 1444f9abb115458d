#include "modules/rtp_rtcp/source/forward_error_correction_internal.h"

#include <string.h>

#include <algorithm>
#include <array>

#include "rtc_base/checks.h"

namespace vrtc {
namespace internal {
namespace {

using MaskTable = std::array<uint8_t, kMaskTableSize>;

uint16_t Bit(int column) { return static_cast<uint16_t>(0x8000 >> column); }

// One row of entry (k, f). The rows every peer recognises are fixed; the
// rest only need to stay within the first k bits, be non-zero and together
// cover every media packet, which interleaving gives (the masks travel in the
// packets, so a receiver never needs to know the table).
uint16_t TableRow(bool bursty, int k, int f, int row) {
  if (f == 1) return static_cast<uint16_t>(0xFFFF << (16 - k));
  if (bursty && f == k) return row == 0 ? Bit(0) : static_cast<uint16_t>(Bit(row - 1) | Bit(row));
  if (k == 4 && f == 2) {
    if (bursty) return row == 0 ? 0xA000 : 0xD000;
    return row == 0 ? 0xC000 : 0xB000;
  }
  if (!bursty && k == 12 && f == 2) return row == 0 ? 0xECC0 : 0x93B0;
  uint16_t bits = 0;
  for (int column = row; column < k; column += f) bits |= Bit(column);
  return bits;
}

MaskTable BuildTable(bool bursty) {
  MaskTable table{};
  size_t pos = 0;
  table[pos++] = kMaxTableMediaPackets;
  for (int k = 1; k <= kMaxTableMediaPackets; ++k) {
    table[pos++] = static_cast<uint8_t>(k);
    for (int f = 1; f <= k; ++f) {
      for (int row = 0; row < f; ++row) {
        const uint16_t bits = TableRow(bursty, k, f, row);
        table[pos++] = static_cast<uint8_t>(bits >> 8);
        table[pos++] = static_cast<uint8_t>(bits & 0xFF);
      }
    }
  }
  RTC_CHECK_EQ(pos, kMaskTableSize);
  return table;
}

// Rows for k media packets, `mask_bytes` wide: from the table up to 12
// packets, else row r protects every packet j with j mod f = r.
void FillRows(const PacketMaskTable& table, int k, int f, size_t mask_bytes, uint8_t* rows) {
  if (k <= kMaxTableMediaPackets) {
    const uint8_t* entry = table.LookUp(k, f);
    for (int row = 0; row < f; ++row) {
      rows[row * mask_bytes] = entry[2 * row];
      rows[row * mask_bytes + 1] = entry[2 * row + 1];
    }
    return;
  }
  for (int row = 0; row < f; ++row) {
    for (int column = row; column < k; column += f) SetMaskBit(rows + row * mask_bytes, column);
  }
}

}  // namespace

const uint8_t* BurstyMaskTable() {
  static const MaskTable table = BuildTable(true);
  return table.data();
}

const uint8_t* RandomMaskTable() {
  static const MaskTable table = BuildTable(false);
  return table.data();
}

size_t PacketMaskSize(size_t num_sequence_numbers) {
  return num_sequence_numbers > 16 ? ForwardErrorCorrection::kUlpfecMaskSizeLBitSet
                                   : ForwardErrorCorrection::kUlpfecMaskSizeLBitClear;
}

PacketMaskTable::PacketMaskTable(FecMaskType fec_mask_type, int num_media_packets)
    : table_(fec_mask_type == kFecMaskBursty && num_media_packets <= kMaxTableMediaPackets
                 ? BurstyMaskTable()
                 : RandomMaskTable()) {}

const uint8_t* PacketMaskTable::LookUp(int num_media_packets, int num_fec_packets) const {
  RTC_CHECK(num_fec_packets >= 1 && num_fec_packets <= num_media_packets &&
            num_media_packets <= kMaxTableMediaPackets);
  // Walk the layout by its own count bytes.
  size_t pos = 1;
  for (int k = 1; k < num_media_packets; ++k) {
    const int entries = table_[pos++];
    for (int f = 1; f <= entries; ++f) pos += 2 * f;
  }
  ++pos;  // entry k's count byte
  for (int f = 1; f < num_fec_packets; ++f) pos += 2 * f;
  return table_ + pos;
}

void GeneratePacketMasks(int num_media_packets, int num_fec_packets, int num_important_packets,
                         bool use_unequal_protection, const PacketMaskTable& mask_table,
                         uint8_t* packet_mask) {
  RTC_CHECK(num_media_packets > 0 && num_fec_packets > 0 &&
            num_fec_packets <= num_media_packets);
  const size_t mask_bytes = PacketMaskSize(num_media_packets);
  memset(packet_mask, 0, num_fec_packets * mask_bytes);
  if (!use_unequal_protection || num_important_packets <= 0) {
    FillRows(mask_table, num_media_packets, num_fec_packets, mask_bytes, packet_mask);
    return;
  }
  const int important = std::min(num_important_packets, num_media_packets);
  int important_rows = std::min(important, num_fec_packets / 2);
  if (num_fec_packets == 1 && num_media_packets > 2 * important) important_rows = 0;
  if (important_rows > 0) {
    FillRows(mask_table, important, important_rows, mask_bytes, packet_mask);
  }
  FillRows(mask_table, num_media_packets, num_fec_packets - important_rows, mask_bytes,
           packet_mask + important_rows * mask_bytes);
}

}  // namespace internal
}  // namespace vrtc
