// Packet masks of the XOR parity engine: the two stored mask tables (bursty
// and random, 1 to 12 media packets) and the rows of a block, including the
// unequal-protection layout and interleaved rows for larger blocks.
//
//   vrtc::internal::PacketMaskTable table(vrtc::kFecMaskRandom, 10);
//   uint8_t masks[48 * 6];
//   vrtc::internal::GeneratePacketMasks(10, 3, 0, false, table, masks);
//   // masks holds 3 rows of 2 bytes, media packet 0 in the top bit.
#ifndef MODULES_RTP_RTCP_SOURCE_FORWARD_ERROR_CORRECTION_INTERNAL_H_
#define MODULES_RTP_RTCP_SOURCE_FORWARD_ERROR_CORRECTION_INTERNAL_H_

#include <stddef.h>
#include <stdint.h>

#include "modules/rtp_rtcp/source/forward_error_correction.h"

namespace vrtc {
namespace internal {

// Media packets the stored tables cover.
constexpr int kMaxTableMediaPackets = 12;
// Bytes of each stored table: a count byte, then per media count k a count
// byte and the rows of f = 1..k parity packets, 2 bytes a row.
constexpr size_t kMaskTableSize = 741;

// The stored tables, built once on first use.
const uint8_t* BurstyMaskTable();
const uint8_t* RandomMaskTable();

// Mask bytes for a block spanning `num_sequence_numbers`: 2 up to 16, else 6.
size_t PacketMaskSize(size_t num_sequence_numbers);

// The table a block uses: bursty only when asked and at most 12 packets.
class PacketMaskTable {
 public:
  PacketMaskTable(FecMaskType fec_mask_type, int num_media_packets);
  // The f rows (2 bytes each) of entry (k, f); 1 <= f <= k <= 12.
  const uint8_t* LookUp(int num_media_packets, int num_fec_packets) const;
  bool bursty() const { return table_ == BurstyMaskTable(); }

 private:
  const uint8_t* table_;
};

// Writes `num_fec_packets` rows of PacketMaskSize(num_media_packets) bytes.
// With unequal protection the first rows cover only the important packets.
void GeneratePacketMasks(int num_media_packets, int num_fec_packets, int num_important_packets,
                         bool use_unequal_protection, const PacketMaskTable& mask_table,
                         uint8_t* packet_mask);

// Bit `column` of a mask row, media packet 0 in the top bit of byte 0.
inline bool MaskBit(const uint8_t* row, size_t column) {
  return (row[column >> 3] >> (7 - (column & 7))) & 1;
}
inline void SetMaskBit(uint8_t* row, size_t column) {
  row[column >> 3] |= static_cast<uint8_t>(0x80 >> (column & 7));
}

}  // namespace internal
}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_FORWARD_ERROR_CORRECTION_INTERNAL_H_
