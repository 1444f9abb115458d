/*
 * Follows an H.264 Annex B stream unit by unit. It keeps the latest SPS, PPS and user-data SEI,
 * plus the QP delta of the last slice header it read, and from these answers the QP and the SEI
 * text. ParseBitstream splits the buffer at start codes and hands each unit to ParseNalu.
 * ParseNalu stores parameter sets and SEI, and reads a slice header only when both an SPS and a
 * PPS are held. ParseNonParameterSetNalu walks the slice header up to slice_qp_delta, and
 * GetLastSliceQp adds 26 and the PPS's pic_init_qp_minus26 to that delta. The state persists
 * across calls, so parameter sets must come before the slices that use them, in the same call or
 * an earlier one.
 */
#include "common_video/h264/h264_bitstream_parser.h"

#include <string.h>

#include <vector>

#include "common_video/h264/h264_common.h"
#include "rtc_base/bit_buffer.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// A delta beyond ±51 cannot give a QP in 0..51 from any pic_init_qp, so it is refused while
// parsing.
constexpr int kMaxAbsQpDeltaValue = 51;
constexpr int kMinQpValue = 0;
constexpr int kMaxQpValue = 51;
// A list names at most 32 reference pictures (fields), so its modification
// has at most 32 operations before the end marker; the marking operations
// are bounded as in reference decoders. Longer loops are no valid stream,
// and following them would let a peer make one slice cost far more than its
// size suggests.
constexpr int kMaxListModifications = 33;
constexpr int kMaxMarkingOperations = 66;

// The values of slice_type after the modulo 5 in ParseNonParameterSetNalu.
enum SliceType { kP = 0, kB = 1, kI = 2, kSp = 3, kSi = 4 };

// The text of a stored payload: up to its first zero byte (the area behind
// the payload is zero-filled, so a payload without zeros comes out whole).
std::string SeiText(const H264UserDataSei& sei) {
  // memchr stays within payload_size. For example, a payload "abc\0..." gives "abc".
  const size_t size = static_cast<size_t>(sei.payload_size);
  const void* zero = memchr(sei.payload, 0, size);
  return std::string(reinterpret_cast<const char*>(sei.payload),
                     zero ? static_cast<const uint8_t*>(zero) - sei.payload : size);
}

}  // namespace

// Every failed read of a slice header ends the read with this log line.
#define RETURN_INV_ON_FAIL(x)                                                  \
  do {                                                                         \
    if (!(x)) {                                                                \
      RTC_LOG(LS_ERROR) << "ParseNonParameterSetNalu" << ": " << "FAILED: " #x; \
      return kParseInvalidStream;                                              \
    }                                                                          \
  } while (0)

