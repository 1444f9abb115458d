/*
 * Rewrites an H.264 SPS so its VUI carries a bitstream restriction with max_num_reorder_frames 0
 * and max_dec_frame_buffering equal to max_num_ref_frames, and optionally a video signal type
 * taken from a ColorSpace. RewriteSps hands off to RewriteSpsInternal. That function unescapes the
 * SPS, parses it up to the VUI flag with H264SpsReader, copies the leading bytes into a work
 * buffer, forces the VUI flag to 1, and then either builds a VUI or copies the existing one with
 * changes. It then copies the trailing bits through the stop bit, pads to a byte, and escapes the
 * result into the destination. Every result is counted in a histogram by direction.
 * RewriteOutgoingBitstream applies this to each SPS unit in an encoded buffer, copies all other
 * bytes through, and records the new unit offsets and lengths.
 */
#include "common_video/h264/sps_vui_rewriter.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "common_video/h264/h264_common.h"
#include "rtc_base/bit_buffer.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {

// Room for the VUI fields a rewrite can add to an SPS.
constexpr size_t kMaxVuiSpsIncrease = 64;
// Written into the 3-bit video_format field whenever a colour space sets the signal type.
constexpr uint32_t kVideoFormatUnspecified = 5;
// Compared against the ColorSpace primaries, transfer and matrix codes. When all three equal this
// value, no colour description is written.
constexpr uint32_t kCodeUnspecified = 2;
constexpr uint32_t kCodeDefault = 3;  // what an absent colour description means here

// These are histogram buckets, with received results at 1 to 3 and sent results at 5 to 7.
// kSpsRewrittenMax is the bucket bound passed to the histogram lookup.
enum H264SpsValidEvent {
  kReceivedSpsVuiOk = 1,
  kReceivedSpsRewritten = 2,
  kReceivedSpsParseFailure = 3,
  kSentSpsVuiOk = 5,
  kSentSpsRewritten = 6,
  kSentSpsParseFailure = 7,
  kSpsRewrittenMax = 8,
};

// Logs the failing expression with its line and returns false from the enclosing function, so the
// macro only fits functions that return bool.
#define RETURN_FALSE_ON_FAIL(x)                                                       \
  do {                                                                                \
    if (!(x)) {                                                                       \
      RTC_LOG_F(LS_ERROR) << " (line:" << __LINE__ << ") FAILED: " #x;                \
      return false;                                                                   \
    }                                                                                 \
  } while (0)

// These copy macros read one field into `tmp` and write it to `dest` only when `dest` is non-null.
// `tmp` must have the type that the read call fills.
#define COPY_UINT8(src, dest, tmp)                 \
  do {                                             \
    RETURN_FALSE_ON_FAIL((src)->ReadUInt8(&tmp));  \
    if (dest) RETURN_FALSE_ON_FAIL((dest)->WriteUInt8(tmp)); \
  } while (0)

#define COPY_EXP_GOLOMB(src, dest, tmp)                          \
  do {                                                           \
    RETURN_FALSE_ON_FAIL((src)->ReadExponentialGolomb(&tmp));    \
    if (dest) RETURN_FALSE_ON_FAIL((dest)->WriteExponentialGolomb(tmp)); \
  } while (0)

#define COPY_BITS(src, dest, tmp, bits)                  \
  do {                                                   \
    RETURN_FALSE_ON_FAIL((src)->ReadBits(&tmp, bits));   \
    if (dest) RETURN_FALSE_ON_FAIL((dest)->WriteBits(tmp, bits)); \
  } while (0)

// A ColorSpace counts as unspecified only when all three codes are unspecified and the range is
// not full. Full range alone is enough to make it specified.
bool IsUnspecified(const ColorSpace& color_space) {
  return color_space.range != ColorSpace::RangeID::kFull &&
         static_cast<uint32_t>(color_space.primaries) == kCodeUnspecified &&
         static_cast<uint32_t>(color_space.transfer) == kCodeUnspecified &&
         static_cast<uint32_t>(color_space.matrix) == kCodeUnspecified;
}

