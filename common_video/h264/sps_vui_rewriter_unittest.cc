/*
 * Tests SpsVuiRewriter by building SPS payloads bit by bit with RbspWriter, escaping them as a
 * stream would carry them, and comparing the unescaped output with an SPS written out in full. A
 * table of cases covers a missing VUI, a VUI that is already right, wrong reorder and buffering
 * values, and added colour information. Two further tests check a truncated VUI and that rewriting
 * a whole frame changes only the SPS and shifts the units behind it.
 */
#include "common_video/h264/sps_vui_rewriter.h"

#include <vector>

#include "common_video/h264/h264_common.h"
#include "common_video/test/rbsp_writer.h"
#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using Bytes = std::vector<uint8_t>;
using test::RbspWriter;

// The fields of a baseline 640x480 SPS with 2 reference frames, up to and
// excluding vui_parameters_present_flag.
RbspWriter SpsHead() {
  RbspWriter w;
  // The ue values after the 24 profile and level bits are, in order, the SPS id,
  // log2_max_frame_num_minus4, the POC type, its lsb width, and max_num_ref_frames = 2, which
  // every rewritten max_dec_frame_buffering must equal. 39 and 29 are the width and height in
  // macroblocks minus one: (39 + 1) * 16 = 640 and (29 + 1) * 16 = 480.
  w.Bits(66, 8).Bits(0, 16).Ue(0).Ue(0).Ue(0).Ue(0).Ue(2).Bits(0, 1).Ue(39).Ue(29);
  // frame_mbs_only_flag and direct_8x8_inference_flag are set, and frame cropping is off.
  w.Bits(1, 1).Bits(1, 1).Bits(0, 1);
  return w;
}

// A VUI with only a bitstream restriction (reorder, dec_frame_buffering).
Bytes SpsWithRestriction(uint32_t reorder, uint32_t dec_frame_buffering) {
  // The VUI flag is followed by aspect ratio and overscan off, no video signal type, five zero
  // flags (chroma location, timing, both HRDs and pic_struct), then the restriction: the motion
  // vector flag, the two denominators, the two log2 motion vector lengths, and the two values
  // under test.
  return SpsHead().Bits(1, 1).Bits(0, 2).Bits(0, 1).Bits(0, 5).Bits(1, 1)
      .Bits(1, 1).Ue(2).Ue(1).Ue(16).Ue(16).Ue(reorder).Ue(dec_frame_buffering).Finish();
}

TEST(SpsVuiRewriterTest, RewritesTheVuiToTellTheDecoderNothingIsReordered) {
  ColorSpace bt709_full;
  bt709_full.primaries = ColorSpace::PrimaryID::kBT709;
  bt709_full.transfer = ColorSpace::TransferID::kBT709;
  bt709_full.matrix = ColorSpace::MatrixID::kBT709;
  bt709_full.range = ColorSpace::RangeID::kFull;
  struct Case {
    const char* name;
    Bytes sps;
    const ColorSpace* color_space;
    SpsVuiRewriter::SpsVuiRewriteResult result;
    Bytes rewritten;  // unescaped payload when rewritten
  };
  // Every expected rewrite ends with reorder 0 and dec_frame_buffering 2, the max_num_ref_frames
  // from SpsHead. Only a VUI that already has both of these and no requested colour space yields
  // kVuiOk.
  const Case cases[] = {
      {"no VUI", SpsHead().Bits(0, 1).Finish(), nullptr, SpsVuiRewriter::kVuiRewritten,
       SpsHead().Bits(1, 1).Bits(0, 2).Bits(0, 1).Bits(0, 5).Bits(1, 1)
           .Bits(1, 1).Ue(2).Ue(1).Ue(16).Ue(16).Ue(0).Ue(2).Finish()},
      {"VUI already right", SpsWithRestriction(0, 2), nullptr, SpsVuiRewriter::kVuiOk, {}},
      {"dec_frame_buffering one more", SpsWithRestriction(0, 3), nullptr,
       SpsVuiRewriter::kVuiRewritten, SpsWithRestriction(0, 2)},
      {"frames reordered", SpsWithRestriction(2, 2), nullptr, SpsVuiRewriter::kVuiRewritten,
       SpsWithRestriction(0, 2)},
      {"BT.709 full range on an SPS without VUI", SpsHead().Bits(0, 1).Finish(), &bt709_full,
       SpsVuiRewriter::kVuiRewritten,
       SpsHead().Bits(1, 1).Bits(0, 2).Bits(1, 1).Bits(5, 3).Bits(1, 1).Bits(1, 1)
           .Bits(1, 8).Bits(1, 8).Bits(1, 8).Bits(0, 5).Bits(1, 1)
           .Bits(1, 1).Ue(2).Ue(1).Ue(16).Ue(16).Ue(0).Ue(2).Finish()},
      {"BT.709 into a VUI that is otherwise right", SpsWithRestriction(0, 2), &bt709_full,
       SpsVuiRewriter::kVuiRewritten,
       SpsHead().Bits(1, 1).Bits(0, 2).Bits(1, 1).Bits(5, 3).Bits(1, 1).Bits(1, 1)
           .Bits(1, 8).Bits(1, 8).Bits(1, 8).Bits(0, 5).Bits(1, 1)
           .Bits(1, 1).Ue(2).Ue(1).Ue(16).Ue(16).Ue(0).Ue(2).Finish()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rtc::Buffer escaped_sps;
    H264::EscapeRbsp(c.sps.data(), c.sps.size(), &escaped_sps);
    rtc::Buffer out;
    // Output already holds one byte, so an append can be told apart from no output, and the
    // comparison below skips that byte.
    out.AppendData(static_cast<uint8_t>(0x67));
    absl::optional<H264SpsFields> fields;
    EXPECT_EQ(SpsVuiRewriter::RewriteSps(escaped_sps.data(), escaped_sps.size(), &fields,
                                         c.color_space, &out,
                                         SpsVuiRewriter::Direction::kIncoming),
              c.result);
    // The fields must be filled on both kVuiOk and kVuiRewritten, because the head reads in every
    // case.
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->width, 640u);
    EXPECT_EQ(fields->max_num_ref_frames, 2u);
    if (c.result == SpsVuiRewriter::kVuiRewritten) {
      EXPECT_EQ(H264::UnescapeRbsp(out.data() + 1, out.size() - 1), c.rewritten);
    } else {
      EXPECT_EQ(out.size(), 1u) << "nothing appended";
    }
  }
}

