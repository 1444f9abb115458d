/*
 * Reads an H.265 PPS in syntax order, keeping the fields a slice header reader needs and skipping
 * the rest. It also gives quick readers for the ids at the start of a PPS, a slice segment header
 * and a VPS. Parse unescapes the whole input, while the id readers unescape at most the first 64
 * bytes. Any failed read ends the call with nullopt or false, so no partly read result is
 * returned. Scaling list data is stepped over with H265::SkipScalingListData from the SPS parser.
 */
#include "common_video/h265/h265_pps_parser.h"

#include <vector>

#include "common_video/h264/h264_common.h"
#include "common_video/h265/h265_sps_parser.h"
#include "rtc_base/bit_buffer.h"

namespace vrtc {
namespace {

// IRAP slice segments (16..23) carry no_output_of_prior_pics_flag.
constexpr uint8_t kFirstIrapType = 16;
// Both ends are included: IDR_W_RADL (19) reads the flag, TRAIL_R (1) does not.
constexpr uint8_t kLastIrapType = 23;

// The ids sit in the first bytes; 64 escaped bytes hold at least 42
// unescaped ones, more than two 65-bit codes and a flag need.
constexpr size_t kIdBytesNeeded = 64;

// Caps the unescaping cost at 64 bytes whatever the NAL unit's size; shorter inputs are unescaped
// whole.
std::vector<uint8_t> UnescapeHead(const uint8_t* data, size_t length) {
  return H264::UnescapeRbsp(data, length < kIdBytesNeeded ? length : kIdBytesNeeded);
}

}  // namespace

absl::optional<H265PpsFields> H265PpsReader::Parse(const uint8_t* data, size_t length) {
  const std::vector<uint8_t> rbsp = H264::UnescapeRbsp(data, length);
  rtc::BitBuffer reader(rbsp.data(), rbsp.size());
  H265PpsFields pps;
  uint32_t flag;
  uint32_t golomb_ignored;
  int32_t signed_ignored;
  if (!reader.ReadExponentialGolomb(&pps.id) || !reader.ReadExponentialGolomb(&pps.sps_id) ||
      !reader.ReadBits(&pps.dependent_slice_segments_enabled_flag, 1) ||
      !reader.ReadBits(&pps.output_flag_present_flag, 1) ||
      !reader.ReadBits(&pps.num_extra_slice_header_bits, 3) ||
      !reader.ConsumeBits(1) ||  // sign_data_hiding_enabled_flag
      !reader.ReadBits(&pps.cabac_init_present_flag, 1) ||
      !reader.ReadExponentialGolomb(&pps.num_ref_idx_l0_default_active_minus1) ||
      !reader.ReadExponentialGolomb(&pps.num_ref_idx_l1_default_active_minus1) ||
      !reader.ReadSignedExponentialGolomb(&pps.init_qp_minus26)) {
    return absl::nullopt;
  }
  // Keeps 26 + init_qp_minus26 within 0..51; a value of 26 fails the whole PPS.
  if (pps.init_qp_minus26 < -26 || pps.init_qp_minus26 > 25) return absl::nullopt;
  // constrained_intra_pred_flag, transform_skip_enabled_flag,
  // cu_qp_delta_enabled_flag (and diff_cu_qp_delta_depth).
  if (!reader.ConsumeBits(2) || !reader.ReadBits(&flag, 1)) return absl::nullopt;
  // diff_cu_qp_delta_depth is present only when cu_qp_delta_enabled_flag is set.
  if (flag && !reader.ReadExponentialGolomb(&golomb_ignored)) return absl::nullopt;
  // pps_cb_qp_offset, pps_cr_qp_offset, pps_slice_chroma_qp_offsets_present_flag.
  if (!reader.ReadSignedExponentialGolomb(&signed_ignored) ||
      !reader.ReadSignedExponentialGolomb(&signed_ignored) || !reader.ConsumeBits(1) ||
      !reader.ReadBits(&pps.weighted_pred_flag, 1) ||
      !reader.ReadBits(&pps.weighted_bipred_flag, 1) ||
      !reader.ConsumeBits(1)) {  // transquant_bypass_enabled_flag
    return absl::nullopt;
  }
  uint32_t tiles_enabled_flag;
  if (!reader.ReadBits(&tiles_enabled_flag, 1) ||
      !reader.ConsumeBits(1)) {  // entropy_coding_sync_enabled_flag
    return absl::nullopt;
  }
  if (tiles_enabled_flag) {
    uint32_t num_tile_columns_minus1, num_tile_rows_minus1, uniform_spacing_flag;
    if (!reader.ReadExponentialGolomb(&num_tile_columns_minus1) ||
        !reader.ReadExponentialGolomb(&num_tile_rows_minus1) ||
        !reader.ReadBits(&uniform_spacing_flag, 1)) {
      return absl::nullopt;
    }
    // Explicit column widths and row heights appear only when spacing is not uniform.
    if (!uniform_spacing_flag) {
      // column_width_minus1 and row_height_minus1: each at least one bit,
      // so the loops end at the end of the data at the latest.
      for (uint64_t i = 0; i < num_tile_columns_minus1; ++i) {
        if (!reader.ReadExponentialGolomb(&golomb_ignored)) return absl::nullopt;
      }
      for (uint64_t i = 0; i < num_tile_rows_minus1; ++i) {
        if (!reader.ReadExponentialGolomb(&golomb_ignored)) return absl::nullopt;
      }
    }
    if (!reader.ConsumeBits(1)) return absl::nullopt;  // loop_filter_across_tiles_enabled_flag
  }
  // pps_loop_filter_across_slices_enabled_flag, deblocking_filter_control_present_flag.
  if (!reader.ConsumeBits(1) || !reader.ReadBits(&flag, 1)) return absl::nullopt;
  // When deblocking control is present, the override flag comes first, and the beta and tc offsets
  // follow only if deblocking is not disabled.
  if (flag) {
    uint32_t pps_deblocking_filter_disabled_flag;
    if (!reader.ConsumeBits(1) || !reader.ReadBits(&pps_deblocking_filter_disabled_flag, 1)) {
      return absl::nullopt;
    }
    if (!pps_deblocking_filter_disabled_flag &&
        (!reader.ReadSignedExponentialGolomb(&signed_ignored) ||
         !reader.ReadSignedExponentialGolomb(&signed_ignored))) {
      return absl::nullopt;
    }
  }
  if (!reader.ReadBits(&flag, 1)) return absl::nullopt;  // pps_scaling_list_data_present_flag
  // The scaling list layout is shared with the SPS, so the same skipper is used.
  if (flag && !H265::SkipScalingListData(&reader)) return absl::nullopt;
  // log2_parallel_merge_level_minus2, slice_segment_header_extension_present_flag.
  if (!reader.ReadBits(&pps.lists_modification_present_flag, 1) ||
      !reader.ReadExponentialGolomb(&golomb_ignored) || !reader.ConsumeBits(1)) {
    return absl::nullopt;
  }
  // Nothing after slice_segment_header_extension_present_flag is read, so extension data and
  // trailing bits are not checked.
  return pps;
}

bool H265PpsReader::ReadPpsIds(const uint8_t* data, size_t length, uint32_t* pps_id,
                               uint32_t* sps_id) {
  const std::vector<uint8_t> rbsp = UnescapeHead(data, length);
  rtc::BitBuffer reader(rbsp.data(), rbsp.size());
  // Short-circuits: if the PPS id cannot be read, the SPS id is not attempted.
  return reader.ReadExponentialGolomb(pps_id) && reader.ReadExponentialGolomb(sps_id);
}

absl::optional<uint32_t> H265PpsReader::ReadSlicePpsId(const uint8_t* data, size_t length,
                                                       uint8_t nal_unit_type) {
  const std::vector<uint8_t> rbsp = UnescapeHead(data, length);
  rtc::BitBuffer reader(rbsp.data(), rbsp.size());
  uint32_t first_slice_segment_in_pic_flag;
  uint32_t pps_id;
  // Read only to step past it; the value is unused.
  if (!reader.ReadBits(&first_slice_segment_in_pic_flag, 1)) return absl::nullopt;
  if (nal_unit_type >= kFirstIrapType && nal_unit_type <= kLastIrapType &&
      !reader.ConsumeBits(1)) {  // no_output_of_prior_pics_flag
    return absl::nullopt;
  }
  if (!reader.ReadExponentialGolomb(&pps_id)) return absl::nullopt;
  return pps_id;
}

absl::optional<uint32_t> H265VpsReader::ReadVpsId(const uint8_t* data, size_t length) {
  const std::vector<uint8_t> rbsp = UnescapeHead(data, length);
  rtc::BitBuffer reader(rbsp.data(), rbsp.size());
  uint32_t vps_id;
  // vps_video_parameter_set_id is the first four bits of the VPS.
  if (!reader.ReadBits(&vps_id, 4)) return absl::nullopt;
  return vps_id;
}

}  // namespace vrtc
