/*
 * Reads an H.265 SPS field by field, skipping what only decoding needs. It rejects values outside
 * the standard's ranges for CTB size, chroma format, POC lsb length and reference set counts. Each
 * count read from the stream is checked against a cap and against the bits left before any vector
 * is sized. Short-term sets are read in order, and each may predict from one read before it, so
 * ReadShortTermRefPicSet gets the sets read so far. Parse then turns the conformance window into
 * luma samples and subtracts it from the coded size.
 */
#include "common_video/h265/h265_sps_parser.h"

#include <algorithm>

#include "common_video/h264/h264_common.h"

namespace vrtc {
namespace {

// Ranges the standard sets for the values sizes are computed from.
constexpr uint32_t kMinCtbLog2SizeY = 4;
// CtbLog2SizeY 4..6 means CTBs of 16, 32 or 64 luma samples.
constexpr uint32_t kMaxCtbLog2SizeY = 6;
// Limits slice_pic_order_cnt_lsb to at most 12 + 4 = 16 bits.
constexpr uint32_t kMaxLog2MaxPicOrderCntLsbMinus4 = 12;
constexpr uint32_t kMaxChromaFormatIdc = 3;
// Counts the standard bounds: they also bound what reading a set costs.
constexpr uint32_t kMaxShortTermRefPicSets = 64;
constexpr uint32_t kMaxPicsPerSet = 16;  // a picture buffer holds at most 16
constexpr uint32_t kMaxLongTermRefPicsSps = 32;

// A count read from the stream sizes a list only when every entry could
// still take one bit of what is left.
bool CountFits(uint64_t count, const rtc::BitBuffer& reader) {
  // Every entry takes at least one bit, so with 20 bits left a count up to 20 passes and 21 fails.
  return count <= reader.RemainingBitCount();
}

}  // namespace

// A predicted set counts only the entries with used_by_curr_pic_flag or use_delta_flag set. Flags
// 1,0,1,1 with use_delta 1,0,1,1 give 3.
uint32_t H265ShortTermRefPicSet::NumDeltaPocs() const {
  if (!inter_ref_pic_set_prediction_flag) return num_negative_pics + num_positive_pics;
  uint32_t count = 0;
  for (size_t j = 0; j < used_by_curr_pic_flag.size(); ++j) {
    if (used_by_curr_pic_flag[j] || use_delta_flag[j]) ++count;
  }
  return count;
}

// Predicted sets keep their flags in one list; explicit sets keep them in separate lists for
// pictures before and after.
uint32_t H265ShortTermRefPicSet::NumUsedByCurrPic() const {
  uint32_t count = 0;
  if (inter_ref_pic_set_prediction_flag) {
    for (uint32_t used : used_by_curr_pic_flag) count += used ? 1 : 0;
  } else {
    for (uint32_t used : used_by_curr_pic_s0_flag) count += used ? 1 : 0;
    for (uint32_t used : used_by_curr_pic_s1_flag) count += used ? 1 : 0;
  }
  return count;
}

// Ceiling division over the coded, uncropped size in 64-bit arithmetic. 1280x720 with 64x64 CTBs
// gives 20 * 12 = 240.
uint64_t H265SpsFields::PicSizeInCtbsY() const {
  const uint64_t ctb_size = uint64_t{1} << CtbLog2SizeY();
  const uint64_t width_in_ctbs = (uint64_t{pic_width_in_luma_samples} + ctb_size - 1) / ctb_size;
  const uint64_t height_in_ctbs =
      (uint64_t{pic_height_in_luma_samples} + ctb_size - 1) / ctb_size;
  return width_in_ctbs * height_in_ctbs;
}

namespace H265 {

// Smallest bits with 2^bits >= n: 0 and 1 give 0, 3 gives 2, 240 gives 8. The result stops at 64.
uint32_t CeilLog2(uint64_t n) {
  uint32_t bits = 0;
  while (bits < 64 && (uint64_t{1} << bits) < n) ++bits;
  return bits;
}

// Walks 4 size ids with 6 matrices each, except size 3, which steps by 3 and so has 2. A matrix
// with pred mode 0 has only a reference delta. Otherwise there is a DC value for size ids above 1,
// then min(64, 16 << 2*size_id) coefficients: 16 for size 0 and 64 for the others.
bool SkipScalingListData(rtc::BitBuffer* reader) {
  uint32_t flag;
  uint32_t golomb_ignored;
  int32_t signed_ignored;
  for (int size_id = 0; size_id < 4; ++size_id) {
    for (int matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) {
      if (!reader->ReadBits(&flag, 1)) return false;  // scaling_list_pred_mode_flag
      if (flag == 0) {
        if (!reader->ReadExponentialGolomb(&golomb_ignored)) return false;
        continue;
      }
      if (size_id > 1 && !reader->ReadSignedExponentialGolomb(&signed_ignored)) return false;
      const int coef_num = std::min(64, 1 << (4 + (size_id << 1)));
      for (int i = 0; i < coef_num; ++i) {
        if (!reader->ReadSignedExponentialGolomb(&signed_ignored)) return false;
      }
    }
  }
  return true;
}

// st_rps_idx equal to num_short_term_ref_pic_sets means a set coded in a slice header; only there
// is delta_idx_minus1 coded, and otherwise it stays 0, so the set predicts from the one just
// before it.
absl::optional<H265ShortTermRefPicSet> ReadShortTermRefPicSet(
    uint32_t st_rps_idx, uint32_t num_short_term_ref_pic_sets,
    const std::vector<H265ShortTermRefPicSet>& sets, rtc::BitBuffer* reader) {
  H265ShortTermRefPicSet set;
  uint32_t bit;
  uint32_t golomb_ignored;
  if (st_rps_idx != 0 && !reader->ReadBits(&set.inter_ref_pic_set_prediction_flag, 1)) {
    return absl::nullopt;
  }
  if (set.inter_ref_pic_set_prediction_flag) {
    uint32_t delta_idx_minus1 = 0;
    if (st_rps_idx == num_short_term_ref_pic_sets &&
        !reader->ReadExponentialGolomb(&delta_idx_minus1)) {
      return absl::nullopt;
    }
    // Keeps st_rps_idx - (delta_idx_minus1 + 1) from wrapping below zero.
    if (uint64_t{delta_idx_minus1} + 1 > st_rps_idx) return absl::nullopt;
    const uint32_t ref_rps_idx = st_rps_idx - (delta_idx_minus1 + 1);
    if (ref_rps_idx >= sets.size()) return absl::nullopt;
    const H265ShortTermRefPicSet& ref = sets[ref_rps_idx];
    // Sets built here have both lists the same size: empty for explicit sets, or sized together
    // for predicted ones.
    if (ref.used_by_curr_pic_flag.size() != ref.use_delta_flag.size()) return absl::nullopt;
    // delta_rps_sign, abs_delta_rps_minus1.
    if (!reader->ReadBits(&bit, 1) || !reader->ReadExponentialGolomb(&golomb_ignored)) {
      return absl::nullopt;
    }
    const uint64_t num_delta_pocs = ref.NumDeltaPocs();
    // num_delta_pocs + 1 entries, each at least one bit, must fit before the lists are resized.
    if (!CountFits(num_delta_pocs + 1, *reader)) return absl::nullopt;
    set.used_by_curr_pic_flag.resize(num_delta_pocs + 1, 0);
    // use_delta_flag starts at 1 and is read only when used_by_curr_pic_flag is 0.
    set.use_delta_flag.resize(num_delta_pocs + 1, 1);
    for (uint64_t j = 0; j <= num_delta_pocs; ++j) {
      if (!reader->ReadBits(&set.used_by_curr_pic_flag[j], 1)) return absl::nullopt;
      if (!set.used_by_curr_pic_flag[j] && !reader->ReadBits(&set.use_delta_flag[j], 1)) {
        return absl::nullopt;
      }
    }
    return set;
  }
  // Each side is capped at 16 and their sum at the bits left, so the resizes below stay small.
  if (!reader->ReadExponentialGolomb(&set.num_negative_pics) ||
      !reader->ReadExponentialGolomb(&set.num_positive_pics) ||
      set.num_negative_pics > kMaxPicsPerSet || set.num_positive_pics > kMaxPicsPerSet ||
      !CountFits(uint64_t{set.num_negative_pics} + set.num_positive_pics, *reader)) {
    return absl::nullopt;
  }
  set.delta_poc_s0_minus1.resize(set.num_negative_pics);
  set.used_by_curr_pic_s0_flag.resize(set.num_negative_pics);
  for (uint32_t i = 0; i < set.num_negative_pics; ++i) {
    if (!reader->ReadExponentialGolomb(&set.delta_poc_s0_minus1[i]) ||
        !reader->ReadBits(&set.used_by_curr_pic_s0_flag[i], 1)) {
      return absl::nullopt;
    }
  }
  set.delta_poc_s1_minus1.resize(set.num_positive_pics);
  set.used_by_curr_pic_s1_flag.resize(set.num_positive_pics);
  for (uint32_t i = 0; i < set.num_positive_pics; ++i) {
    if (!reader->ReadExponentialGolomb(&set.delta_poc_s1_minus1[i]) ||
        !reader->ReadBits(&set.used_by_curr_pic_s1_flag[i], 1)) {
      return absl::nullopt;
    }
  }
  return set;
}

}  // namespace H265

absl::optional<H265SpsFields> H265SpsReader::Parse(const uint8_t* data, size_t length) {
  const std::vector<uint8_t> rbsp = H264::UnescapeRbsp(data, length);
  rtc::BitBuffer reader(rbsp.data(), rbsp.size());
  H265SpsFields sps;
  uint32_t golomb_ignored;
  uint32_t flag;
  if (!reader.ReadBits(&sps.vps_id, 4) || !reader.ReadBits(&sps.sps_max_sub_layers_minus1, 3) ||
      !reader.ConsumeBits(1)) {  // sps_temporal_id_nesting_flag
    return absl::nullopt;
  }
  // profile_tier_level(1, sps_max_sub_layers_minus1): general profile, tier
  // and level take 96 bits.
  if (!reader.ConsumeBits(96)) return absl::nullopt;
  const uint32_t sub_layers = sps.sps_max_sub_layers_minus1;
  // Three bits give at most 7 sub-layers, so indices stay below 8.
  uint32_t sub_layer_profile_present[8] = {};
  uint32_t sub_layer_level_present[8] = {};
  for (uint32_t i = 0; i < sub_layers; ++i) {
    if (!reader.ReadBits(&sub_layer_profile_present[i], 1) ||
        !reader.ReadBits(&sub_layer_level_present[i], 1)) {
      return absl::nullopt;
    }
  }
  // Alignment bits pad the pairs of flags out to 8: one sub-layer above the first adds 2 * 7 = 14
  // bits.
  if (sub_layers > 0 && !reader.ConsumeBits(2 * (8 - sub_layers))) return absl::nullopt;
  for (uint32_t i = 0; i < sub_layers; ++i) {
    // 88 bits of sub-layer profile data and 8 bits of level.
    if (sub_layer_profile_present[i] && !reader.ConsumeBits(88)) return absl::nullopt;
    if (sub_layer_level_present[i] && !reader.ConsumeBits(8)) return absl::nullopt;
  }
  if (!reader.ReadExponentialGolomb(&sps.id) ||
      !reader.ReadExponentialGolomb(&sps.chroma_format_idc) ||
      sps.chroma_format_idc > kMaxChromaFormatIdc) {
    return absl::nullopt;
  }
  if (sps.chroma_format_idc == 3 && !reader.ReadBits(&sps.separate_colour_plane_flag, 1)) {
    return absl::nullopt;
  }
  uint32_t conformance_window_flag;
  uint32_t conf_win_left = 0, conf_win_right = 0, conf_win_top = 0, conf_win_bottom = 0;
  if (!reader.ReadExponentialGolomb(&sps.pic_width_in_luma_samples) ||
      !reader.ReadExponentialGolomb(&sps.pic_height_in_luma_samples) ||
      !reader.ReadBits(&conformance_window_flag, 1)) {
    return absl::nullopt;
  }
  if (conformance_window_flag &&
      (!reader.ReadExponentialGolomb(&conf_win_left) ||
       !reader.ReadExponentialGolomb(&conf_win_right) ||
       !reader.ReadExponentialGolomb(&conf_win_top) ||
       !reader.ReadExponentialGolomb(&conf_win_bottom))) {
    return absl::nullopt;
  }
  // bit_depth_luma_minus8, bit_depth_chroma_minus8.
  if (!reader.ReadExponentialGolomb(&golomb_ignored) ||
      !reader.ReadExponentialGolomb(&golomb_ignored) ||
      !reader.ReadExponentialGolomb(&sps.log2_max_pic_order_cnt_lsb_minus4) ||
      sps.log2_max_pic_order_cnt_lsb_minus4 > kMaxLog2MaxPicOrderCntLsbMinus4) {
    return absl::nullopt;
  }
  uint32_t sub_layer_ordering_info_present;
  if (!reader.ReadBits(&sub_layer_ordering_info_present, 1)) return absl::nullopt;
  // One entry per sub-layer. When ordering info is absent, only the last entry is read and the
  // others stay 0.
  sps.sps_max_dec_pic_buffering_minus1.resize(sub_layers + 1, 0);
  for (uint32_t i = sub_layer_ordering_info_present ? 0 : sub_layers; i <= sub_layers; ++i) {
    // sps_max_num_reorder_pics, sps_max_latency_increase_plus1 follow.
    if (!reader.ReadExponentialGolomb(&sps.sps_max_dec_pic_buffering_minus1[i]) ||
        !reader.ReadExponentialGolomb(&golomb_ignored) ||
        !reader.ReadExponentialGolomb(&golomb_ignored)) {
      return absl::nullopt;
    }
  }
  if (!reader.ReadExponentialGolomb(&sps.log2_min_luma_coding_block_size_minus3) ||
      !reader.ReadExponentialGolomb(&sps.log2_diff_max_min_luma_coding_block_size)) {
    return absl::nullopt;
  }
  // Summed in 64 bits so large Golomb values cannot wrap. 0 + 3 + 3 = 6 passes; 0 + 3 + 4 = 7
  // fails.
  const uint64_t ctb_log2_size = uint64_t{sps.log2_min_luma_coding_block_size_minus3} + 3 +
                                 sps.log2_diff_max_min_luma_coding_block_size;
  if (ctb_log2_size < kMinCtbLog2SizeY || ctb_log2_size > kMaxCtbLog2SizeY) {
    return absl::nullopt;
  }
  // Transform block sizes and hierarchy depths.
  for (int i = 0; i < 4; ++i) {
    if (!reader.ReadExponentialGolomb(&golomb_ignored)) return absl::nullopt;
  }
  if (!reader.ReadBits(&flag, 1)) return absl::nullopt;  // scaling_list_enabled_flag
  if (flag) {
    if (!reader.ReadBits(&flag, 1)) return absl::nullopt;  // sps_scaling_list_data_present_flag
    if (flag && !H265::SkipScalingListData(&reader)) return absl::nullopt;
  }
  // amp_enabled_flag.
  if (!reader.ConsumeBits(1) || !reader.ReadBits(&sps.sample_adaptive_offset_enabled_flag, 1) ||
      !reader.ReadBits(&flag, 1)) {  // pcm_enabled_flag
    return absl::nullopt;
  }
  // PCM sample bit depths (4 + 4 bits), two block size codes and the PCM loop filter flag.
  if (flag && (!reader.ConsumeBits(8) || !reader.ReadExponentialGolomb(&golomb_ignored) ||
               !reader.ReadExponentialGolomb(&golomb_ignored) || !reader.ConsumeBits(1))) {
    return absl::nullopt;
  }
  // Capped at 64 and at the bits left, since each set needs at least one bit.
  if (!reader.ReadExponentialGolomb(&sps.num_short_term_ref_pic_sets) ||
      sps.num_short_term_ref_pic_sets > kMaxShortTermRefPicSets ||
      !CountFits(sps.num_short_term_ref_pic_sets, reader)) {
    return absl::nullopt;
  }
  sps.short_term_ref_pic_set.reserve(sps.num_short_term_ref_pic_sets);
  // Index order matters: set i may predict from any set before it, which is already in
  // short_term_ref_pic_set when it is read.
  for (uint32_t i = 0; i < sps.num_short_term_ref_pic_sets; ++i) {
    absl::optional<H265ShortTermRefPicSet> set = H265::ReadShortTermRefPicSet(
        i, sps.num_short_term_ref_pic_sets, sps.short_term_ref_pic_set, &reader);
    if (!set) return absl::nullopt;
    sps.short_term_ref_pic_set.push_back(std::move(*set));
  }
  if (!reader.ReadBits(&sps.long_term_ref_pics_present_flag, 1)) return absl::nullopt;
  if (sps.long_term_ref_pics_present_flag) {
    if (!reader.ReadExponentialGolomb(&sps.num_long_term_ref_pics_sps) ||
        sps.num_long_term_ref_pics_sps > kMaxLongTermRefPicsSps ||
        !CountFits(sps.num_long_term_ref_pics_sps, reader)) {
      return absl::nullopt;
    }
    sps.used_by_curr_pic_lt_sps_flag.resize(sps.num_long_term_ref_pics_sps, 0);
    for (uint32_t i = 0; i < sps.num_long_term_ref_pics_sps; ++i) {
      // lt_ref_pic_poc_lsb_sps, then used_by_curr_pic_lt_sps_flag.
      if (!reader.ConsumeBits(sps.log2_max_pic_order_cnt_lsb_minus4 + 4) ||
          !reader.ReadBits(&sps.used_by_curr_pic_lt_sps_flag[i], 1)) {
        return absl::nullopt;
      }
    }
  }
  if (!reader.ReadBits(&sps.sps_temporal_mvp_enabled_flag, 1)) return absl::nullopt;

  // Conformance window offsets count in chroma samples.
  uint64_t sub_width_c = 1;
  uint64_t sub_height_c = 1;
  // 4:2:0 scales both offsets by 2 and 4:2:2 only horizontal ones. Monochrome, 4:4:4 and separate
  // planes use 1. A bottom offset of 4 at 4:2:0 crops 8 rows, so 1088 becomes 1080.
  if (!sps.separate_colour_plane_flag) {
    if (sps.chroma_format_idc == 1 || sps.chroma_format_idc == 2) sub_width_c = 2;
    if (sps.chroma_format_idc == 1) sub_height_c = 2;
  }
  const uint64_t crop_x = sub_width_c * (uint64_t{conf_win_left} + conf_win_right);
  const uint64_t crop_y = sub_height_c * (uint64_t{conf_win_top} + conf_win_bottom);
  // Rejects windows larger than the coded size, such as 2 * 361 = 722 rows against 720. This also
  // keeps the subtractions below from underflowing.
  if (crop_x > sps.pic_width_in_luma_samples || crop_y > sps.pic_height_in_luma_samples) {
    return absl::nullopt;
  }
  sps.width = static_cast<uint32_t>(sps.pic_width_in_luma_samples - crop_x);
  sps.height = static_cast<uint32_t>(sps.pic_height_in_luma_samples - crop_y);
  return sps;
}

}  // namespace vrtc
