/*
 * Builds H.264 parameter sets, slices and SEI messages bit by bit with RbspWriter, wraps them as
 * Annex B units, and checks what H264BitstreamParser, H264SpsReader and H264PpsReader make of
 * them. The writers fit together: SliceRbsp assumes the default SPS (4-bit frame_num and
 * pic_order_cnt_lsb) and PPS id 0 with CAVLC, so each stream gives SPS, PPS, then slices. Expected
 * QPs follow 26 + pic_init_qp_minus26 + slice_qp_delta. Log checks create their ScopedLogCapture
 * before the parse they inspect.
 */
#include "common_video/h264/h264_bitstream_parser.h"

#include <string>
#include <vector>

#include "common_video/h264/h264_common.h"
#include "common_video/h264/pps_parser.h"
#include "common_video/h264/sps_parser.h"
#include "common_video/test/rbsp_writer.h"
#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using test::RbspWriter;

// Defaults give a 320x240 progressive Baseline (profile 66) SPS with a 4-bit frame_num, which
// SliceRbsp relies on.
struct SpsOptions {
  uint32_t profile_idc = 66;
  uint32_t id = 0;
  uint32_t log2_max_frame_num_minus4 = 0;
  uint32_t width_in_mbs = 20;
  // Each map unit is 16 rows when frame_mbs_only is 1 and 32 rows when it is 0.
  uint32_t height_in_map_units = 15;
  uint32_t frame_mbs_only = 1;
  // Crop offsets count 2-pixel units in this 4:2:0 stream, and the bottom one counts 4 rows when
  // frame_mbs_only is 0.
  uint32_t crop_right = 0;
  uint32_t crop_bottom = 0;
  int32_t first_delta_scale = 0;  // high profile: a scaling list starting with it
  uint32_t max_num_ref_frames = 1;
};

// The 16 zero bits after profile_idc stand for the constraint flags, reserved bits and level_idc.
std::vector<uint8_t> SpsRbsp(const SpsOptions& o) {
  RbspWriter w;
  w.Bits(o.profile_idc, 8).Bits(0, 16).Ue(o.id);
  if (o.profile_idc == 100) {
    w.Ue(1).Ue(0).Ue(0).Bits(0, 1);  // 4:2:0, 8 bits, no bypass
    w.Bits(o.first_delta_scale != 0 ? 1 : 0, 1);
    if (o.first_delta_scale != 0) {
      w.Bits(1, 1);  // list 0 present
      w.Se(o.first_delta_scale);
      // A zero next scale would end the list early; with a nonzero first delta and zeros after it,
      // all 16 entries are read.
      for (int i = 1; i < 16; ++i) w.Se(0);
      w.Bits(0, 7);  // lists 1..7 absent
    }
  }
  w.Ue(o.log2_max_frame_num_minus4).Ue(0).Ue(0);  // poc type 0, lsb 4 bits
  // Width and height are stored minus 1, as the syntax does.
  w.Ue(o.max_num_ref_frames).Bits(0, 1).Ue(o.width_in_mbs - 1).Ue(o.height_in_map_units - 1);
  w.Bits(o.frame_mbs_only, 1);
  // mb_adaptive_frame_field_flag exists only when frame_mbs_only is 0.
  if (!o.frame_mbs_only) w.Bits(0, 1);
  w.Bits(1, 1);  // direct_8x8_inference_flag
  const bool crop = o.crop_right || o.crop_bottom;
  w.Bits(crop ? 1 : 0, 1);
  if (crop) w.Ue(0).Ue(o.crop_right).Ue(0).Ue(o.crop_bottom);
  w.Bits(0, 1);  // no VUI
  return w.Finish();
}

// One slice group, one reference per list and no bipred weighting; the last three bits clear
// deblocking control, constrained intra and redundant_pic_cnt_present.
std::vector<uint8_t> PpsRbsp(int32_t pic_init_qp_minus26, bool weighted_pred = false) {
  return RbspWriter()
      .Ue(0).Ue(0).Bits(0, 1).Bits(0, 1).Ue(0)
      .Ue(0).Ue(0).Bits(weighted_pred ? 1 : 0, 1).Bits(0, 2)
      .Se(pic_init_qp_minus26).Se(0).Se(0).Bits(0, 2).Bits(0, 1)
      .Finish();
}

