/*
 * Tracks an H.265 Annex B stream to report the QP of the last slice segment. ParseBitstream splits
 * the stream into NAL units. ParseNalu stores each SPS and PPS, replacing the previous one, and
 * passes slice segments to ParseNonParameterSetNalu. That function walks the slice segment header
 * field by field, guided by the stored SPS and PPS flags, until it reaches slice_qp_delta. Because
 * each delta is cleared before a slice is read, a failed read leaves no QP. GetLastSliceQp adds
 * the delta to the stored PPS's init_qp.
 */
#include "common_video/h265/h265_bitstream_parser.h"

#include <vector>

#include "common_video/h264/h264_common.h"
#include "rtc_base/bit_buffer.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// The first constant bounds the magnitude of slice_qp_delta; the other two bound the final QP, 26
// + init_qp_minus26 + delta.
constexpr int kMaxAbsQpDeltaValue = 51;
constexpr int kMinQpValue = 0;
constexpr int kMaxQpValue = 51;
// A picture buffer holds at most 16 pictures, so no slice names more
// long-term pictures; the bound also caps what one slice header costs.
constexpr uint64_t kMaxLongTermPics = 32;

// These are values of the six-bit type field. 16 to 23 carry no_output_of_prior_pics_flag,
// everything up to 23 is read as a slice segment, and 33 and 34 are parameter sets.
enum NaluType : uint8_t {
  kFirstIrap = 16,
  kIdrWRadl = 19,
  kIdrNLp = 20,
  kLastIrap = 23,
  kLastSlice = 23,
  kSps = 33,
  kPps = 34,
};

// These are the ue-coded slice_type values. Any value other than P or B skips the whole
// reference-list block.
enum SliceType : uint32_t { kB = 0, kP = 1, kI = 2 };

// The first header byte holds a zero bit, the six type bits, then one layer bit. For example, 0x42
// >> 1 = 0x21, and 0x21 & 0x3F = 33, an SPS.
uint8_t NaluTypeOf(uint8_t first_header_byte) { return (first_header_byte >> 1) & 0x3F; }

}  // namespace

// Every failed read of a slice segment header ends the read with this line.
#define RETURN_INV_ON_FAIL(x)                                                  \
  do {                                                                         \
    if (!(x)) {                                                                \
      RTC_LOG(LS_ERROR) << "ParseNonParameterSetNalu" << ": " << "FAILED: " #x; \
      return kParseInvalidStream;                                              \
    }                                                                          \
  } while (0)

