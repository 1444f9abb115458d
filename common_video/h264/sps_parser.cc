/*
 * Reads an escaped SPS one field at a time with a bit reader and keeps only what later code needs.
 * Parse unescapes and hands the reader to ParseUpToVui, which the VUI rewriter also calls on its
 * own reader, so it must stop exactly behind vui_parameters_present_flag. Fields it does not keep
 * are consumed bit-exactly, so the reader stays aligned. The picture size comes from the
 * macroblock counts minus the cropping offsets, each scaled by chroma subsampling and field
 * coding.
 */
#include "common_video/h264/sps_parser.h"

#include <vector>

#include "common_video/h264/h264_common.h"

namespace vrtc {
namespace {

// Profiles whose SPS carries chroma format, bit depths and scaling lists.
bool HasChromaFormatFields(uint32_t profile_idc) {
  // These profile_idc values are the only ones whose SPS holds chroma_format_idc and the fields
  // after it. Every other profile skips straight to log2_max_frame_num_minus4.
  switch (profile_idc) {
    case 100: case 110: case 122: case 244: case 44: case 83:
    case 86: case 118: case 128: case 138: case 139: case 134:
      return true;
    default:
      return false;
  }
}

// Consumes one scaling list without keeping it. A delta is read only while next_scale is non-zero.
// Once a delta brings next_scale to 0 (8 plus -8), the remaining entries reuse last_scale and read
// no bits.
bool SkipScalingList(rtc::BitBuffer* reader, int size) {
  int32_t last_scale = 8;
  int32_t next_scale = 8;
  for (int j = 0; j < size; ++j) {
    if (next_scale != 0) {
      int32_t delta_scale;
      if (!reader->ReadSignedExponentialGolomb(&delta_scale)) return false;
      if (delta_scale < -128 || delta_scale > 127) return false;
      // Adding 256 keeps the sum non-negative before the modulo. For example, last_scale 8 and
      // delta -100 gives (8 - 100 + 256) % 256 = 164.
      next_scale = (last_scale + delta_scale + 256) % 256;
    }
    if (next_scale != 0) last_scale = next_scale;
  }
  return true;
}

}  // namespace

absl::optional<H264SpsFields> H264SpsReader::Parse(const uint8_t* data, size_t length) {
  // The reader points into this local vector, so the vector must outlive every read from `reader`.
  const std::vector<uint8_t> rbsp = H264::UnescapeRbsp(data, length);
  rtc::BitBuffer reader(rbsp.data(), rbsp.size());
  return ParseUpToVui(&reader);
}

absl::optional<H264SpsFields> H264SpsReader::ParseUpToVui(rtc::BitBuffer* reader) {
  H264SpsFields sps;
  uint32_t profile_idc;
  uint32_t golomb_ignored;
  uint32_t bit_ignored;
  // profile_idc, then constraint flags and level_idc, which are not needed.
  if (!reader->ReadBits(&profile_idc, 8) || !reader->ConsumeBits(16) ||
      !reader->ReadExponentialGolomb(&sps.id)) {
    return absl::nullopt;
  }
  // Profiles without the field keep 1 here, which drives the crop unit arithmetic further down.
  uint32_t chroma_format_idc = 1;
  if (HasChromaFormatFields(profile_idc)) {
    if (!reader->ReadExponentialGolomb(&chroma_format_idc)) return absl::nullopt;
    // The flag is present only for chroma_format_idc 3. In every other case it stays 0.
    if (chroma_format_idc == 3 && !reader->ReadBits(&sps.separate_colour_plane_flag, 1)) {
      return absl::nullopt;
    }
    // bit_depth_luma_minus8, bit_depth_chroma_minus8,
    // qpprime_y_zero_transform_bypass_flag.
    uint32_t seq_scaling_matrix_present_flag;
    if (!reader->ReadExponentialGolomb(&golomb_ignored) ||
        !reader->ReadExponentialGolomb(&golomb_ignored) || !reader->ConsumeBits(1) ||
        !reader->ReadBits(&seq_scaling_matrix_present_flag, 1)) {
      return absl::nullopt;
    }
    if (seq_scaling_matrix_present_flag) {
      // There are 12 lists when chroma_format_idc is 3 and 8 otherwise. The first six lists have
      // 16 entries and the rest have 64.
      const int list_count = chroma_format_idc == 3 ? 12 : 8;
      for (int i = 0; i < list_count; ++i) {
        uint32_t list_present;
        if (!reader->ReadBits(&list_present, 1)) return absl::nullopt;
        if (list_present && !SkipScalingList(reader, i < 6 ? 16 : 64)) return absl::nullopt;
      }
    }
  }
  uint32_t log2_max_frame_num_minus4;
  // Values of 29 or more are rejected, so log2_max_frame_num is at most 32 (28 + 4).
  if (!reader->ReadExponentialGolomb(&log2_max_frame_num_minus4) ||
      log2_max_frame_num_minus4 >= 29) {
    return absl::nullopt;
  }
  sps.log2_max_frame_num = log2_max_frame_num_minus4 + 4;
  if (!reader->ReadExponentialGolomb(&sps.pic_order_cnt_type)) return absl::nullopt;
  if (sps.pic_order_cnt_type == 0) {
    uint32_t log2_max_pic_order_cnt_lsb_minus4;
    if (!reader->ReadExponentialGolomb(&log2_max_pic_order_cnt_lsb_minus4) ||
        log2_max_pic_order_cnt_lsb_minus4 >= 29) {
      return absl::nullopt;
    }
    sps.log2_max_pic_order_cnt_lsb = log2_max_pic_order_cnt_lsb_minus4 + 4;
  } else if (sps.pic_order_cnt_type == 1) {
    // offset_for_non_ref_pic and offset_for_top_to_bottom_field are signed,
    // but skipping them takes the same bits as the unsigned read.
    uint32_t num_ref_frames_in_pic_order_cnt_cycle;
    // The flag is kept for later slice-header reading. The two offsets and the cycle count follow
    // it in stream order.
    if (!reader->ReadBits(&sps.delta_pic_order_always_zero_flag, 1) ||
        !reader->ReadExponentialGolomb(&golomb_ignored) ||
        !reader->ReadExponentialGolomb(&golomb_ignored) ||
        !reader->ReadExponentialGolomb(&num_ref_frames_in_pic_order_cnt_cycle)) {
      return absl::nullopt;
    }
    // Every value takes at least one bit, so a count beyond the bits left
    // ends the loop early through a failed read.
    for (uint32_t i = 0; i < num_ref_frames_in_pic_order_cnt_cycle; ++i) {
      if (!reader->ReadExponentialGolomb(&golomb_ignored)) return absl::nullopt;
    }
  }
  uint32_t pic_width_in_mbs_minus1;
  uint32_t pic_height_in_map_units_minus1;
  // The one-bit skip is the flag that sits between max_num_ref_frames and the picture width.
  if (!reader->ReadExponentialGolomb(&sps.max_num_ref_frames) || !reader->ConsumeBits(1) ||
      !reader->ReadExponentialGolomb(&pic_width_in_mbs_minus1) ||
      !reader->ReadExponentialGolomb(&pic_height_in_map_units_minus1) ||
      !reader->ReadBits(&sps.frame_mbs_only_flag, 1)) {
    return absl::nullopt;
  }
  // mb_adaptive_frame_field_flag, then direct_8x8_inference_flag.
  if (!sps.frame_mbs_only_flag && !reader->ReadBits(&bit_ignored, 1)) return absl::nullopt;
  if (!reader->ConsumeBits(1)) return absl::nullopt;
  uint32_t frame_cropping_flag;
  uint32_t crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
  if (!reader->ReadBits(&frame_cropping_flag, 1)) return absl::nullopt;
  if (frame_cropping_flag &&
      (!reader->ReadExponentialGolomb(&crop_left) || !reader->ReadExponentialGolomb(&crop_right) ||
       !reader->ReadExponentialGolomb(&crop_top) || !reader->ReadExponentialGolomb(&crop_bottom))) {
    return absl::nullopt;
  }
  if (!reader->ReadBits(&sps.vui_params_present, 1)) return absl::nullopt;

  // Crop offsets count in chroma samples (and field pairs when interlaced).
  const uint32_t field_factor = 2 - sps.frame_mbs_only_flag;
  uint32_t crop_unit_x = 1;
  uint32_t crop_unit_y = field_factor;
  // With monochrome input or separate colour planes, offsets count in luma samples. For 4:2:0
  // (chroma_format_idc 1), x steps by 2 and y by 2 times field_factor. For 4:2:2, y steps by
  // field_factor. For 4:4:4, both steps are 1 (y by field_factor).
  if (chroma_format_idc != 0 && !sps.separate_colour_plane_flag) {
    const uint32_t sub_width_c = chroma_format_idc == 3 ? 1 : 2;
    const uint32_t sub_height_c = chroma_format_idc == 1 ? 2 : 1;
    crop_unit_x = sub_width_c;
    crop_unit_y = sub_height_c * field_factor;
  }
  // Worked example for 4:2:0 frame coding: pic_width_in_mbs_minus1 119 gives 16 × 120 = 1920.
  // Height minus1 67 gives 16 × 68 = 1088, and crop_bottom 4 subtracts 2 × 4, leaving 1080.
  sps.width = 16 * (pic_width_in_mbs_minus1 + 1) - crop_unit_x * (crop_left + crop_right);
  sps.height = 16 * field_factor * (pic_height_in_map_units_minus1 + 1) -
               crop_unit_y * (crop_top + crop_bottom);
  return sps;
}

}  // namespace vrtc