// An IDR slice (I) or a reference P slice of the SPS above.
std::vector<uint8_t> SliceRbsp(bool idr, int32_t slice_qp_delta) {
  // No cabac_init_idc or deblocking fields are written, which matches only the CAVLC PPS without
  // deblocking control above.
  RbspWriter w;
  w.Ue(0).Ue(idr ? 7 : 5).Ue(0).Bits(0, 4);  // first_mb, type, pps, frame_num
  if (idr) w.Ue(0);                          // idr_pic_id
  w.Bits(0, 4);                              // pic_order_cnt_lsb
  if (!idr) w.Bits(0, 1).Bits(0, 1);         // override, list modification
  // An IDR slice writes no_output_of_prior_pics and long_term_reference_flag; a reference non-IDR
  // slice writes only adaptive_ref_pic_marking_mode_flag, so P slices need a header such as 0x41
  // (nal_ref_idc 2).
  w.Bits(0, idr ? 2 : 1);                    // ref pic marking
  w.Se(slice_qp_delta);
  return w.Finish();
}

// 0x67, 0x68, 0x65 and 0x41 are the SPS, PPS, IDR slice and non-IDR slice headers used with it.
std::vector<uint8_t> Unit(uint8_t header, const std::vector<uint8_t>& rbsp) {
  rtc::Buffer escaped;
  H264::EscapeRbsp(rbsp.data(), rbsp.size(), &escaped);
  return test::AnnexBUnit({header}, std::vector<uint8_t>(escaped.begin(), escaped.end()));
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A fresh parser per stream, so no SPS, PPS or QP carries over between cases.
absl::optional<int32_t> QpOf(const std::vector<uint8_t>& stream) {
  H264BitstreamParser parser;
  parser.ParseBitstream(stream.data(), stream.size());
  return parser.GetLastSliceQp();
}

TEST(H264BitstreamParserTest, QpIsInitialQpPlusTheLastSliceDelta) {
  struct Case {
    const char* name;
    int32_t pic_init_qp_minus26;
    int32_t slice_qp_delta;
    absl::optional<int32_t> qp;
  };
  // 26 + 0 - 6 = 20, 26 + 25 = 51 and 26 - 26 = 0 are kept; -1 and 26 + 52 = 78 leave no QP.
  const Case cases[] = {
      {"20", 0, -6, 20},
      {"51", 25, 0, 51},
      {"0", -26, 0, 0},
      {"-1 is out of range", -26, -1, absl::nullopt},
      {"delta 52 is refused", 0, 52, absl::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stream = Concat({Unit(0x67, SpsRbsp({})), Unit(0x68, PpsRbsp(c.pic_init_qp_minus26)),
                                Unit(0x65, SliceRbsp(true, c.slice_qp_delta))});
    EXPECT_EQ(QpOf(stream), c.qp);
  }
}

TEST(H264BitstreamParserTest, LastSliceOfSeveralCountsAndFillerDoesNot) {
  // A filler unit (type 12) already in Annex B form; the 0x0B unit after it is end of stream (type
  // 11).
  const std::vector<uint8_t> filler = {0, 0, 0, 1, 0x0C, 0xFF, 0xFF, 0xFF, 0x80};
  const auto stream =
      Concat({Unit(0x67, SpsRbsp({})), Unit(0x68, PpsRbsp(2)), Unit(0x65, SliceRbsp(true, 1)),
              Unit(0x65, SliceRbsp(true, -3)), filler, {0, 0, 0, 1, 0x0B, 0x80}});
  // 26 + 2 - 3 = 25 from the second slice replaces the first slice's 29.
  EXPECT_EQ(QpOf(stream), 25);
  int qp = -1;
  H264BitstreamParser parser;
  parser.ParseBitstream(stream.data(), stream.size());
  // The int overload, reachable through the header's using-declaration, gives the same value.
  EXPECT_TRUE(parser.GetLastSliceQp(&qp));
  EXPECT_EQ(qp, 25);
}

TEST(H264BitstreamParserTest, WeightedPSliceHasNoQp) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  const auto stream = Concat({Unit(0x67, SpsRbsp({})), Unit(0x68, PpsRbsp(0, true)),
                              Unit(0x65, SliceRbsp(true, 1)), Unit(0x41, SliceRbsp(false, 2))});
  EXPECT_EQ(QpOf(stream), absl::nullopt);
  EXPECT_TRUE(log.Contains("Streams with pred_weight_table unsupported."));
  EXPECT_TRUE(log.Contains("Failed to parse bitstream. Error: 2"));
}

TEST(H264BitstreamParserTest, ListModificationLongerThanAnyListIsRefused) {
  // A P slice modifying list 0 with `operations` operations, then QP delta 2.
  auto slice = [](int operations) {
    RbspWriter w;
    // slice_type 5, PPS 0, frame_num, pic_order_cnt_lsb, override 0, then
    // ref_pic_list_modification_flag_l0 set.
    w.Ue(0).Ue(5).Ue(0).Bits(0, 4).Bits(0, 4).Bits(0, 1).Bits(1, 1);
    for (int i = 0; i < operations; ++i) w.Ue(0).Ue(0);
    // Idc 3 ends the list, then one marking bit and QP 26 + 0 + 2 = 28.
    return w.Ue(3).Bits(0, 1).Se(2).Finish();
  };
  // 32 operations still give 28; 40 get the slice refused.
  for (const auto& c : {std::make_pair(32, absl::optional<int32_t>(28)),
                        std::make_pair(40, absl::optional<int32_t>())}) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(QpOf(Concat({Unit(0x67, SpsRbsp({})), Unit(0x68, PpsRbsp(0)),
                           Unit(0x41, slice(c.first))})),
              c.second);
  }
}