// The reads must follow the header's syntax order exactly. A stored SPS or PPS that does not match
// this slice shifts every later field, so the QP may be misread without any read failing.
// ParseNalu calls this only when both sps_ and pps_ are present.
H264ParseResult H265BitstreamParser::ParseNonParameterSetNalu(
    const uint8_t* nalu, size_t length, absl::optional<int32_t> previous_qp_delta) {
  const std::vector<uint8_t> rbsp = H264::UnescapeRbsp(nalu, length);
  // The H.265 header is two bytes, so a shorter unit has no fields to read.
  if (rbsp.size() < 2) return kParseInvalidStream;
  rtc::BitBuffer slice_reader(rbsp.data() + 2, rbsp.size() - 2);
  const uint8_t nal_unit_type = NaluTypeOf(rbsp[0]);
  const H265SpsFields& sps = *sps_;
  const H265PpsFields& pps = *pps_;
  uint32_t bits_tmp;
  uint32_t golomb_tmp;

  uint32_t first_slice_segment_in_pic_flag;
  RETURN_INV_ON_FAIL(slice_reader.ReadBits(&first_slice_segment_in_pic_flag, 1));
  if (nal_unit_type >= kFirstIrap && nal_unit_type <= kLastIrap) {
    RETURN_INV_ON_FAIL(slice_reader.ReadBits(&bits_tmp, 1));  // no_output_of_prior_pics_flag
  }
  RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));  // slice_pic_parameter_set_id
  uint32_t dependent_slice_segment_flag = 0;
  if (!first_slice_segment_in_pic_flag) {
    if (pps.dependent_slice_segments_enabled_flag) {
      RETURN_INV_ON_FAIL(slice_reader.ReadBits(&dependent_slice_segment_flag, 1));
    }
    // For example, 1920x1080 with 64-pixel CTBs gives 30 * 17 = 510 CTBs, so the address takes
    // CeilLog2(510) = 9 bits.
    const uint32_t slice_segment_address_bits = H265::CeilLog2(sps.PicSizeInCtbsY());
    RETURN_INV_ON_FAIL(slice_reader.ReadBits(&bits_tmp, slice_segment_address_bits));
  }
  // A dependent slice segment codes no slice_qp_delta: its QP is that of the
  // independent segment it continues.
  if (dependent_slice_segment_flag) {
    // This is the delta saved before ParseNalu cleared it. If the previous segment left none, this
    // segment reports no QP either.
    last_slice_qp_delta_ = previous_qp_delta;
    return kParseOk;
  }
  for (uint32_t i = 0; i < pps.num_extra_slice_header_bits; ++i) {
    RETURN_INV_ON_FAIL(slice_reader.ReadBits(&bits_tmp, 1));  // slice_reserved_flag
  }
  uint32_t slice_type;
  RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&slice_type));
  if (pps.output_flag_present_flag) {
    RETURN_INV_ON_FAIL(slice_reader.ReadBits(&bits_tmp, 1));  // pic_output_flag
  }
  if (sps.separate_colour_plane_flag) {
    RETURN_INV_ON_FAIL(slice_reader.ReadBits(&bits_tmp, 2));  // colour_plane_id
  }
  uint32_t slice_temporal_mvp_enabled_flag = 0;
  // The used pictures of the current short-term set and long-term entries.
  uint64_t num_pic_total_curr = 0;
  // IDR slices carry no POC lsb, reference picture sets or temporal MVP flag.
  if (nal_unit_type != kIdrWRadl && nal_unit_type != kIdrNLp) {
    // For example, log2_max_pic_order_cnt_lsb_minus4 = 4 gives an 8-bit field.
    const uint32_t slice_pic_order_cnt_lsb_bits = sps.log2_max_pic_order_cnt_lsb_minus4 + 4;
    RETURN_INV_ON_FAIL(slice_reader.ReadBits(&bits_tmp, slice_pic_order_cnt_lsb_bits));
    uint32_t short_term_ref_pic_set_sps_flag;
    RETURN_INV_ON_FAIL(slice_reader.ReadBits(&short_term_ref_pic_set_sps_flag, 1));
    if (!short_term_ref_pic_set_sps_flag) {
      // The slice codes its own short-term set. Its pictures used by the current picture count
      // toward num_pic_total_curr, which sets the list_entry width below.
      absl::optional<H265ShortTermRefPicSet> own_set = H265::ReadShortTermRefPicSet(
          sps.num_short_term_ref_pic_sets, sps.num_short_term_ref_pic_sets,
          sps.short_term_ref_pic_set, &slice_reader);
      if (!own_set) return kParseInvalidStream;
      num_pic_total_curr += own_set->NumUsedByCurrPic();
    } else {
      uint32_t short_term_ref_pic_set_idx = 0;
      // The index is coded only when there is a choice. For example, 5 sets take CeilLog2(5) = 3
      // bits.
      if (sps.num_short_term_ref_pic_sets > 1) {
        const uint32_t short_term_ref_pic_set_idx_bits =
            H265::CeilLog2(sps.num_short_term_ref_pic_sets);
        RETURN_INV_ON_FAIL(slice_reader.ReadBits(&short_term_ref_pic_set_idx, short_term_ref_pic_set_idx_bits));
      }
      // An index beyond the SPS's sets counts as no pictures.
      if (short_term_ref_pic_set_idx < sps.short_term_ref_pic_set.size()) {
        num_pic_total_curr +=
            sps.short_term_ref_pic_set[short_term_ref_pic_set_idx].NumUsedByCurrPic();
      }
    }
    if (sps.long_term_ref_pics_present_flag) {
      uint32_t num_long_term_sps = 0;
      if (sps.num_long_term_ref_pics_sps > 0) {
        RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&num_long_term_sps));
      }
      uint32_t num_long_term_pics;
      RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&num_long_term_pics));
      // The sum is formed in 64 bits, so two huge ue values cannot wrap past the bound check. The
      // bound also limits the loop.
      const uint64_t entries = uint64_t{num_long_term_sps} + num_long_term_pics;
      if (entries > kMaxLongTermPics) return kParseInvalidStream;
      const uint32_t lt_idx_sps_bits = H265::CeilLog2(sps.num_long_term_ref_pics_sps);
      const uint32_t poc_lsb_lt_bits = sps.log2_max_pic_order_cnt_lsb_minus4 + 4;
      for (uint64_t i = 0; i < entries; ++i) {
        if (i < num_long_term_sps) {
          uint32_t lt_idx_sps = 0;
          if (sps.num_long_term_ref_pics_sps > 1) {
            RETURN_INV_ON_FAIL(slice_reader.ReadBits(&lt_idx_sps, lt_idx_sps_bits));
          }
          // Rejecting an index at or above the SPS's count keeps the used_by_curr_pic_lt_sps_flag
          // lookup inside the SPS's entries.
          if (lt_idx_sps >= sps.num_long_term_ref_pics_sps) return kParseInvalidStream;
          num_pic_total_curr += sps.used_by_curr_pic_lt_sps_flag[lt_idx_sps] ? 1 : 0;
        } else {
          uint32_t used_by_curr_pic_lt_flag;
          // poc_lsb_lt has the same width as the slice's POC lsb.
          RETURN_INV_ON_FAIL(slice_reader.ReadBits(&bits_tmp, poc_lsb_lt_bits));
          RETURN_INV_ON_FAIL(slice_reader.ReadBits(&used_by_curr_pic_lt_flag, 1));
          num_pic_total_curr += used_by_curr_pic_lt_flag;
        }
        uint32_t delta_poc_msb_present_flag;
        RETURN_INV_ON_FAIL(slice_reader.ReadBits(&delta_poc_msb_present_flag, 1));
        if (delta_poc_msb_present_flag) {
          RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));  // delta_poc_msb_cycle_lt
        }
      }
    }
    // Left at 0 otherwise, which skips the collocated fields below.
    if (sps.sps_temporal_mvp_enabled_flag) {
      RETURN_INV_ON_FAIL(slice_reader.ReadBits(&slice_temporal_mvp_enabled_flag, 1));
    }
  }
  if (sps.sample_adaptive_offset_enabled_flag) {
    RETURN_INV_ON_FAIL(slice_reader.ReadBits(&bits_tmp, 1));  // slice_sao_luma_flag
    // The chroma flag exists only when chroma is present and its planes are not coded separately.
    if (!sps.separate_colour_plane_flag && sps.chroma_format_idc != 0) {
      RETURN_INV_ON_FAIL(slice_reader.ReadBits(&bits_tmp, 1));  // slice_sao_chroma_flag
    }
  }
  if (slice_type == kP || slice_type == kB) {
    // The PPS defaults hold unless the override flag codes new counts. The counts set both list
    // skip sizes and whether collocated_ref_idx is present.
    uint32_t num_ref_idx_l0_active_minus1 = pps.num_ref_idx_l0_default_active_minus1;
    uint32_t num_ref_idx_l1_active_minus1 = pps.num_ref_idx_l1_default_active_minus1;
    uint32_t num_ref_idx_active_override_flag;
    RETURN_INV_ON_FAIL(slice_reader.ReadBits(&num_ref_idx_active_override_flag, 1));
    if (num_ref_idx_active_override_flag) {
      RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&num_ref_idx_l0_active_minus1));
      if (slice_type == kB) {
        RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&num_ref_idx_l1_active_minus1));
      }
    }
    // list_entry is coded only with more than one current picture, at a fixed width of
    // CeilLog2(num_pic_total_curr). For example, 3 pictures give 2 bits, and 2 active l0
    // references consume 4 bits.
    if (pps.lists_modification_present_flag && num_pic_total_curr > 1) {
      // list_entry values have a fixed width: skip each list in one step.
      const uint64_t list_entry_bits = H265::CeilLog2(num_pic_total_curr);
      uint32_t ref_pic_list_modification_flag_l0;
      RETURN_INV_ON_FAIL(slice_reader.ReadBits(&ref_pic_list_modification_flag_l0, 1));
      if (ref_pic_list_modification_flag_l0) {
        // The product is taken in 64 bits and checked against the remaining bits before consuming,
        // so a huge count fails here instead of skipping past the data. The log line repeats the
        // macro's format.
        const uint64_t bits = (uint64_t{num_ref_idx_l0_active_minus1} + 1) * list_entry_bits;
        if (bits > slice_reader.RemainingBitCount()) {
          RTC_LOG(LS_ERROR) << "ParseNonParameterSetNalu" << ": "
                            << "FAILED: slice_reader.ReadBits(&bits_tmp, list_entry_bits)";
          return kParseInvalidStream;
        }
        slice_reader.ConsumeBits(static_cast<size_t>(bits));
      }
      if (slice_type == kB) {
        uint32_t ref_pic_list_modification_flag_l1;
        RETURN_INV_ON_FAIL(slice_reader.ReadBits(&ref_pic_list_modification_flag_l1, 1));
        if (ref_pic_list_modification_flag_l1) {
          const uint64_t bits = (uint64_t{num_ref_idx_l1_active_minus1} + 1) * list_entry_bits;
          if (bits > slice_reader.RemainingBitCount()) {
            RTC_LOG(LS_ERROR) << "ParseNonParameterSetNalu" << ": "
                              << "FAILED: slice_reader.ReadBits(&bits_tmp, list_entry_bits)";
            return kParseInvalidStream;
          }
          slice_reader.ConsumeBits(static_cast<size_t>(bits));
        }
      }
    }
    if (slice_type == kB) {
      RETURN_INV_ON_FAIL(slice_reader.ReadBits(&bits_tmp, 1));  // mvd_l1_zero_flag
    }
    if (pps.cabac_init_present_flag) {
      RETURN_INV_ON_FAIL(slice_reader.ReadBits(&bits_tmp, 1));  // cabac_init_flag
    }
    if (slice_temporal_mvp_enabled_flag) {
      // P slices do not code this flag and always take their collocated picture from l0.
      uint32_t collocated_from_l0_flag = 1;
      if (slice_type == kB) {
        RETURN_INV_ON_FAIL(slice_reader.ReadBits(&collocated_from_l0_flag, 1));
      }
      // collocated_ref_idx is coded only when the chosen list has more than one active entry.
      if ((collocated_from_l0_flag && num_ref_idx_l0_active_minus1 > 0) ||
          (!collocated_from_l0_flag && num_ref_idx_l1_active_minus1 > 0)) {
        RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));  // collocated_ref_idx
      }
    }
    // The weight tables would have to be read to reach the QP.
    if ((pps.weighted_pred_flag && slice_type == kP) ||
        (pps.weighted_bipred_flag && slice_type == kB)) {
      RTC_LOG(LS_ERROR) << "Streams with pred_weight_table unsupported.";
      return kParseUnsupportedStream;
    }
    // This is the last field before the QP on P and B slices.
    RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));  // five_minus_max_num_merge_cand
  }
  int32_t last_slice_qp_delta;
  RETURN_INV_ON_FAIL(slice_reader.ReadSignedExponentialGolomb(&last_slice_qp_delta));
  // A delta beyond ±51 is treated as a corrupt stream, not clamped.
  if (last_slice_qp_delta > kMaxAbsQpDeltaValue || last_slice_qp_delta < -kMaxAbsQpDeltaValue) {
    RTC_LOG(LS_WARNING) << "Parsed QP value out of range.";
    return kParseInvalidStream;
  }
  // The delta is stored only after a complete read, so every failure above leaves it cleared.
  last_slice_qp_delta_ = last_slice_qp_delta;
  return kParseOk;
}

