/*
 * Checks properties of the H.264, H.265, VP8 and VP9 readers on arbitrary bytes, returning false
 * on the first broken property. The H.264 step runs the stream parser and then walks each unit
 * found by FindNaluIndices through the PPS, slice-id and SEI readers. Each SPS also goes through
 * the VUI rewriter, and the step ends by rewriting the whole frame. The H.265 step walks the units
 * the same way but skips a two-byte header, and it range-checks any SPS or PPS that parses. Reader
 * results that are not checked are discarded; those calls only exercise the reader code.
 */
#include "common_video/test/bitstream_fuzz_targets.h"

#include <vector>

#include "api/video/color_space.h"
#include "common_video/h264/h264_bitstream_parser.h"
#include "common_video/h264/h264_common.h"
#include "common_video/h264/pps_parser.h"
#include "common_video/h264/sps_parser.h"
#include "common_video/h264/sps_vui_rewriter.h"
#include "common_video/h264/user_data_sei.h"
#include "common_video/h265/h265_bitstream_parser.h"
#include "common_video/h265/h265_pps_parser.h"
#include "common_video/h265/h265_sps_parser.h"
#include "common_video/vp8/vp8_header_parser.h"
#include "common_video/vp9/vp9_header_parser.h"

namespace test {
namespace {

// An absent QP passes; a present one must lie in 0..51. The H.265 step uses the same range.
bool QpInRange(const absl::optional<int32_t>& qp) { return !qp || (*qp >= 0 && *qp <= 51); }

// Only fields outside the VUI are compared, since the rewrite changes the VUI.
bool SameSps(const vrtc::H264SpsFields& a, const vrtc::H264SpsFields& b) {
  return a.width == b.width && a.height == b.height && a.id == b.id &&
         a.max_num_ref_frames == b.max_num_ref_frames && a.log2_max_frame_num == b.log2_max_frame_num &&
         a.frame_mbs_only_flag == b.frame_mbs_only_flag;
}

// Every SPS-typed unit through the rewriter; what it writes must read back.
bool CheckVuiRewrite(const uint8_t* payload, size_t length, const vrtc::ColorSpace* color_space) {
  rtc::Buffer rewritten;
  absl::optional<vrtc::H264SpsFields> sps;
  const auto result = vrtc::SpsVuiRewriter::RewriteSps(
      payload, length, &sps, color_space, &rewritten, vrtc::SpsVuiRewriter::Direction::kOutgoing);
  // Any result other than a rewrite must leave the output buffer empty.
  if (result != vrtc::SpsVuiRewriter::kVuiRewritten) return rewritten.size() == 0;
  if (!sps) return false;
  const absl::optional<vrtc::H264SpsFields> reread =
      vrtc::H264SpsReader::Parse(rewritten.data(), rewritten.size());
  // A rewritten SPS must parse again, keep the compared fields and carry a VUI.
  if (!reread || !SameSps(*sps, *reread) || !reread->vui_params_present) return false;
  // The rewritten VUI already says what the rewriter wants.
  rtc::Buffer again;
  absl::optional<vrtc::H264SpsFields> sps_again;
  // Fed back in as incoming with the same colour space, the rewritten SPS must come out as kVuiOk.
  return vrtc::SpsVuiRewriter::RewriteSps(rewritten.data(), rewritten.size(), &sps_again,
                                          color_space, &again,
                                          vrtc::SpsVuiRewriter::Direction::kIncoming) ==
         vrtc::SpsVuiRewriter::kVuiOk;
}

}  // namespace

bool FuzzH264Readers(const uint8_t* data, size_t size) {
  vrtc::H264BitstreamParser parser;
  parser.ParseBitstream(data, size);
  // Both the last slice QP and any taken SEI are checked before the per-unit walk.
  if (!QpInRange(parser.GetLastSliceQp())) return false;
  if (absl::optional<std::string> sei = parser.TakeLastSei()) {
    if (sei->size() > vrtc::H264UserDataSei::kMaxPayloadSize) return false;
  }
  // A full-range BT.709 colour space gives the rewriter a second case to handle, next to the pass
  // with nullptr.
  vrtc::ColorSpace bt709;
  bt709.primaries = vrtc::ColorSpace::PrimaryID::kBT709;
  bt709.transfer = vrtc::ColorSpace::TransferID::kBT709;
  bt709.matrix = vrtc::ColorSpace::MatrixID::kBT709;
  bt709.range = vrtc::ColorSpace::RangeID::kFull;
  std::vector<size_t> offsets, lengths;
  for (const vrtc::H264::NaluIndex& nalu : vrtc::H264::FindNaluIndices(data, size)) {
    // Units with no payload are skipped, so payload_size - 1 cannot wrap.
    if (nalu.payload_size == 0) continue;
    // Readers get the payload past the one-byte NAL header. The offsets and lengths recorded for
    // the frame rewrite still include that header.
    const uint8_t* payload = data + nalu.payload_start_offset + 1;
    const size_t length = nalu.payload_size - 1;
    offsets.push_back(nalu.payload_start_offset);
    lengths.push_back(nalu.payload_size);
    uint32_t pps_id, sps_id;
    vrtc::H264PpsReader::ReadPpsIds(payload, length, &pps_id, &sps_id);
    vrtc::H264PpsReader::ReadSlicePpsId(payload, length);
    vrtc::H264PpsReader::Parse(payload, length);
    vrtc::H264::ReadUserDataSei(payload, length);
    // Only units whose header byte gives an SPS type go through the rewriter, twice: once without
    // a colour space and once with BT.709.
    if (vrtc::H264::ParseNaluType(data[nalu.payload_start_offset]) == vrtc::H264::kSps &&
        (!CheckVuiRewrite(payload, length, nullptr) || !CheckVuiRewrite(payload, length, &bt709))) {
      return false;
    }
  }
  // The whole frame through the outgoing rewrite: every unit stays in place.
  rtc::Buffer output;
  // Sized to the unit count, so the rewriter has one output entry for each recorded unit.
  std::vector<size_t> out_offsets(offsets.size()), out_lengths(offsets.size());
  vrtc::SpsVuiRewriter::RewriteOutgoingBitstream(data, size, offsets.size(), offsets.data(),
                                                 lengths.data(), &bt709, &output,
                                                 out_offsets.data(), out_lengths.data());
  // Every rewritten unit must lie wholly inside the output buffer.
  for (size_t i = 0; i < offsets.size(); ++i) {
    if (out_offsets[i] + out_lengths[i] > output.size()) return false;
  }
  return true;
}

bool FuzzH265Readers(const uint8_t* data, size_t size) {
  vrtc::H265BitstreamParser parser;
  parser.ParseBitstream(data, size);
  if (!QpInRange(parser.GetLastSliceQp())) return false;
  for (const vrtc::H264::NaluIndex& nalu : vrtc::H264::FindNaluIndices(data, size)) {
    // H.265 NAL headers are two bytes, so shorter units are skipped and the readers start two
    // bytes in.
    if (nalu.payload_size < 2) continue;
    const uint8_t* payload = data + nalu.payload_start_offset + 2;
    const size_t length = nalu.payload_size - 2;
    uint32_t pps_id, sps_id;
    vrtc::H265PpsReader::ReadPpsIds(payload, length, &pps_id, &sps_id);
    // The NAL unit type is bits 1..6 of the first header byte. For example, 0x26 gives (0x26 >> 1)
    // & 0x3F = 19.
    vrtc::H265PpsReader::ReadSlicePpsId(payload, length, (data[nalu.payload_start_offset] >> 1) & 0x3F);
    vrtc::H265VpsReader::ReadVpsId(payload, length);
    if (absl::optional<vrtc::H265PpsFields> pps = vrtc::H265PpsReader::Parse(payload, length)) {
      // init_qp_minus26 must stay within -26..25, which keeps the initial QP in 0..51.
      if (pps->init_qp_minus26 < -26 || pps->init_qp_minus26 > 25) return false;
    }
    if (absl::optional<vrtc::H265SpsFields> sps = vrtc::H265SpsReader::Parse(payload, length)) {
      // A parsed SPS must have a CTB log2 size of 4..6 (16 to 64 samples) and a cropped width no
      // larger than the coded width. It must also hold one reference picture set per signalled
      // count.
      if (sps->CtbLog2SizeY() < 4 || sps->CtbLog2SizeY() > 6 ||
          sps->width > sps->pic_width_in_luma_samples ||
          sps->short_term_ref_pic_set.size() != sps->num_short_term_ref_pic_sets) {
        return false;
      }
    }
  }
  return true;
}

bool FuzzVpxQpReaders(const uint8_t* data, size_t size) {
  int qp = -1;
  // QP is checked only when a reader succeeds: 0..127 for VP8 and 0..255 for VP9. qp is reset
  // between the two readers so the VP8 value cannot carry over.
  if (vrtc::vp8::GetQp(data, size, &qp) && (qp < 0 || qp > 127)) return false;
  qp = -1;
  if (vrtc::vp9::GetQp(data, size, &qp) && (qp < 0 || qp > 255)) return false;
  return true;
}

}  // namespace test
