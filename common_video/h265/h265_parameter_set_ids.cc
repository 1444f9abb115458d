#include "common_video/h265/h265_parameter_set_ids.h"

namespace vrtc {

// No bitstream parser yet: every answer is "not parsed" (see the header).

absl::optional<H265SpsInfo> H265ParseSps(const uint8_t* /*data*/, size_t /*length*/) {
  return absl::nullopt;
}

bool H265PpsAndSpsIds(const uint8_t* /*data*/, size_t /*length*/, uint32_t* /*pps_id*/,
                      uint32_t* /*sps_id*/) {
  return false;
}

absl::optional<uint32_t> H265PpsIdFromSliceSegment(const uint8_t* /*data*/, size_t /*length*/,
                                                   uint8_t /*nalu_type*/) {
  return absl::nullopt;
}

absl::optional<uint32_t> H265VpsId(const uint8_t* /*data*/, size_t /*length*/) {
  return absl::nullopt;
}

}  // namespace vrtc