#undef RETURN_INV_ON_FAIL

void H265BitstreamParser::ParseNalu(const uint8_t* nalu, size_t length) {
  // A unit too short for its two-byte header is ignored.
  if (length < 2) return;
  const uint8_t type = NaluTypeOf(nalu[0]);
  if (type == kSps) {
    // A failed parse empties sps_, so later slices fail until a readable SPS arrives. The same
    // holds for pps_ below.
    sps_ = H265SpsReader::Parse(nalu + 2, length - 2);
    if (!sps_) RTC_LOG(LS_WARNING) << "Unable to parse SPS from H265 bitstream.";
  } else if (type == kPps) {
    pps_ = H265PpsReader::Parse(nalu + 2, length - 2);
    if (!pps_) RTC_LOG(LS_WARNING) << "Unable to parse PPS from H265 bitstream.";
  } else if (type <= kLastSlice) {
    H264ParseResult result = kParseInvalidStream;
    if (sps_ && pps_) {
      // The delta is cleared first, so a failed or skipped slice reports no QP. The saved value is
      // what a dependent segment inherits.
      const absl::optional<int32_t> previous_qp_delta = last_slice_qp_delta_;
      last_slice_qp_delta_.reset();
      result = ParseNonParameterSetNalu(nalu, length, previous_qp_delta);
    }
    // A slice seen before both parameter sets also lands here as an invalid stream.
    if (result != kParseOk) {
      RTC_LOG(LS_INFO) << "Failed to parse bitstream. Error: " << static_cast<int>(result);
    }
  }
}

void H265BitstreamParser::ParseBitstream(const uint8_t* bitstream, size_t length) {
  // Units are handled in stream order, so an SPS or PPS earlier in the same buffer applies to the
  // slices after it. The last slice read decides the QP.
  for (const H264::NaluIndex& index : H264::FindNaluIndices(bitstream, length)) {
    ParseNalu(bitstream + index.payload_start_offset, index.payload_size);
  }
}

absl::optional<int32_t> H265BitstreamParser::GetLastSliceQp() const {
  if (!last_slice_qp_delta_ || !pps_) return absl::nullopt;
  // The stored pps_ is used at call time. For example, init_qp_minus26 = -4 and a delta of 3 give
  // 26 - 4 + 3 = 25.
  const int32_t qp = 26 + pps_->init_qp_minus26 + *last_slice_qp_delta_;
  // A delta within ±51 can still push the sum outside 0..51, so the result is checked again.
  if (qp < kMinQpValue || qp > kMaxQpValue) {
    RTC_LOG(LS_ERROR) << "Parsed invalid QP from bitstream.";
    return absl::nullopt;
  }
  return qp;
}

}  // namespace vrtc
