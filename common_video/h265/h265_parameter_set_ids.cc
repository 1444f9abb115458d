/*
 * Passes each id query straight to the PPS or VPS reader. H265ParseSps runs a full SPS parse and
 * keeps only the size and the ids, returning nothing whenever H265SpsReader::Parse rejects the
 * SPS.
 */
#include "common_video/h265/h265_parameter_set_ids.h"

#include "common_video/h265/h265_pps_parser.h"
#include "common_video/h265/h265_sps_parser.h"

namespace vrtc {

absl::optional<H265SpsInfo> H265ParseSps(const uint8_t* data, size_t length) {
  const absl::optional<H265SpsFields> sps = H265SpsReader::Parse(data, length);
  if (!sps) return absl::nullopt;
  // width and height are the sizes after the conformance window, not the coded luma size.
  return H265SpsInfo{sps->width, sps->height, sps->id, sps->vps_id};
}

bool H265PpsAndSpsIds(const uint8_t* data, size_t length, uint32_t* pps_id, uint32_t* sps_id) {
  return H265PpsReader::ReadPpsIds(data, length, pps_id, sps_id);
}

absl::optional<uint32_t> H265PpsIdFromSliceSegment(const uint8_t* data, size_t length,
                                                   uint8_t nalu_type) {
  return H265PpsReader::ReadSlicePpsId(data, length, nalu_type);
}

absl::optional<uint32_t> H265VpsId(const uint8_t* data, size_t length) {
  return H265VpsReader::ReadVpsId(data, length);
}

}  // namespace vrtc
