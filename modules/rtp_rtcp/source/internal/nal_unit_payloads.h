// Steps the H.264 and H.265 payload formats share: taking an encoded frame's
// NAL units out of the encoder's fragmentation table, and walking the
// 16-bit-length-prefixed units of an aggregation packet (STAP-A, AP).
//
//   std::vector<absl::Span<const uint8_t>> units =
//       internal::NalUnitsOf(payload, fragmentation);
//   std::vector<size_t> starts;
//   if (!internal::ParseAggregatedUnitStarts(data, size, /*header=*/1, &starts)) drop();

#ifndef MODULES_RTP_RTCP_SOURCE_INTERNAL_NAL_UNIT_PAYLOADS_H_
#define MODULES_RTP_RTCP_SOURCE_INTERNAL_NAL_UNIT_PAYLOADS_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "absl/types/span.h"
#include "api/video/rtp_fragmentation_header.h"

namespace vrtc {
namespace internal {

// The units the table names, each clipped to `payload`. The table comes from
// the encoder, which may be the application's own: an entry left with no
// bytes names no NAL unit and is left out.
std::vector<absl::Span<const uint8_t>> NalUnitsOf(absl::Span<const uint8_t> payload,
                                                  const RTPFragmentationHeader& fragmentation);

// Start offsets of the units of an aggregation packet. `data` begins after
// the aggregation packet's own NAL header, whose size is `nal_header_size`;
// each offset counts from that header's first byte, so it points at the
// unit's own NAL header. False when a length field overruns the payload.
bool ParseAggregatedUnitStarts(const uint8_t* data, size_t data_length, size_t nal_header_size,
                               std::vector<size_t>* offsets);

}  // namespace internal
}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_INTERNAL_NAL_UNIT_PAYLOADS_H_
