/*
 * Splits payload bytes into NAL unit views in two ways. One clamps each fragmentation entry's
 * offset and length to the payload and skips empty views. The other walks the 2-byte big-endian
 * length prefixes of an aggregation packet and records where each unit starts past its NAL header.
 */
#include "modules/rtp_rtcp/source/internal/nal_unit_payloads.h"

#include <algorithm>

#include "modules/rtp_rtcp/source/byte_io.h"

namespace vrtc {
namespace internal {
namespace {

constexpr size_t kUnitLengthFieldSize = 2;

}  // namespace

std::vector<absl::Span<const uint8_t>> NalUnitsOf(absl::Span<const uint8_t> payload,
                                                  const RTPFragmentationHeader& fragmentation) {
  std::vector<absl::Span<const uint8_t>> units;
  for (size_t i = 0; i < fragmentation.Size(); ++i) {
    // Clamping keeps views inside the payload: offset 10 with length 20 in a 25-byte payload gives
    // bytes 10 to 24.
    const size_t offset = std::min(fragmentation.Offset(i), payload.size());
    const size_t length = std::min(fragmentation.Length(i), payload.size() - offset);
    if (length == 0) continue;
    units.push_back(payload.subspan(offset, length));
  }
  return units;
}

bool ParseAggregatedUnitStarts(const uint8_t* data, size_t data_length, size_t nal_header_size,
                               std::vector<size_t>* offsets) {
  size_t offset = 0;
  size_t remaining = data_length;
  while (remaining > 0) {
    if (remaining < kUnitLengthFieldSize) return false;
    const size_t nalu_size = ReadBigEndian16(data + offset);
    remaining -= kUnitLengthFieldSize;
    // A length beyond what remains rejects the packet, but offsets pushed before then stay in the
    // vector.
    if (nalu_size > remaining) return false;
    offsets->push_back(offset + nal_header_size + kUnitLengthFieldSize);
    offset += kUnitLengthFieldSize + nalu_size;
    remaining -= nalu_size;
  }
  return true;
}

}  // namespace internal
}  // namespace vrtc