// Reads the header fields in syntax order and discards all of them except the ones that decide
// which later fields exist, because slice_qp_delta can only be reached by consuming everything
// before it. It needs sps_ and pps_ set, which the caller checks, and it uses the stored sets
// whatever pic_parameter_set_id says.
H264ParseResult H264BitstreamParser::ParseNonParameterSetNalu(const uint8_t* nalu,
                                                              size_t length) {
  // Unescaping removes the emulation-prevention bytes, so bit positions match the syntax. The
  // reader then starts after the one-byte header.
  const std::vector<uint8_t> rbsp = H264::UnescapeRbsp(nalu, length);
  if (rbsp.empty()) return kParseInvalidStream;
  rtc::BitBuffer slice_reader(rbsp.data() + 1, rbsp.size() - 1);
  const uint8_t nal_unit_type = H264::ParseNaluType(rbsp[0]);
  // nal_ref_idc decides below whether dec_ref_pic_marking is present.
  const uint8_t nal_ref_idc = (rbsp[0] & 0x60) >> 5;
  const bool is_idr = nal_unit_type == H264::kIdr;
  uint32_t golomb_tmp;
  uint32_t bits_tmp;

  // first_mb_in_slice, slice_type, pic_parameter_set_id.
  RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));
  uint32_t slice_type;
  RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&slice_type));
  // Types 5 to 9 mean the same as 0 to 4.
  slice_type %= 5;
  RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));
  if (sps_->separate_colour_plane_flag == 1) {
    RETURN_INV_ON_FAIL(slice_reader.ReadBits(&bits_tmp, 2));  // colour_plane_id
  }
  // The width comes from the SPS; for example, log2_max_frame_num 4 reads 4 bits.
  RETURN_INV_ON_FAIL(slice_reader.ReadBits(&bits_tmp, sps_->log2_max_frame_num));  // frame_num
  uint32_t field_pic_flag = 0;
  if (sps_->frame_mbs_only_flag == 0) {
    RETURN_INV_ON_FAIL(slice_reader.ReadBits(&field_pic_flag, 1));
    if (field_pic_flag != 0) {
      RETURN_INV_ON_FAIL(slice_reader.ReadBits(&bits_tmp, 1));  // bottom_field_flag
    }
  }
  if (is_idr) {
    RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));  // idr_pic_id
  }
  if (sps_->pic_order_cnt_type == 0) {
    // pic_order_cnt_lsb, with a width taken from the SPS.
    RETURN_INV_ON_FAIL(slice_reader.ReadBits(&bits_tmp, sps_->log2_max_pic_order_cnt_lsb));
    if (pps_->bottom_field_pic_order_in_frame_present_flag && field_pic_flag == 0) {
      // delta_pic_order_cnt_bottom: signed, same length as unsigned.
      RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));
    }
  }
  if (sps_->pic_order_cnt_type == 1 && !sps_->delta_pic_order_always_zero_flag) {
    RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));  // delta_pic_order_cnt[0]
    if (pps_->bottom_field_pic_order_in_frame_present_flag && !field_pic_flag) {
      RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));
    }
  }
  if (pps_->redundant_pic_cnt_present_flag) {
    RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));  // redundant_pic_cnt
  }
  if (slice_type == kB) {
    RETURN_INV_ON_FAIL(slice_reader.ReadBits(&bits_tmp, 1));  // direct_spatial_mv_pred_flag
  }
  if (slice_type == kP || slice_type == kSp || slice_type == kB) {
    uint32_t num_ref_idx_active_override_flag;
    RETURN_INV_ON_FAIL(slice_reader.ReadBits(&num_ref_idx_active_override_flag, 1));
    if (num_ref_idx_active_override_flag != 0) {
      RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));
      if (slice_type == kB) RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));
    }
  }
  // These extension types continue with a different header, so reading stops here.
  // last_slice_qp_delta_ stays empty and no QP is reported for them.
  if (nal_unit_type == H264::kSliceExtension || nal_unit_type == H264::kSliceDepthExtension) {
    RTC_LOG(LS_ERROR) << "Unsupported nal unit type.";
    return kParseUnsupportedStream;
  }
  // ref_pic_list_modification(): each loop reads at least one bit per turn,
  // so it ends at the end of the data at the latest.
  if (slice_type != kI && slice_type != kSi) {
    uint32_t ref_pic_list_modification_flag_l0;
    RETURN_INV_ON_FAIL(slice_reader.ReadBits(&ref_pic_list_modification_flag_l0, 1));
    if (ref_pic_list_modification_flag_l0) {
      uint32_t modification_of_pic_nums_idc;
      int operations = 0;
      do {
        RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb( &modification_of_pic_nums_idc));
        if (modification_of_pic_nums_idc == 0 || modification_of_pic_nums_idc == 1 ||
            modification_of_pic_nums_idc == 2) {
          RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));
        }
        // The end marker counts as an operation, so 32 modifications plus idc 3 pass, and a 34th
        // turn fails the read.
        RETURN_INV_ON_FAIL(++operations <= kMaxListModifications);
      } while (modification_of_pic_nums_idc != 3);
    }
  }
  if (slice_type == kB) {
    uint32_t ref_pic_list_modification_flag_l1;
    RETURN_INV_ON_FAIL(slice_reader.ReadBits(&ref_pic_list_modification_flag_l1, 1));
    if (ref_pic_list_modification_flag_l1) {
      uint32_t modification_of_pic_nums_idc;
      int operations = 0;
      do {
        RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb( &modification_of_pic_nums_idc));
        if (modification_of_pic_nums_idc == 0 || modification_of_pic_nums_idc == 1 ||
            modification_of_pic_nums_idc == 2) {
          RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));
        }
        RETURN_INV_ON_FAIL(++operations <= kMaxListModifications);
      } while (modification_of_pic_nums_idc != 3);
    }
  }
  // The weight tables would have to be read to reach the QP.
  if ((pps_->weighted_pred_flag && (slice_type == kP || slice_type == kSp)) ||
      (pps_->weighted_bipred_idc == 1 && slice_type == kB)) {
    // ParseNalu reset last_slice_qp_delta_ before the call, so GetLastSliceQp gives nullopt for
    // this slice instead of an older slice's QP.
    RTC_LOG(LS_ERROR) << "Streams with pred_weight_table unsupported.";
    return kParseUnsupportedStream;
  }
  // dec_ref_pic_marking().
  if (nal_ref_idc != 0) {
    if (is_idr) {
      // no_output_of_prior_pics_flag, long_term_reference_flag.
      RETURN_INV_ON_FAIL(slice_reader.ReadBits(&bits_tmp, 2));
    } else {
      uint32_t adaptive_ref_pic_marking_mode_flag;
      RETURN_INV_ON_FAIL(slice_reader.ReadBits(&adaptive_ref_pic_marking_mode_flag, 1));
      if (adaptive_ref_pic_marking_mode_flag) {
        uint32_t memory_management_control_operation;
        int operations = 0;
        do {
          RETURN_INV_ON_FAIL(
              slice_reader.ReadExponentialGolomb( &memory_management_control_operation));
          // Operation 3 reads two values: this difference and, below, long_term_frame_idx.
          if (memory_management_control_operation == 1 ||
              memory_management_control_operation == 3) {
            // difference_of_pic_nums_minus1
            RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));
          }
          if (memory_management_control_operation == 2) {
            RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));  // long_term_pic_num
          }
          if (memory_management_control_operation == 3 ||
              memory_management_control_operation == 6) {
            RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));  // long_term_frame_idx
          }
          if (memory_management_control_operation == 4) {
            // max_long_term_frame_idx_plus1
            RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));
          }
          // As with the list loop, the terminating 0 counts, so 65 operations plus the end pass.
          RETURN_INV_ON_FAIL(++operations <= kMaxMarkingOperations);
        } while (memory_management_control_operation != 0);
      }
    }
  }
  if (pps_->entropy_coding_mode_flag && slice_type != kI && slice_type != kSi) {
    RETURN_INV_ON_FAIL(slice_reader.ReadExponentialGolomb(&golomb_tmp));  // cabac_init_idc
  }
  int32_t last_slice_qp_delta;
  RETURN_INV_ON_FAIL(slice_reader.ReadSignedExponentialGolomb(&last_slice_qp_delta));
  // For example, a delta of 60 makes the whole slice invalid, and no QP is kept.
  if (last_slice_qp_delta > kMaxAbsQpDeltaValue || last_slice_qp_delta < -kMaxAbsQpDeltaValue) {
    RTC_LOG(LS_WARNING) << "Parsed QP value out of range.";
    return kParseInvalidStream;
  }
  // Stored only after the whole header up to the delta was read.
  last_slice_qp_delta_ = last_slice_qp_delta;
  return kParseOk;
}