// For example, max_num_ref_frames 1 is written as the Exp-Golomb code 010. Together with the fixed
// values before it, this makes the restriction say that no frame is reordered.
bool AddBitstreamRestriction(rtc::BitBufferWriter* destination, uint32_t max_num_ref_frames) {
  // motion_vectors_over_pic_boundaries_flag, then the standard's defaults for
  // max_bytes_per_pic_denom, max_bits_per_mb_denom and the mv lengths.
  RETURN_FALSE_ON_FAIL(destination->WriteBits(1, 1));
  RETURN_FALSE_ON_FAIL(destination->WriteExponentialGolomb(2));
  RETURN_FALSE_ON_FAIL(destination->WriteExponentialGolomb(1));
  RETURN_FALSE_ON_FAIL(destination->WriteExponentialGolomb(16));
  RETURN_FALSE_ON_FAIL(destination->WriteExponentialGolomb(16));
  // max_num_reorder_frames, max_dec_frame_buffering.
  RETURN_FALSE_ON_FAIL(destination->WriteExponentialGolomb(0));
  RETURN_FALSE_ON_FAIL(destination->WriteExponentialGolomb(max_num_ref_frames));
  return true;
}

// Always sets colour_description_present_flag. Its only caller reaches it after IsUnspecified
// returned false.
bool AddVideoSignalTypeInfo(rtc::BitBufferWriter* destination, const ColorSpace& color_space) {
  RETURN_FALSE_ON_FAIL(destination->WriteBits(kVideoFormatUnspecified, 3));
  RETURN_FALSE_ON_FAIL(
      destination->WriteBits(color_space.range == ColorSpace::RangeID::kFull ? 1 : 0, 1));
  RETURN_FALSE_ON_FAIL(destination->WriteBits(1, 1));  // colour_description_present_flag
  RETURN_FALSE_ON_FAIL(destination->WriteUInt8(static_cast<uint8_t>(color_space.primaries)));
  RETURN_FALSE_ON_FAIL(destination->WriteUInt8(static_cast<uint8_t>(color_space.transfer)));
  RETURN_FALSE_ON_FAIL(destination->WriteUInt8(static_cast<uint8_t>(color_space.matrix)));
  return true;
}

