// Reading an H.264 picture parameter set, and the ids that tie a PPS to its
// SPS and a slice to its PPS.
//
//   // Both inputs start after the NAL unit header byte and are still escaped.
//   absl::optional<vrtc::H264PpsFields> pps = vrtc::H264PpsReader::Parse(data, size);
//   absl::optional<uint32_t> pps_id = vrtc::H264PpsReader::ReadSlicePpsId(slice, slice_size);
#ifndef COMMON_VIDEO_H264_PPS_PARSER_H_
#define COMMON_VIDEO_H264_PPS_PARSER_H_

#include <stddef.h>
#include <stdint.h>

#include "absl/types/optional.h"

namespace vrtc {

struct H264PpsFields {
  bool bottom_field_pic_order_in_frame_present_flag = false;
  bool weighted_pred_flag = false;
  bool entropy_coding_mode_flag = false;
  uint32_t weighted_bipred_idc = 0;
  uint32_t redundant_pic_cnt_present_flag = 0;
  int32_t pic_init_qp_minus26 = 0;  // always within -26..25
  uint32_t id = 0;                  // pic_parameter_set_id
  uint32_t sps_id = 0;              // seq_parameter_set_id
};

class H264PpsReader {
 public:
  static absl::optional<H264PpsFields> Parse(const uint8_t* data, size_t length);

  // pic_parameter_set_id and seq_parameter_set_id of a PPS.
  static bool ReadPpsIds(const uint8_t* data, size_t length, uint32_t* pps_id,
                         uint32_t* sps_id);

  // pic_parameter_set_id of a slice header.
  static absl::optional<uint32_t> ReadSlicePpsId(const uint8_t* data, size_t length);
};

}  // namespace vrtc

#endif  // COMMON_VIDEO_H264_PPS_PARSER_H_
