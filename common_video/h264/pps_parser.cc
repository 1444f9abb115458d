#include "common_video/h264/pps_parser.h"

#include <vector>

#include "common_video/h264/h264_common.h"
#include "rtc_base/bit_buffer.h"

namespace vrtc {
namespace {

uint32_t CeilLog2(uint64_t n) {
  uint32_t bits = 0;
  while ((uint64_t{1} << bits) < n) ++bits;
  return bits;
}

}  // namespace

absl::optional<H264PpsFields> H264PpsReader::Parse(const uint8_t* data, size_t length) {
  const std::vector<uint8_t> rbsp = H264::UnescapeRbsp(data, length);
  rtc::BitBuffer reader(rbsp.data(), rbsp.size());
  H264PpsFields pps;
  uint32_t bit;
  uint32_t golomb_ignored;
  uint32_t num_slice_groups_minus1;
  if (!reader.ReadExponentialGolomb(&pps.id) || !reader.ReadExponentialGolomb(&pps.sps_id) ||
      !reader.ReadBits(&bit, 1)) {
    return absl::nullopt;
  }
  pps.entropy_coding_mode_flag = bit != 0;
  if (!reader.ReadBits(&bit, 1)) return absl::nullopt;
  pps.bottom_field_pic_order_in_frame_present_flag = bit != 0;
  if (!reader.ReadExponentialGolomb(&num_slice_groups_minus1)) return absl::nullopt;
  if (num_slice_groups_minus1 > 0) {
    uint32_t slice_group_map_type;
    if (!reader.ReadExponentialGolomb(&slice_group_map_type)) return absl::nullopt;
    // Counts below come from the stream; each value takes at least one bit,
    // so the loops end at the end of the data at the latest.
    if (slice_group_map_type == 0) {
      for (uint64_t i = 0; i <= num_slice_groups_minus1; ++i) {
        if (!reader.ReadExponentialGolomb(&golomb_ignored)) return absl::nullopt;
      }
    } else if (slice_group_map_type == 2) {
      for (uint64_t i = 0; i < num_slice_groups_minus1; ++i) {
        if (!reader.ReadExponentialGolomb(&golomb_ignored) ||
            !reader.ReadExponentialGolomb(&golomb_ignored)) {
          return absl::nullopt;
        }
      }
    } else if (slice_group_map_type >= 3 && slice_group_map_type <= 5) {
      if (!reader.ReadBits(&bit, 1) || !reader.ReadExponentialGolomb(&golomb_ignored)) {
        return absl::nullopt;
      }
    } else if (slice_group_map_type == 6) {
      uint32_t pic_size_in_map_units_minus1;
      if (!reader.ReadExponentialGolomb(&pic_size_in_map_units_minus1)) return absl::nullopt;
      // The slice_group_id values have a fixed width: skip them in one step.
      const uint64_t id_bits = CeilLog2(uint64_t{num_slice_groups_minus1} + 1);
      const uint64_t total_bits = (uint64_t{pic_size_in_map_units_minus1} + 1) * id_bits;
      if (total_bits > reader.RemainingBitCount() ||
          !reader.ConsumeBits(static_cast<size_t>(total_bits))) {
        return absl::nullopt;
      }
    }
  }
  // num_ref_idx_l0/l1_default_active_minus1.
  if (!reader.ReadExponentialGolomb(&golomb_ignored) ||
      !reader.ReadExponentialGolomb(&golomb_ignored) || !reader.ReadBits(&bit, 1)) {
    return absl::nullopt;
  }
  pps.weighted_pred_flag = bit != 0;
  if (!reader.ReadBits(&pps.weighted_bipred_idc, 2) ||
      !reader.ReadSignedExponentialGolomb(&pps.pic_init_qp_minus26)) {
    return absl::nullopt;
  }
  if (pps.pic_init_qp_minus26 < -26 || pps.pic_init_qp_minus26 > 25) return absl::nullopt;
  // pic_init_qs_minus26 and chroma_qp_index_offset, then
  // deblocking_filter_control_present_flag and constrained_intra_pred_flag.
  if (!reader.ReadExponentialGolomb(&golomb_ignored) ||
      !reader.ReadExponentialGolomb(&golomb_ignored) || !reader.ConsumeBits(2) ||
      !reader.ReadBits(&pps.redundant_pic_cnt_present_flag, 1)) {
    return absl::nullopt;
  }
  return pps;
}

bool H264PpsReader::ReadPpsIds(const uint8_t* data, size_t length, uint32_t* pps_id,
                               uint32_t* sps_id) {
  const std::vector<uint8_t> rbsp = H264::UnescapeRbsp(data, length);
  rtc::BitBuffer reader(rbsp.data(), rbsp.size());
  return reader.ReadExponentialGolomb(pps_id) && reader.ReadExponentialGolomb(sps_id);
}

absl::optional<uint32_t> H264PpsReader::ReadSlicePpsId(const uint8_t* data, size_t length) {
  // Only the first few bytes are needed; unescaping all of a large slice
  // would cost its whole size per packet.
  // Three codes of at most 65 bits are 25 bytes; 64 escaped bytes hold at
  // least 42 unescaped ones.
  const size_t kHeaderBytesNeeded = 64;
  const std::vector<uint8_t> rbsp =
      H264::UnescapeRbsp(data, length < kHeaderBytesNeeded ? length : kHeaderBytesNeeded);
  rtc::BitBuffer reader(rbsp.data(), rbsp.size());
  uint32_t first_mb_in_slice, slice_type, pps_id;
  if (!reader.ReadExponentialGolomb(&first_mb_in_slice) ||
      !reader.ReadExponentialGolomb(&slice_type) || !reader.ReadExponentialGolomb(&pps_id)) {
    return absl::nullopt;
  }
  return pps_id;
}

}  // namespace vrtc