// Reads the existing signal type, or defaults when it is absent, and decides what to write. With
// no colour space the read values are written back unchanged, so `rewritten` stays false. An
// unspecified colour space clears the present flag and drops any existing description. Otherwise,
// the colour space replaces the format, range and codes.
bool CopyOrRewriteVideoSignalTypeInfo(rtc::BitBuffer* source, rtc::BitBufferWriter* destination,
                                      const ColorSpace* color_space, bool* rewritten) {
  uint32_t video_signal_type_present_flag;
  uint32_t video_format = kVideoFormatUnspecified;
  uint32_t video_full_range_flag = 0;
  uint32_t colour_description_present_flag = 0;
  // Because these defaults fill an absent description, the comparison at the end treats an absent
  // description as having this code.
  uint8_t colour_primaries = kCodeDefault;
  uint8_t transfer_characteristics = kCodeDefault;
  uint8_t matrix_coefficients = kCodeDefault;
  RETURN_FALSE_ON_FAIL(source->ReadBits(&video_signal_type_present_flag, 1));
  if (video_signal_type_present_flag) {
    RETURN_FALSE_ON_FAIL(source->ReadBits(&video_format, 3));
    RETURN_FALSE_ON_FAIL(source->ReadBits(&video_full_range_flag, 1));
    RETURN_FALSE_ON_FAIL(source->ReadBits(&colour_description_present_flag, 1));
    if (colour_description_present_flag) {
      RETURN_FALSE_ON_FAIL(source->ReadUInt8(&colour_primaries));
      RETURN_FALSE_ON_FAIL(source->ReadUInt8(&transfer_characteristics));
      RETURN_FALSE_ON_FAIL(source->ReadUInt8(&matrix_coefficients));
    }
  }
  uint32_t new_present = video_signal_type_present_flag;
  uint32_t new_format = video_format;
  uint32_t new_full_range = video_full_range_flag;
  uint32_t new_description_present = colour_description_present_flag;
  uint8_t new_primaries = colour_primaries;
  uint8_t new_transfer = transfer_characteristics;
  uint8_t new_matrix = matrix_coefficients;
  if (color_space) {
    if (IsUnspecified(*color_space)) {
      new_present = 0;
    } else {
      new_present = 1;
      new_format = kVideoFormatUnspecified;
      new_full_range = color_space->range == ColorSpace::RangeID::kFull ? 1 : 0;
      new_primaries = static_cast<uint8_t>(color_space->primaries);
      new_transfer = static_cast<uint8_t>(color_space->transfer);
      new_matrix = static_cast<uint8_t>(color_space->matrix);
      // The description is left out only when all three new codes are unspecified. Full range
      // alone still sets the present flag, with no description.
      new_description_present = (new_primaries == kCodeUnspecified &&
                                 new_transfer == kCodeUnspecified &&
                                 new_matrix == kCodeUnspecified)
                                    ? 0
                                    : 1;
    }
  }
  // Written in VUI field order. `rewritten` then compares every new value against what was read,
  // so any difference at all, even in the flags alone, counts.
  RETURN_FALSE_ON_FAIL(destination->WriteBits(new_present, 1));
  if (new_present) {
    RETURN_FALSE_ON_FAIL(destination->WriteBits(new_format, 3));
    RETURN_FALSE_ON_FAIL(destination->WriteBits(new_full_range, 1));
    RETURN_FALSE_ON_FAIL(destination->WriteBits(new_description_present, 1));
    if (new_description_present) {
      RETURN_FALSE_ON_FAIL(destination->WriteUInt8(new_primaries));
      RETURN_FALSE_ON_FAIL(destination->WriteUInt8(new_transfer));
      RETURN_FALSE_ON_FAIL(destination->WriteUInt8(new_matrix));
    }
  }
  *rewritten = new_present != video_signal_type_present_flag || new_format != video_format ||
               new_full_range != video_full_range_flag ||
               new_description_present != colour_description_present_flag ||
               new_primaries != colour_primaries || new_transfer != transfer_characteristics ||
               new_matrix != matrix_coefficients;
  return true;
}

// Copies hrd_parameters field by field and changes nothing. It is called once for the NAL HRD and
// once for the VCL HRD when their flags are set.
bool CopyHrdParameters(rtc::BitBuffer* source, rtc::BitBufferWriter* destination) {
  uint32_t golomb_tmp;
  uint32_t bits_tmp;
  uint32_t cpb_cnt_minus1;
  // cpb_cnt_minus1 is copied by hand because the loop below needs its value.
  RETURN_FALSE_ON_FAIL(source->ReadExponentialGolomb(&cpb_cnt_minus1));
  RETURN_FALSE_ON_FAIL(destination->WriteExponentialGolomb(cpb_cnt_minus1));
  COPY_BITS(source, destination, bits_tmp, 8);  // bit_rate_scale, cpb_size_scale
  // Each turn reads at least three bits, so the loop ends with the data.
  for (uint64_t i = 0; i <= cpb_cnt_minus1; ++i) {
    // A cpb_cnt_minus1 from the stream that is larger than the data makes a read fail, which
    // returns false instead of looping on.
    COPY_EXP_GOLOMB(source, destination, golomb_tmp);  // bit_rate_value_minus1
    COPY_EXP_GOLOMB(source, destination, golomb_tmp);  // cpb_size_value_minus1
    COPY_BITS(source, destination, bits_tmp, 1);       // cbr_flag
  }
  // The four delay and offset lengths.
  COPY_BITS(source, destination, bits_tmp, 5 * 4);
  return true;
}

