// Reading an H.264 sequence parameter set: the picture size after cropping
// and the fields the slice-header reader and the VUI rewriter need. Fields
// not listed are skipped bit-exactly; nothing else is interpreted.
//
//   // `sps` points at the byte after the NAL unit header, still escaped.
//   absl::optional<vrtc::H264SpsFields> fields = vrtc::H264SpsReader::Parse(sps, sps_size);
//   if (fields) Resize(fields->width, fields->height);
#ifndef COMMON_VIDEO_H264_SPS_PARSER_H_
#define COMMON_VIDEO_H264_SPS_PARSER_H_

#include <stddef.h>
#include <stdint.h>

#include "absl/types/optional.h"
#include "rtc_base/bit_buffer.h"

namespace vrtc {

struct H264SpsFields {
  uint32_t width = 0;   // cropped, in luma samples
  uint32_t height = 0;  // cropped, in luma samples
  uint32_t delta_pic_order_always_zero_flag = 0;
  uint32_t separate_colour_plane_flag = 0;
  uint32_t frame_mbs_only_flag = 0;
  uint32_t log2_max_frame_num = 4;
  uint32_t log2_max_pic_order_cnt_lsb = 4;
  uint32_t pic_order_cnt_type = 0;
  uint32_t max_num_ref_frames = 0;
  uint32_t vui_params_present = 0;
  uint32_t id = 0;  // seq_parameter_set_id
};

class H264SpsReader {
 public:
  // `data` is the escaped SPS after its NAL unit header byte.
  static absl::optional<H264SpsFields> Parse(const uint8_t* data, size_t length);

  // Reads an unescaped SPS up to and including vui_parameters_present_flag
  // and leaves `reader` just behind that flag.
  static absl::optional<H264SpsFields> ParseUpToVui(rtc::BitBuffer* reader);
};

}  // namespace vrtc

#endif  // COMMON_VIDEO_H264_SPS_PARSER_H_
