// What the RTP layer reads from H.265 parameter sets and slice segment
// headers: the VPS, SPS and PPS ids that tie a slice to its parameter sets
// and the picture size of an SPS.
//
//   absl::optional<vrtc::H265SpsInfo> sps = vrtc::H265ParseSps(data + 2, size - 2);
//   absl::optional<uint32_t> pps = vrtc::H265PpsIdFromSliceSegment(data + 2, size - 2, type);
//
// They are the depacketizer's narrow view of the H.265 readers
// (h265_sps_parser.h, h265_pps_parser.h). All inputs start after the 2-byte
// NAL unit header and are escaped RBSP as carried in RTP.
#ifndef COMMON_VIDEO_H265_H265_PARAMETER_SET_IDS_H_
#define COMMON_VIDEO_H265_H265_PARAMETER_SET_IDS_H_

#include <stddef.h>
#include <stdint.h>

#include "absl/types/optional.h"

namespace vrtc {

struct H265SpsInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t sps_id = 0;
  uint32_t vps_id = 0;
};

absl::optional<H265SpsInfo> H265ParseSps(const uint8_t* data, size_t length);

// True with both ids when the PPS could be read.
bool H265PpsAndSpsIds(const uint8_t* data, size_t length, uint32_t* pps_id, uint32_t* sps_id);

// The PPS id of a slice segment of NAL unit type `nalu_type`, or nothing.
absl::optional<uint32_t> H265PpsIdFromSliceSegment(const uint8_t* data, size_t length,
                                                   uint8_t nalu_type);

absl::optional<uint32_t> H265VpsId(const uint8_t* data, size_t length);

}  // namespace vrtc

#endif  // COMMON_VIDEO_H265_H265_PARAMETER_SET_IDS_H_