// Copies the VUI of an SPS that has one, rewriting what needs it. Sets
// `rewritten` when the copy differs from the source.
bool CopyAndRewriteVui(const H264SpsFields& sps, rtc::BitBuffer* source,
                       rtc::BitBufferWriter* destination, const ColorSpace* color_space,
                       bool* rewritten) {
  // Every field is copied in VUI order up to the bitstream restriction. Only the video signal type
  // and the restriction can differ from the source.
  uint32_t golomb_tmp;
  uint32_t bits_tmp;
  *rewritten = false;
  uint32_t aspect_ratio_info_present_flag;
  COPY_BITS(source, destination, aspect_ratio_info_present_flag, 1);
  if (aspect_ratio_info_present_flag) {
    uint8_t aspect_ratio_idc;
    COPY_UINT8(source, destination, aspect_ratio_idc);
    // An aspect_ratio_idc of 255 is followed by sar_width and sar_height, which are 16 bits each.
    if (aspect_ratio_idc == 255) COPY_BITS(source, destination, bits_tmp, 32);  // sar
  }
  uint32_t overscan_info_present_flag;
  COPY_BITS(source, destination, overscan_info_present_flag, 1);
  if (overscan_info_present_flag) COPY_BITS(source, destination, bits_tmp, 1);
  bool video_signal_type_rewritten = false;
  RETURN_FALSE_ON_FAIL(CopyOrRewriteVideoSignalTypeInfo(source, destination, color_space,
                                                        &video_signal_type_rewritten));
  uint32_t chroma_loc_info_present_flag;
  COPY_BITS(source, destination, chroma_loc_info_present_flag, 1);
  if (chroma_loc_info_present_flag) {
    COPY_EXP_GOLOMB(source, destination, golomb_tmp);
    COPY_EXP_GOLOMB(source, destination, golomb_tmp);
  }
  uint32_t timing_info_present_flag;
  COPY_BITS(source, destination, timing_info_present_flag, 1);
  if (timing_info_present_flag) {
    COPY_BITS(source, destination, bits_tmp, 32);  // num_units_in_tick
    COPY_BITS(source, destination, bits_tmp, 32);  // time_scale
    COPY_BITS(source, destination, bits_tmp, 1);   // fixed_frame_rate_flag
  }
  uint32_t nal_hrd_parameters_present_flag;
  COPY_BITS(source, destination, nal_hrd_parameters_present_flag, 1);
  if (nal_hrd_parameters_present_flag) {
    RETURN_FALSE_ON_FAIL(CopyHrdParameters(source, destination));
  }
  uint32_t vcl_hrd_parameters_present_flag;
  COPY_BITS(source, destination, vcl_hrd_parameters_present_flag, 1);
  if (vcl_hrd_parameters_present_flag) {
    RETURN_FALSE_ON_FAIL(CopyHrdParameters(source, destination));
  }
  // low_delay_hrd_flag exists only when at least one HRD block was present.
  if (nal_hrd_parameters_present_flag || vcl_hrd_parameters_present_flag) {
    COPY_BITS(source, destination, bits_tmp, 1);  // low_delay_hrd_flag
  }
  COPY_BITS(source, destination, bits_tmp, 1);  // pic_struct_present_flag

  uint32_t bitstream_restriction_flag;
  // The source flag is read but 1 is always written, so the output always carries a restriction.
  RETURN_FALSE_ON_FAIL(source->ReadBits(&bitstream_restriction_flag, 1));
  RETURN_FALSE_ON_FAIL(destination->WriteBits(1, 1));
  // The source has no restriction fields, so nothing more is read from it. The added restriction
  // always counts as a rewrite.
  if (!bitstream_restriction_flag) {
    RETURN_FALSE_ON_FAIL(AddBitstreamRestriction(destination, sps.max_num_ref_frames));
    *rewritten = true;
    return true;
  }
  // motion_vectors_over_pic_boundaries_flag, max_bytes_per_pic_denom,
  // max_bits_per_mb_denom, log2_max_mv_length_horizontal and _vertical.
  COPY_BITS(source, destination, bits_tmp, 1);
  // Copies the four Exp-Golomb fields that the comment above lists after the one-bit flag.
  for (int i = 0; i < 4; ++i) COPY_EXP_GOLOMB(source, destination, golomb_tmp);
  uint32_t max_num_reorder_frames;
  uint32_t max_dec_frame_buffering;
  // The existing reorder and buffering values are consumed and replaced by 0 and
  // max_num_ref_frames.
  RETURN_FALSE_ON_FAIL(source->ReadExponentialGolomb(&max_num_reorder_frames));
  RETURN_FALSE_ON_FAIL(source->ReadExponentialGolomb(&max_dec_frame_buffering));
  RETURN_FALSE_ON_FAIL(destination->WriteExponentialGolomb(0));
  RETURN_FALSE_ON_FAIL(destination->WriteExponentialGolomb(sps.max_num_ref_frames));
  *rewritten = max_num_reorder_frames != 0 || max_dec_frame_buffering > sps.max_num_ref_frames ||
               video_signal_type_rewritten;
  // `rewritten` is true when the source reorders frames, buffers more than max_num_ref_frames, or
  // had its signal type changed.
  return true;
}

