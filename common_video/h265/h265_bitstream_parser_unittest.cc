/*
 * Checks H.265 parsing end to end. Helpers write parameter sets and slice segment headers bit by
 * bit with RbspWriter, escape them, add a two-byte NAL unit header and join them into one stream
 * for H265BitstreamParser. The parser's last slice QP is compared with 26 + init_qp_minus26 +
 * slice_qp_delta. Other tests call H265SpsReader::Parse, H265::ReadShortTermRefPicSet and the id
 * helpers directly on RBSP that has no NAL header. The helpers write fields in the order the
 * readers read them, so a field added on one side shifts every later field unless the other side
 * changes too.
 */
#include "common_video/h265/h265_bitstream_parser.h"

#include <vector>

#include "common_video/h264/h264_common.h"
#include "common_video/h265/h265_parameter_set_ids.h"
#include "common_video/h265/h265_pps_parser.h"
#include "common_video/h265/h265_sps_parser.h"
#include "common_video/test/rbsp_writer.h"
#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using test::RbspWriter;

// Inputs to H265SpsRbsp. The defaults describe an uncropped 1280x720 4:2:0 picture with 64x64 CTBs
// and one short-term set, which the slice helpers below assume.
struct H265SpsOptions {
  uint32_t chroma_format_idc = 1;
  uint32_t width = 1280;
  uint32_t height = 720;
  // 4 gives an 8-bit slice_pic_order_cnt_lsb, which must match PSliceRbsp's default poc_lsb_bits.
  uint32_t log2_max_poc_lsb_minus4 = 4;
  uint32_t log2_min_cb_minus3 = 0;
  uint32_t log2_diff_max_min_cb = 3;  // 64x64 CTBs
  uint32_t sao = 0;
  uint32_t num_short_term_sets = 1;
  // Counted in chroma rows: with 4:2:0 each one crops two luma rows, so 4 crops 8.
  uint32_t conf_win_bottom = 0;
};

// Writes only one sub-layer, so profile_tier_level is the 96 general bits with no per-sub-layer
// flags or alignment bits.
std::vector<uint8_t> H265SpsRbsp(const H265SpsOptions& o) {
  RbspWriter w;
  w.Bits(0, 4).Bits(0, 3).Bits(1, 1);  // vps id, one sub-layer, nesting
  w.Bits(0, 48).Bits(0, 48);           // profile, tier, level
  // sps_seq_parameter_set_id 0, then chroma_format_idc.
  w.Ue(0).Ue(o.chroma_format_idc);
  // separate_colour_plane_flag exists only for 4:4:4.
  if (o.chroma_format_idc == 3) w.Bits(0, 1);
  w.Ue(o.width).Ue(o.height);
  w.Bits(o.conf_win_bottom ? 1 : 0, 1);
  // Left, right and top offsets are 0; only the bottom offset is set.
  if (o.conf_win_bottom) w.Ue(0).Ue(0).Ue(0).Ue(o.conf_win_bottom);
  // Luma and chroma bit depths minus 8, both 0, then the POC lsb length.
  w.Ue(0).Ue(0).Ue(o.log2_max_poc_lsb_minus4);
  w.Bits(1, 1).Ue(3).Ue(0).Ue(0);  // ordering info for the one sub-layer
  // The four zeros are the transform block sizes and the two hierarchy depths that the reader
  // skips.
  w.Ue(o.log2_min_cb_minus3).Ue(o.log2_diff_max_min_cb).Ue(0).Ue(0).Ue(0).Ue(0);
  w.Bits(0, 1).Bits(0, 1).Bits(o.sao, 1).Bits(0, 1);  // scaling, amp, sao, pcm
  w.Ue(o.num_short_term_sets);
  for (uint32_t i = 0; i < o.num_short_term_sets; ++i) {
    // inter_ref_pic_set_prediction_flag is coded only for sets after the first.
    if (i > 0) w.Bits(0, 1);        // not predicted
    // The Ue(i) is delta_poc_s0_minus1, so each set differs from the others.
    w.Ue(1).Ue(0).Ue(i).Bits(1, 1);  // one picture before, used
  }
  w.Bits(0, 1).Bits(0, 1);  // no long-term pictures, no temporal mvp
  return w.Finish();
}