#undef RETURN_INV_ON_FAIL

void H264BitstreamParser::ParseNalu(const uint8_t* nalu, size_t length) {
  // An empty unit has no header byte to read.
  if (length == 0) return;
  const H264::NaluType type = H264::ParseNaluType(nalu[0]);
  switch (type) {
    case H264::kSei: {
      // A unit that is not readable user data stores nullopt, so an earlier SEI that was not yet
      // taken is lost.
      sei_ = H264::ReadUserDataSei(nalu + 1, length - 1);
      if (sei_) {
        new_sei_ = true;
        RTC_LOG(LS_INFO) << "Parse SEI from H264 bitstream " << SeiText(*sei_);
      } else {
        RTC_LOG(LS_WARNING) << "Unable to parse SEI from H264 bitstream.";
      }
      break;
    }
    case H264::kSps:
      // A failed parse empties sps_, so slices are skipped until a readable SPS arrives.
      sps_ = H264SpsReader::Parse(nalu + 1, length - 1);
      if (!sps_) RTC_LOG(LS_WARNING) << "Unable to parse SPS from H264 bitstream.";
      break;
    case H264::kPps:
      pps_ = H264PpsReader::Parse(nalu + 1, length - 1);
      if (!pps_) RTC_LOG(LS_WARNING) << "Unable to parse PPS from H264 bitstream.";
      break;
    default: {
      // Only coded slices carry a slice header. Filler data, end of sequence
      // or stream and prefix units would otherwise be misread as slices and
      // replace the frame's QP (an encoder writing constant bit rate puts
      // filler behind the last slice); 20 and 21 are refused by the reader.
      const bool is_slice = (type >= H264::kSlice && type <= H264::kIdr) ||
                            type == H264::kSliceExtension ||
                            type == H264::kSliceDepthExtension;
      if (!is_slice) break;
      H264ParseResult result = kParseInvalidStream;
      // Without both sets the slice is skipped, and the previous delta stays reportable.
      if (sps_ && pps_) {
        // Reset before reading, so a slice that fails cannot leave the previous slice's QP in
        // place.
        last_slice_qp_delta_.reset();
        result = ParseNonParameterSetNalu(nalu, length);
      }
      if (result != kParseOk) {
        RTC_LOG(LS_INFO) << "Failed to parse bitstream. Error: " << static_cast<int>(result);
      }
      break;
    }
  }
}

void H264BitstreamParser::ParseBitstream(const uint8_t* bitstream, size_t length) {
  // Each index's payload excludes the start code and begins with the NAL header byte.
  for (const H264::NaluIndex& index : H264::FindNaluIndices(bitstream, length)) {
    ParseNalu(bitstream + index.payload_start_offset, index.payload_size);
  }
}

absl::optional<int32_t> H264BitstreamParser::GetLastSliceQp() const {
  // Uses the PPS held now, which may be newer than the one in effect when the slice was read.
  if (!last_slice_qp_delta_ || !pps_) return absl::nullopt;
  const int32_t qp = 26 + pps_->pic_init_qp_minus26 + *last_slice_qp_delta_;
  // For example, pic_init_qp_minus26 20 and delta 10 give 56, which is refused; -3 and 2 give 25.
  if (qp < kMinQpValue || qp > kMaxQpValue) {
    RTC_LOG(LS_ERROR) << "Parsed invalid QP from bitstream.";
    return absl::nullopt;
  }
  return qp;
}

// Returns each stored SEI once. new_sei_ is cleared, so further calls give nullopt until another
// SEI unit is read.
absl::optional<std::string> H264BitstreamParser::TakeLastSei() {
  if (!new_sei_ || !sei_) return absl::nullopt;
  new_sei_ = false;
  return SeiText(*sei_);
}

}  // namespace vrtc