// Copies the rest of the SPS behind the reader's position up to and
// including its stop bit, then fills the writer's last byte with zero bits.
// Zero bits behind the stop bit are not copied: the rewrite moves the stop
// bit within its byte, and copying them could end the unit in a zero byte.
// Without a stop bit (a malformed SPS) everything is copied.
bool CopyRemainingBits(rtc::BitBuffer* source, rtc::BitBufferWriter* destination,
                       size_t stop_bit_end) {
  // `tmp` takes at most 32 bits per read, so the copy loop moves the remaining bits in chunks of
  // at most 32.
  uint32_t bits_tmp;
  size_t byte_offset, bit_offset;
  source->GetCurrentOffset(&byte_offset, &bit_offset);
  const size_t position = byte_offset * 8 + bit_offset;
  uint64_t to_copy = source->RemainingBitCount();
  // Copying stops at the stop bit only when that bit lies ahead of the reader. For example, a
  // position of 37 and a stop_bit_end of 45 copy 8 bits. A stop_bit_end of 0 copies everything.
  if (stop_bit_end > position) to_copy = stop_bit_end - position;
  while (to_copy > 0) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(32, to_copy));
    COPY_BITS(source, destination, bits_tmp, count);
    to_copy -= count;
  }
  destination->GetCurrentOffset(&byte_offset, &bit_offset);
  // Pads to a whole byte so the caller can take the writer's byte offset as the output size.
  if (bit_offset != 0) RETURN_FALSE_ON_FAIL(destination->WriteBits(0, 8 - bit_offset));
  return true;
}

// The bit position just behind the last 1 bit of `rbsp` (its stop bit), or
// 0 when every bit is 0.
size_t StopBitEnd(const std::vector<uint8_t>& rbsp) {
  // Scans from the last byte backwards, past trailing zero bytes.
  for (size_t i = rbsp.size(); i > 0; --i) {
    const uint8_t byte = rbsp[i - 1];
    if (byte == 0) continue;
    // For example, with 10 bytes and a last byte of 0x80, __builtin_ctz gives 7, so 80 - 7 = 73,
    // which is just behind bit 72, the top bit of byte 9. The byte is non-zero, so ctz is defined.
    return i * 8 - static_cast<size_t>(__builtin_ctz(byte));
  }
  return 0;
}