// Every PPS field not taken as an argument is 0. The eight single bits after weighted_pred are
// bipred, transquant bypass, tiles, entropy sync, loop filter across slices, deblocking control,
// scaling list and lists modification.
std::vector<uint8_t> H265PpsRbsp(int32_t init_qp_minus26, uint32_t weighted_pred = 0,
                             uint32_t dependent_slices = 0) {
  return RbspWriter()
      .Ue(0).Ue(0).Bits(dependent_slices, 1).Bits(0, 1).Bits(0, 3).Bits(0, 1).Bits(0, 1)
      .Ue(0).Ue(0).Se(init_qp_minus26).Bits(0, 2).Bits(0, 1).Se(0).Se(0).Bits(0, 1)
      .Bits(weighted_pred, 1).Bits(0, 1).Bits(0, 1).Bits(0, 1).Bits(0, 1).Bits(0, 1)
      .Bits(0, 1).Bits(0, 1).Bits(0, 1).Ue(0).Bits(0, 1)
      .Finish();
}

std::vector<uint8_t> IdrSliceRbsp(int32_t qp_delta) {
  // first_slice_segment_in_pic_flag, no_output_of_prior_pics_flag, pps id, I.
  return RbspWriter().Bits(1, 1).Bits(0, 1).Ue(0).Ue(2).Se(qp_delta).Finish();
}

// A P slice segment using SPS set `set_index` coded in `index_bits` bits;
// not the first segment of the picture when `address_bits` is not 0.
std::vector<uint8_t> PSliceRbsp(int32_t qp_delta, int address_bits, uint32_t set_index,
                                int index_bits, uint32_t poc_lsb_bits = 8) {
  // TRAIL_R is not an IRAP type, so the PPS id follows the first flag with no
  // no_output_of_prior_pics_flag.
  RbspWriter w;
  w.Bits(address_bits == 0 ? 1 : 0, 1).Ue(0);
  // slice_segment_address is written as all ones. Its width must equal CeilLog2 of the CTB count
  // (8 for the default 240 CTBs), or the fields after it shift.
  if (address_bits) w.Bits((1u << address_bits) - 1, address_bits);
  // slice_type 1 (P), a POC lsb of 5, and short_term_ref_pic_set_sps_flag 1.
  w.Ue(1).Bits(5, poc_lsb_bits).Bits(1, 1);
  // With one SPS set the index takes no bits; with three sets it takes CeilLog2(3) = 2 bits.
  if (index_bits) w.Bits(set_index, index_bits);
  w.Bits(0, 1).Ue(0).Se(qp_delta);  // no override, five_minus_max_num_merge_cand
  return w.Finish();
}

// The first header byte holds the type shifted left by one. The second byte, 0x01, gives
// nuh_temporal_id_plus1 = 1.
std::vector<uint8_t> Nalu(uint8_t nal_unit_type, const std::vector<uint8_t>& rbsp) {
  rtc::Buffer escaped;
  H264::EscapeRbsp(rbsp.data(), rbsp.size(), &escaped);
  return test::AnnexBUnit({static_cast<uint8_t>(nal_unit_type << 1), 0x01},
                          std::vector<uint8_t>(escaped.begin(), escaped.end()));
}