TEST(SpsVuiRewriterTest, TruncatedVuiFailsWithTheStepThatFailed) {
  test::ScopedLogCapture log(rtc::LS_ERROR);
  Bytes truncated = SpsWithRestriction(0, 2);
  // Dropping three bytes cuts into the bitstream restriction, which comes well after the VUI flag,
  // so the head still reads and only the VUI copy fails.
  truncated.resize(truncated.size() - 3);
  rtc::Buffer out;
  absl::optional<H264SpsFields> fields;
  EXPECT_EQ(SpsVuiRewriter::RewriteSps(truncated.data(), truncated.size(), &fields, nullptr, &out,
                                       SpsVuiRewriter::Direction::kOutgoing),
            SpsVuiRewriter::kRewriteFailure);
  // On failure, nothing is appended to the destination.
  EXPECT_EQ(out.size(), 0u);
  EXPECT_TRUE(log.Contains("CopyAndRewriteVui"));
  EXPECT_TRUE(log.Contains("Failed to parse/copy SPS VUI."));
}

TEST(SpsVuiRewriterTest, OutgoingFrameChangesOnlyTheSpsAndMovesTheOffsetsBehindIt) {
  const Bytes sps = SpsHead().Bits(0, 1).Finish();
  Bytes frame = {0, 0, 0, 1, 0x67};
  frame.insert(frame.end(), sps.begin(), sps.end());
  const Bytes pps_and_idr = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80, 0, 0, 1, 0x65, 0x88, 0x84};
  frame.insert(frame.end(), pps_and_idr.begin(), pps_and_idr.end());
  const std::vector<H264::NaluIndex> nalus = H264::FindNaluIndices(frame.data(), frame.size());
  ASSERT_EQ(nalus.size(), 3u);
  std::vector<size_t> offsets, lengths;
  for (const H264::NaluIndex& n : nalus) {
    offsets.push_back(n.payload_start_offset);
    lengths.push_back(n.payload_size);
  }
  rtc::Buffer output;
  std::vector<size_t> out_offsets(3), out_lengths(3);
  SpsVuiRewriter::RewriteOutgoingBitstream(frame.data(), frame.size(), 3, offsets.data(),
                                           lengths.data(), nullptr, &output, out_offsets.data(),
                                           out_lengths.data());
  // Only the SPS gains a VUI, so the size difference between the whole output and the input is
  // that SPS's growth.
  const size_t growth = output.size() - frame.size();
  EXPECT_GT(growth, 0u);
  EXPECT_EQ(out_offsets[0], offsets[0]);
  EXPECT_EQ(out_lengths[0], lengths[0] + growth);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(out_offsets[i], offsets[i] + growth);
    EXPECT_EQ(out_lengths[i], lengths[i]);
  }
  // The start codes and units behind the SPS are copied unchanged.
  EXPECT_EQ(Bytes(output.data() + out_offsets[1] - 4, output.data() + output.size()), pps_and_idr);
}

}  // namespace
}  // namespace vrtc