// Maps each result and direction to one bucket. When no histogram is available, nothing is
// recorded.
void RecordResult(SpsVuiRewriter::SpsVuiRewriteResult result,
                  SpsVuiRewriter::Direction direction) {
  MetricsHistogram* histogram =
      GetEnumerationHistogram("VRTC.Video.H264.SpsValid", kSpsRewrittenMax);
  if (!histogram) return;
  const bool incoming = direction == SpsVuiRewriter::Direction::kIncoming;
  switch (result) {
    case SpsVuiRewriter::kVuiOk:
      histogram->Add(incoming ? kReceivedSpsVuiOk : kSentSpsVuiOk);
      break;
    case SpsVuiRewriter::kVuiRewritten:
      histogram->Add(incoming ? kReceivedSpsRewritten : kSentSpsRewritten);
      break;
    case SpsVuiRewriter::kRewriteFailure:
      histogram->Add(incoming ? kReceivedSpsParseFailure : kSentSpsParseFailure);
      break;
  }
}

// `sps_out` is set as soon as the fields up to the VUI parse, so callers get the picture size even
// when the later copy fails.
SpsVuiRewriter::SpsVuiRewriteResult RewriteSpsInternal(const uint8_t* data, size_t length,
                                                       absl::optional<H264SpsFields>* sps_out,
                                                       const ColorSpace* color_space,
                                                       rtc::Buffer* destination) {
  const std::vector<uint8_t> rbsp = H264::UnescapeRbsp(data, length);
  rtc::BitBuffer source(rbsp.data(), rbsp.size());
  absl::optional<H264SpsFields> sps = H264SpsReader::ParseUpToVui(&source);
  if (!sps) return SpsVuiRewriter::kRewriteFailure;
  *sps_out = sps;

  // The reader sits just behind vui_parameters_present_flag: copy the bytes
  // up to the one holding it and overwrite the flag with 1.
  size_t byte_offset, bit_offset;
  source.GetCurrentOffset(&byte_offset, &bit_offset);
  // The reader has already moved past the flag, so the flag is the bit one before the reader's
  // position.
  const size_t flag_position = byte_offset * 8 + bit_offset - 1;
  // The buffer holds the SPS plus the largest growth a VUI rewrite can add. Zero-filling means any
  // bits the writer skips are 0.
  std::vector<uint8_t> work(rbsp.size() + kMaxVuiSpsIncrease, 0);
  // Copies the bytes up to and including the one that holds the flag. The writer overwrites the
  // bits from the flag onward.
  memcpy(work.data(), rbsp.data(), flag_position / 8 + 1);
  rtc::BitBufferWriter writer(work.data(), work.size());
  writer.Seek(flag_position / 8, flag_position % 8);
  bool ok = writer.WriteBits(1, 1);
  // A synthesized VUI never clears this, so an SPS without a VUI always counts as rewritten.
  bool rewritten = true;
  if (ok && !sps->vui_params_present) {
    // Signal type fields are added only for a specified colour space, which matches what
    // CopyOrRewriteVideoSignalTypeInfo would write into an existing VUI.
    const bool signal_type = color_space && !IsUnspecified(*color_space);
    // aspect_ratio_info_present_flag, overscan_info_present_flag,
    // video_signal_type_present_flag.
    ok = writer.WriteBits(0, 2) && writer.WriteBits(signal_type ? 1 : 0, 1);
    if (ok && signal_type) {
      ok = AddVideoSignalTypeInfo(&writer, *color_space);
      if (!ok) {
        RTC_LOG(LS_ERROR) << "CopyAndRewriteVui: (line:" << __LINE__
                          << ") FAILED: AddVideoSignalTypeInfo(destination, *color_space)";
      }
    }
    // chroma_loc_info, timing_info, nal_hrd, vcl_hrd and pic_struct flags,
    // then bitstream_restriction_flag and the restriction.
    ok = ok && writer.WriteBits(0, 5) && writer.WriteBits(1, 1) &&
         AddBitstreamRestriction(&writer, sps->max_num_ref_frames);
  } else if (ok) {
    ok = CopyAndRewriteVui(*sps, &source, &writer, color_space, &rewritten);
  }
  // Returns before any copying or escaping, so on kVuiOk `destination` is left untouched.
  if (ok && !rewritten) return SpsVuiRewriter::kVuiOk;
  // The stop bit is measured on the unescaped source, so its position matches the reader's bit
  // positions.
  ok = ok && CopyRemainingBits(&source, &writer, StopBitEnd(rbsp));
  if (!ok) {
    RTC_LOG(LS_ERROR) << "Failed to parse/copy SPS VUI.";
    return SpsVuiRewriter::kRewriteFailure;
  }
  writer.GetCurrentOffset(&byte_offset, &bit_offset);
  // CopyRemainingBits padded the last byte, so the byte offset alone is the unescaped size.
  const size_t size = byte_offset;
  RTC_CHECK(destination != nullptr) << "destination != nullptr";
  // The result is escaped again, because the work buffer is raw RBSP and the output must carry
  // emulation-prevention bytes like its input.
  H264::EscapeRbsp(work.data(), size, destination);
  return SpsVuiRewriter::kVuiRewritten;
}

}  // namespace