// Units are joined in argument order, and the parser sees them in that order, so parameter sets
// must come before the slices that use them.
std::vector<uint8_t> AnnexB(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Type 19 lies in the IRAP range 16..23, so its slices carry no_output_of_prior_pics_flag; type 1
// does not.
constexpr uint8_t kVps = 32, kSps = 33, kPps = 34, kIdrWRadl = 19, kTrailR = 1;

TEST(H265BitstreamParserTest, QpOfEachSliceKind) {
  // A VPS with one payload byte. In the "VPS alone" case it is the whole stream, so no QP results.
  const std::vector<uint8_t> vps = Nalu(kVps, RbspWriter().Bits(0x0C, 8).Finish());
  H265SpsOptions three_sets;
  three_sets.num_short_term_sets = 3;
  H265SpsOptions with_sao;
  with_sao.sao = 1;
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    absl::optional<int32_t> qp;
  };
  // Expected QPs: IDR 26 + 0 - 6 = 20. Second segment 26 + 1 - 2 = 25, where the last slice
  // replaces the first one's 31. Three sets 26 + 0 + 3 = 29. SAO 26 - 2 + 5 = 29, with the two SAO
  // flags before the delta. init_qp_minus26 = 26 is outside -26..25.
  const Case cases[] = {
      {"IDR", AnnexB({vps, Nalu(kSps, H265SpsRbsp({})), Nalu(kPps, H265PpsRbsp(0)),
                      Nalu(kIdrWRadl, IdrSliceRbsp(-6))}),
       20},
      {"VPS alone", vps, absl::nullopt},
      // 1280x720 in 64x64 CTBs: 20 x 12 = 240, so the address takes 8 bits.
      {"second segment, 8 address bits",
       AnnexB({Nalu(kSps, H265SpsRbsp({})), Nalu(kPps, H265PpsRbsp(1)),
               Nalu(kTrailR, PSliceRbsp(4, 0, 0, 0)), Nalu(kTrailR, PSliceRbsp(-2, 8, 0, 0))}),
       25},
      {"three sets, 2-bit index",
       AnnexB({Nalu(kSps, H265SpsRbsp(three_sets)), Nalu(kPps, H265PpsRbsp(0)),
               Nalu(kTrailR, PSliceRbsp(3, 0, 2, 2))}),
       29},
      {"weighted P", AnnexB({Nalu(kSps, H265SpsRbsp({})), Nalu(kPps, H265PpsRbsp(0, 1)),
                             Nalu(kTrailR, PSliceRbsp(3, 0, 0, 0))}),
       absl::nullopt},
      {"IDR with SAO flags", AnnexB({Nalu(kSps, H265SpsRbsp(with_sao)), Nalu(kPps, H265PpsRbsp(-2)),
                                     Nalu(kIdrWRadl, RbspWriter().Bits(1, 1).Bits(0, 1).Ue(0)
                                                         .Ue(2).Bits(3, 2).Se(5).Finish())}),
       29},
      {"init_qp 26 fails the PPS", AnnexB({Nalu(kSps, H265SpsRbsp({})), Nalu(kPps, H265PpsRbsp(26)),
                                           Nalu(kIdrWRadl, IdrSliceRbsp(0))}),
       absl::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new parser for each case, so no parameter set or QP carries over from the previous case.
    H265BitstreamParser parser;
    parser.ParseBitstream(c.stream.data(), c.stream.size());
    EXPECT_EQ(parser.GetLastSliceQp(), c.qp);
  }
}

// The PPS sets dependent_slice_segments_enabled_flag. The dependent segment then has only its flag
// and address, and the 0xFF byte after them must not change the QP of 20 taken from the IDR slice.
TEST(H265BitstreamParserTest, DependentSegmentKeepsTheIndependentSegmentsQp) {
  // Dependent segment: not first, dependent flag 1, 8 address bits, nothing else.
  const std::vector<uint8_t> dependent = RbspWriter().Bits(0, 1).Ue(0).Bits(1, 1)
                                             .Bits(0x5A, 8).Bits(0xFF, 8).Finish();
  const auto stream = AnnexB({Nalu(kSps, H265SpsRbsp({})), Nalu(kPps, H265PpsRbsp(0, 0, 1)),
                              Nalu(kIdrWRadl, IdrSliceRbsp(-6)), Nalu(kTrailR, dependent)});
  H265BitstreamParser parser;
  parser.ParseBitstream(stream.data(), stream.size());
  EXPECT_EQ(parser.GetLastSliceQp(), 20);
}

// The slice refers to PPS 0, but no SPS or PPS has been seen.
TEST(H265BitstreamParserTest, SliceBeforeParameterSetsLogsInvalidStream) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  H265BitstreamParser parser;
  const auto stream = Nalu(kIdrWRadl, IdrSliceRbsp(0));
  parser.ParseBitstream(stream.data(), stream.size());
  EXPECT_EQ(parser.GetLastSliceQp(), absl::nullopt);
  EXPECT_TRUE(log.Contains("Failed to parse bitstream. Error: 1"));
}

