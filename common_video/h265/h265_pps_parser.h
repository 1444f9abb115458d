// Reading an H.265 picture parameter set, the ids that tie a PPS to its SPS
// and a slice segment to its PPS, and the id of a VPS.
//
//   // Inputs start behind the 2-byte NAL unit header and are still escaped.
//   absl::optional<vrtc::H265PpsFields> pps = vrtc::H265PpsReader::Parse(data, size);
//   absl::optional<uint32_t> pps_id =
//       vrtc::H265PpsReader::ReadSlicePpsId(slice, slice_size, nal_unit_type);
#ifndef COMMON_VIDEO_H265_H265_PPS_PARSER_H_
#define COMMON_VIDEO_H265_H265_PPS_PARSER_H_

#include <stddef.h>
#include <stdint.h>

#include "absl/types/optional.h"

namespace vrtc {

struct H265PpsFields {
  uint32_t dependent_slice_segments_enabled_flag = 0;
  uint32_t cabac_init_present_flag = 0;
  uint32_t output_flag_present_flag = 0;
  uint32_t num_extra_slice_header_bits = 0;
  uint32_t num_ref_idx_l0_default_active_minus1 = 0;
  uint32_t num_ref_idx_l1_default_active_minus1 = 0;
  int32_t init_qp_minus26 = 0;  // always within -26..25
  uint32_t weighted_pred_flag = 0;
  uint32_t weighted_bipred_flag = 0;
  uint32_t lists_modification_present_flag = 0;
  uint32_t id = 0;      // pps_pic_parameter_set_id
  uint32_t sps_id = 0;  // pps_seq_parameter_set_id
};

class H265PpsReader {
 public:
  static absl::optional<H265PpsFields> Parse(const uint8_t* data, size_t length);

  // pps_pic_parameter_set_id and pps_seq_parameter_set_id.
  static bool ReadPpsIds(const uint8_t* data, size_t length, uint32_t* pps_id,
                         uint32_t* sps_id);

  // slice_pic_parameter_set_id of a slice segment of type `nal_unit_type`.
  static absl::optional<uint32_t> ReadSlicePpsId(const uint8_t* data, size_t length,
                                                 uint8_t nal_unit_type);
};

class H265VpsReader {
 public:
  // vps_video_parameter_set_id.
  static absl::optional<uint32_t> ReadVpsId(const uint8_t* data, size_t length);
};

}  // namespace vrtc

#endif  // COMMON_VIDEO_H265_H265_PPS_PARSER_H_