// Records every result, including failures, under the given direction before returning it.
SpsVuiRewriter::SpsVuiRewriteResult SpsVuiRewriter::RewriteSps(
    const uint8_t* data, size_t length, absl::optional<H264SpsFields>* sps,
    const ColorSpace* color_space, rtc::Buffer* destination, Direction direction) {
  const SpsVuiRewriteResult result =
      RewriteSpsInternal(data, length, sps, color_space, destination);
  RecordResult(result, direction);
  return result;
}

void SpsVuiRewriter::RewriteOutgoingBitstream(const uint8_t* buffer, size_t buffer_size,
                                              size_t num_nalus, const size_t* nalu_offsets,
                                              const size_t* nalu_lengths,
                                              const ColorSpace* color_space,
                                              rtc::Buffer* output_buffer,
                                              size_t* output_nalu_offsets,
                                              size_t* output_nalu_lengths) {
  // Reserves room for every unit to grow by the largest VUI increase, whether or not it is an SPS.
  output_buffer->EnsureCapacity(buffer_size + num_nalus * kMaxVuiSpsIncrease);
  // Tracks the end of the previous unit so the bytes between units are copied before each unit.
  size_t previous_end = 0;
  for (size_t i = 0; i < num_nalus; ++i) {
    const uint8_t* nalu = buffer + nalu_offsets[i];
    const size_t nalu_length = nalu_lengths[i];
    // The start code (and anything else) between the previous unit and this.
    output_buffer->AppendData(buffer + previous_end, nalu_offsets[i] - previous_end);
    previous_end = nalu_offsets[i] + nalu_length;
    // A zero-length unit has no header byte to read, so it is copied as it is.
    if (nalu_length > 0 && H264::ParseNaluType(nalu[0]) == H264::kSps) {
      rtc::Buffer candidate;
      // The header byte goes first, because RewriteSps takes only the bytes after it.
      candidate.AppendData(nalu[0]);
      absl::optional<H264SpsFields> sps;
      // Only kVuiRewritten replaces the unit. kVuiOk and failures fall through and copy the
      // original unit.
      if (RewriteSps(nalu + 1, nalu_length - 1, &sps, color_space, &candidate,
                     Direction::kOutgoing) == kVuiRewritten) {
        output_nalu_offsets[i] = output_buffer->size();
        output_nalu_lengths[i] = candidate.size();
        output_buffer->AppendData(candidate.data(), candidate.size());
        continue;
      }
    }
    // Unchanged units keep their length but may move, because earlier SPS units may have grown.
    output_nalu_offsets[i] = output_buffer->size();
    output_nalu_lengths[i] = nalu_length;
    output_buffer->AppendData(nalu, nalu_length);
  }
}

}  // namespace vrtc