// CTB counts are 20 * ceil(coded height / 64): 720 gives 12 * 20 = 240 and 1088 gives 17 * 20 =
// 340. Rejections: CTB log2 of 7 or 3 is outside 4..6; chroma 4 is above 3; POC lsb length 13 + 4
// exceeds 16 bits; 2 * 361 = 722 rows exceeds 720.
TEST(H265SpsReaderTest, ReadsSizeAndRefusesValuesOutsideTheStandardsRanges) {
  struct Case {
    const char* name;
    H265SpsOptions options;
    absl::optional<std::pair<uint32_t, uint32_t>> size;
  };
  H265SpsOptions cropped;
  cropped.height = 1088;
  cropped.conf_win_bottom = 4;
  H265SpsOptions ctb128;
  ctb128.log2_diff_max_min_cb = 4;
  H265SpsOptions ctb8;
  ctb8.log2_diff_max_min_cb = 0;
  H265SpsOptions chroma4;
  chroma4.chroma_format_idc = 4;
  H265SpsOptions poc;
  poc.log2_max_poc_lsb_minus4 = 13;
  H265SpsOptions crop_too_big;
  crop_too_big.conf_win_bottom = 361;
  const Case cases[] = {
      {"720p", {}, std::make_pair(1280u, 720u)},
      {"1080p", cropped, std::make_pair(1280u, 1080u)},
      {"CTB 128", ctb128, absl::nullopt},
      {"CTB 8", ctb8, absl::nullopt},
      {"chroma_format_idc 4", chroma4, absl::nullopt},
      {"poc lsb 17 bits", poc, absl::nullopt},
      {"window larger than the picture", crop_too_big, absl::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> rbsp = H265SpsRbsp(c.options);
    absl::optional<H265SpsFields> sps = H265SpsReader::Parse(rbsp.data(), rbsp.size());
    ASSERT_EQ(sps.has_value(), c.size.has_value());
    if (sps) {
      EXPECT_EQ(std::make_pair(sps->width, sps->height), *c.size);
      // Uses the coded height, 1088 and not 1080, because CTBs cover the uncropped picture.
      EXPECT_EQ(sps->PicSizeInCtbsY(), 20u * ((c.options.height + 63) / 64));
    }
  }
}

TEST(H265ShortTermRefPicSetTest, PredictedSetTakesOneFlagPairPerReferencePicture) {
  // Set 0: two before, one after; set 1 predicted from it: 4 flag entries.
  RbspWriter w;
  // Set 0: num_negative_pics 2, num_positive_pics 1, then a delta and a used flag for each picture
  // (used, unused, used), so NumDeltaPocs is 3.
  w.Ue(2).Ue(1).Ue(0).Bits(1, 1).Ue(1).Bits(0, 1).Ue(0).Bits(1, 1);
  // At index 1 of 2, delta_idx_minus1 is not coded, so set 1 predicts from set 0.
  w.Bits(1, 1).Bits(0, 1).Ue(0);                            // predicted, sign, abs delta
  // Four entries, one per reference picture plus one: used = 1,0,1,1 and use_delta = 1,0,1,1. The
  // unused entry has use_delta 0, so it drops out and NumDeltaPocs is 3.
  w.Bits(1, 1).Bits(0, 1).Bits(0, 1).Bits(1, 1).Bits(1, 1);  // used, unused+no delta, used, used
  const std::vector<uint8_t> bits = w.Finish();
  rtc::BitBuffer reader(bits.data(), bits.size());
  std::vector<H265ShortTermRefPicSet> sets;
  for (uint32_t i = 0; i < 2; ++i) {
    absl::optional<H265ShortTermRefPicSet> set = H265::ReadShortTermRefPicSet(i, 2, sets, &reader);
    ASSERT_TRUE(set) << i;
    sets.push_back(*set);
  }
  EXPECT_EQ(sets[0].NumDeltaPocs(), 3u);
  EXPECT_EQ(sets[1].used_by_curr_pic_flag.size(), 4u);
  EXPECT_EQ(sets[1].NumDeltaPocs(), 3u);
  EXPECT_EQ(sets[1].NumUsedByCurrPic(), 3u);
  // A count larger than the bits left fails before anything is sized.
  const std::vector<uint8_t> huge = RbspWriter().Ue(0xFFFFFFF0).Ue(0).Finish();
  rtc::BitBuffer huge_reader(huge.data(), huge.size());
  // With st_rps_idx 0 no prediction flag is read, so the huge value is num_negative_pics.
  EXPECT_FALSE(H265::ReadShortTermRefPicSet(0, 1, {}, &huge_reader));
}

TEST(H265ParameterSetIdsTest, ReadsTheIdsTheDepacketizerRecords) {
  const std::vector<uint8_t> pps = RbspWriter().Ue(12).Ue(3).Bits(0, 8).Finish();
  uint32_t pps_id = 0, sps_id = 0;
  EXPECT_TRUE(H265PpsAndSpsIds(pps.data(), pps.size(), &pps_id, &sps_id));
  EXPECT_EQ(pps_id, 12u);
  EXPECT_EQ(sps_id, 3u);
  // An IRAP slice carries no_output_of_prior_pics_flag in front of the id.
  const std::vector<uint8_t> irap = RbspWriter().Bits(1, 1).Bits(1, 1).Ue(9).Finish();
  // Type 21 is IRAP, so the flag before the id is skipped; type 1 below reads the id right after
  // first_slice_segment_in_pic_flag.
  EXPECT_EQ(H265PpsIdFromSliceSegment(irap.data(), irap.size(), 21), 9u);
  const std::vector<uint8_t> trail = RbspWriter().Bits(1, 1).Ue(9).Finish();
  EXPECT_EQ(H265PpsIdFromSliceSegment(trail.data(), trail.size(), 1), 9u);
  const std::vector<uint8_t> vps = {0x5C, 0x01};
  // ReadVpsId takes the top four bits of the first byte: 0x5C gives 5.
  EXPECT_EQ(H265VpsId(vps.data(), vps.size()), 5u);
  EXPECT_EQ(H265VpsId(vps.data(), 0), absl::nullopt);
  const std::vector<uint8_t> sps = H265SpsRbsp({});
  absl::optional<H265SpsInfo> info = H265ParseSps(sps.data(), sps.size());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 1280u);
  EXPECT_EQ(info->height, 720u);
}

}  // namespace
}  // namespace vrtc