TEST(H264BitstreamParserTest, SliceWithoutParameterSetsKeepsThePreviousQp) {
  H264BitstreamParser parser;
  const auto first = Concat({Unit(0x67, SpsRbsp({})), Unit(0x68, PpsRbsp(0)),
                             Unit(0x65, SliceRbsp(true, -6))});
  parser.ParseBitstream(first.data(), first.size());
  ASSERT_EQ(parser.GetLastSliceQp(), 20);
  // A refused SPS clears the stored one: the next slice is not read.
  SpsOptions bad_sps;
  bad_sps.log2_max_frame_num_minus4 = 29;
  test::ScopedLogCapture log(rtc::LS_INFO);
  // With the SPS gone the IDR slice (26 + 3 = 23) is not read, logged as error 1, and the earlier
  // 20 stays.
  const auto second = Concat({Unit(0x67, SpsRbsp(bad_sps)), Unit(0x65, SliceRbsp(true, 3))});
  parser.ParseBitstream(second.data(), second.size());
  EXPECT_TRUE(log.Contains("Unable to parse SPS from H264 bitstream."));
  EXPECT_TRUE(log.Contains("Failed to parse bitstream. Error: 1"));
  EXPECT_EQ(parser.GetLastSliceQp(), 20);
}

TEST(H264SpsReaderTest, ReadsSizesAndRefusesOutOfRangeFields) {
  struct Case {
    const char* name;
    SpsOptions options;
    absl::optional<std::pair<uint32_t, uint32_t>> size;
  };
  SpsOptions cropped;
  cropped.width_in_mbs = 120;
  cropped.height_in_map_units = 68;
  cropped.crop_bottom = 4;  // 1088 - 2 * 4
  SpsOptions odd;
  odd.crop_right = 1;  // 320 - 2
  SpsOptions interlaced;
  interlaced.frame_mbs_only = 0;
  interlaced.height_in_map_units = 9;
  interlaced.crop_bottom = 2;  // 2 * 16 * 9 - 4 * 2
  SpsOptions high;
  high.profile_idc = 100;
  // A misread scaling list would shift every later field, so the plain 320x240 here checks it is
  // consumed exactly.
  high.first_delta_scale = 8;
  SpsOptions frame_num;
  frame_num.log2_max_frame_num_minus4 = 29;
  SpsOptions delta_scale;
  delta_scale.profile_idc = 100;
  // 200 lies outside the -128..127 range of delta_scale, so the SPS is refused.
  delta_scale.first_delta_scale = 200;
  const Case cases[] = {
      {"320x240", {}, std::make_pair(320u, 240u)},
      {"1080p", cropped, std::make_pair(1920u, 1080u)},
      {"odd crop", odd, std::make_pair(318u, 240u)},
      {"interlaced", interlaced, std::make_pair(320u, 280u)},
      {"high with scaling list", high, std::make_pair(320u, 240u)},
      {"log2_max_frame_num_minus4 29", frame_num, absl::nullopt},
      {"delta_scale 200", delta_scale, absl::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> rbsp = SpsRbsp(c.options);
    absl::optional<H264SpsFields> sps = H264SpsReader::Parse(rbsp.data(), rbsp.size());
    ASSERT_EQ(sps.has_value(), c.size.has_value());
    if (sps) {
      EXPECT_EQ(std::make_pair(sps->width, sps->height), *c.size);
    }
  }
  // Holds profile_idc and the 16 bits after it but no seq_parameter_set_id.
  const std::vector<uint8_t> truncated = {66, 0, 0};
  EXPECT_FALSE(H264SpsReader::Parse(truncated.data(), truncated.size()));
}

TEST(H264PpsReaderTest, ReadsIdsAndRefusesInitialQpOutOfRange) {
  // PPS 7 over SPS 3, CABAC, one slice group, weighted_pred set, weighted_bipred_idc 2,
  // pic_init_qp_minus26 -4 and redundant_pic_cnt_present set.
  const std::vector<uint8_t> pps = RbspWriter().Ue(7).Ue(3).Bits(1, 1).Bits(0, 1).Ue(0)
                                       .Ue(0).Ue(0).Bits(1, 1).Bits(2, 2).Se(-4).Se(0).Se(0)
                                       .Bits(0, 2).Bits(1, 1).Finish();
  absl::optional<H264PpsFields> fields = H264PpsReader::Parse(pps.data(), pps.size());
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->id, 7u);
  EXPECT_EQ(fields->sps_id, 3u);
  EXPECT_TRUE(fields->entropy_coding_mode_flag);
  EXPECT_TRUE(fields->weighted_pred_flag);
  EXPECT_EQ(fields->weighted_bipred_idc, 2u);
  EXPECT_EQ(fields->pic_init_qp_minus26, -4);
  EXPECT_EQ(fields->redundant_pic_cnt_present_flag, 1u);
  uint32_t pps_id = 0, sps_id = 0;
  EXPECT_TRUE(H264PpsReader::ReadPpsIds(pps.data(), pps.size(), &pps_id, &sps_id));
  EXPECT_EQ(pps_id, 7u);
  EXPECT_EQ(sps_id, 3u);

  // An initial QP of 52 is refused; 25 (QP 51) passes in the QP test.
  const std::vector<uint8_t> qp26 = PpsRbsp(26);
  EXPECT_FALSE(H264PpsReader::Parse(qp26.data(), qp26.size()));
  // A slice group map of type 6 with a huge picture size fails fast.
  const std::vector<uint8_t> groups =
      RbspWriter().Ue(0).Ue(0).Bits(0, 2).Ue(7).Ue(6).Ue(0xFFFFFFF0).Bits(0, 30).Finish();
  EXPECT_FALSE(H264PpsReader::Parse(groups.data(), groups.size()));

  // pic_parameter_set_id is the third slice header field, after first_mb_in_slice and slice_type.
  const std::vector<uint8_t> slice = SliceRbsp(false, 0);
  EXPECT_EQ(H264PpsReader::ReadSlicePpsId(slice.data(), slice.size()), 0u);
  const std::vector<uint8_t> slice_pps5 = RbspWriter().Ue(0).Ue(5).Ue(5).Finish();
  EXPECT_EQ(H264PpsReader::ReadSlicePpsId(slice_pps5.data(), slice_pps5.size()), 5u);
  EXPECT_EQ(H264PpsReader::ReadSlicePpsId(slice_pps5.data(), 0), absl::nullopt);
}

