// Reading an H.265 sequence parameter set: picture size after the
// conformance window and the fields the slice segment header reader needs
// (reference picture sets, long-term pictures, CTB size). Also the readers of
// the short-term reference picture sets and of scaling list data, which PPSs
// and slice headers share.
//
//   // `sps` points behind the 2-byte NAL unit header, still escaped.
//   absl::optional<vrtc::H265SpsFields> fields = vrtc::H265SpsReader::Parse(sps, size);
//   if (fields) Resize(fields->width, fields->height);
#ifndef COMMON_VIDEO_H265_H265_SPS_PARSER_H_
#define COMMON_VIDEO_H265_H265_SPS_PARSER_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "absl/types/optional.h"
#include "rtc_base/bit_buffer.h"

namespace vrtc {

// One st_ref_pic_set.
struct H265ShortTermRefPicSet {
  uint32_t inter_ref_pic_set_prediction_flag = 0;
  // Sets predicted from another set.
  std::vector<uint32_t> used_by_curr_pic_flag;
  std::vector<uint32_t> use_delta_flag;  // 1 where not coded
  // Sets coded explicitly.
  uint32_t num_negative_pics = 0;
  uint32_t num_positive_pics = 0;
  std::vector<uint32_t> delta_poc_s0_minus1;
  std::vector<uint32_t> used_by_curr_pic_s0_flag;
  std::vector<uint32_t> delta_poc_s1_minus1;
  std::vector<uint32_t> used_by_curr_pic_s1_flag;

  // NumDeltaPocs: the pictures the set describes.
  uint32_t NumDeltaPocs() const;
  // The pictures of the set used by the current picture.
  uint32_t NumUsedByCurrPic() const;
};

struct H265SpsFields {
  uint32_t sps_max_sub_layers_minus1 = 0;
  uint32_t chroma_format_idc = 0;
  uint32_t separate_colour_plane_flag = 0;
  uint32_t pic_width_in_luma_samples = 0;
  uint32_t pic_height_in_luma_samples = 0;
  uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  std::vector<uint32_t> sps_max_dec_pic_buffering_minus1;
  uint32_t log2_min_luma_coding_block_size_minus3 = 0;
  uint32_t log2_diff_max_min_luma_coding_block_size = 0;
  uint32_t sample_adaptive_offset_enabled_flag = 0;
  uint32_t num_short_term_ref_pic_sets = 0;
  std::vector<H265ShortTermRefPicSet> short_term_ref_pic_set;
  uint32_t long_term_ref_pics_present_flag = 0;
  uint32_t num_long_term_ref_pics_sps = 0;
  std::vector<uint32_t> used_by_curr_pic_lt_sps_flag;
  uint32_t sps_temporal_mvp_enabled_flag = 0;
  uint32_t width = 0;   // after the conformance window
  uint32_t height = 0;  // after the conformance window
  uint32_t id = 0;      // sps_seq_parameter_set_id
  uint32_t vps_id = 0;  // sps_video_parameter_set_id

  // CtbSizeY as a power of two (4..6 in a stream that parsed).
  uint32_t CtbLog2SizeY() const {
    return log2_min_luma_coding_block_size_minus3 + 3 + log2_diff_max_min_luma_coding_block_size;
  }
  // CTBs per picture.
  uint64_t PicSizeInCtbsY() const;
};

class H265SpsReader {
 public:
  // `data` is the escaped SPS after its 2-byte NAL unit header. Fails outside
  // the standard's ranges of the values the slice reader computes with.
  static absl::optional<H265SpsFields> Parse(const uint8_t* data, size_t length);
};

namespace H265 {

// Reads st_ref_pic_set(st_rps_idx); `sets` holds the sets read before it.
absl::optional<H265ShortTermRefPicSet> ReadShortTermRefPicSet(
    uint32_t st_rps_idx, uint32_t num_short_term_ref_pic_sets,
    const std::vector<H265ShortTermRefPicSet>& sets, rtc::BitBuffer* reader);

// Skips scaling_list_data().
bool SkipScalingListData(rtc::BitBuffer* reader);

// Ceil(Log2(n)); 0 for 0 and 1.
uint32_t CeilLog2(uint64_t n);

}  // namespace H265
}  // namespace vrtc

#endif  // COMMON_VIDEO_H265_H265_SPS_PARSER_H_