// Unescaped SEI unit: payload type and size are each written as 0xFF bytes worth 255 plus a
// remainder, so a size of 316 becomes 0xFF, 61; uuid and text follow, then the 0x80 trailing bits.
std::vector<uint8_t> SeiUnit(uint32_t payload_type, const std::vector<uint8_t>& uuid,
                             const std::string& text) {
  std::vector<uint8_t> unit = {0, 0, 0, 1, 0x06};
  auto put_value = [&unit](size_t value) {
    for (; value >= 255; value -= 255) unit.push_back(0xFF);
    unit.push_back(static_cast<uint8_t>(value));
  };
  put_value(payload_type);
  put_value(uuid.size() + text.size());
  unit.insert(unit.end(), uuid.begin(), uuid.end());
  unit.insert(unit.end(), text.begin(), text.end());
  unit.push_back(0x80);
  return unit;
}

TEST(H264BitstreamParserTest, TakeLastSeiReturnsEachUserDataTextOnce) {
  // Flipping one bit of the expected UUID gives one the parser must ignore.
  const std::vector<uint8_t> uuid(kUserDataSeiUuid, kUserDataSeiUuid + 16);
  std::vector<uint8_t> other_uuid = uuid;
  other_uuid[0] ^= 1;
  const std::string long_text(300, 'x');
  struct Case {
    const char* name;
    std::vector<uint8_t> unit;
    absl::optional<std::string> text;
  };
  // Type 5 is user data unregistered; text stops at its first zero byte, and a size of 15 (too
  // small for the UUID) or 48 (past the unit's end) leaves nothing.
  const Case cases[] = {
      {"four bytes", SeiUnit(5, uuid, "abcd"), std::string("abcd")},
      {"zero in the middle", SeiUnit(5, uuid, std::string("ab\0cd", 5)), std::string("ab")},
      {"300 bytes, continued size", SeiUnit(5, uuid, long_text), long_text},
      {"empty payload", SeiUnit(5, uuid, ""), std::string()},
      {"other uuid", SeiUnit(5, other_uuid, "abcd"), absl::nullopt},
      {"other payload type", SeiUnit(4, uuid, "abcd"), absl::nullopt},
      {"size below 16", {0, 0, 0, 1, 0x06, 0x05, 0x0F, 0x08, 0x6F}, absl::nullopt},
      {"runs past the end", {0, 0, 0, 1, 0x06, 0x05, 0x30, 0x08, 0x6F, 0x36}, absl::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    H264BitstreamParser parser;
    test::ScopedLogCapture log(rtc::LS_INFO);
    parser.ParseBitstream(c.unit.data(), c.unit.size());
    EXPECT_EQ(parser.TakeLastSei(), c.text);
    // Taking again finds nothing, whatever the first take returned.
    EXPECT_EQ(parser.TakeLastSei(), absl::nullopt);
    if (!c.text) {
      EXPECT_TRUE(log.Contains("Unable to parse SEI from H264 bitstream."));
    }
  }
  // The message may follow another one in the same unit.
  {
    std::vector<uint8_t> two = SeiUnit(5, other_uuid, "theirs");
    // Dropping the trailing 0x80 and appending the second message without start code and header
    // puts both messages in one SEI unit.
    two.pop_back();
    const std::vector<uint8_t> ours = SeiUnit(5, uuid, "ours");
    two.insert(two.end(), ours.begin() + 5, ours.end());
    H264BitstreamParser parser;
    parser.ParseBitstream(two.data(), two.size());
    EXPECT_EQ(parser.TakeLastSei(), std::string("ours"));
  }
  // A failed SEI clears the stored one.
  H264BitstreamParser parser;
  const auto stream = Concat({SeiUnit(5, uuid, "first"), SeiUnit(5, other_uuid, "second")});
  parser.ParseBitstream(stream.data(), stream.size());
  // Nothing was taken between the units, so the text read from the first is lost.
  EXPECT_EQ(parser.TakeLastSei(), absl::nullopt);
}

}  // namespace
}  // namespace vrtc
