/*
 * Tests the fragmentation table on hand-built byte streams and the error log written for frames
 * without a start code. It also tests QP parsing on a real two-frame x264 stream that ffmpeg makes
 * at run time; those tests are skipped when ffmpeg is not installed. The QP tests depend on parser
 * state, since an H.264 parser reports a slice QP only after it has seen the stream's parameter
 * sets.
 */
#include "jni/video/encoded_frame_parsing.h"

#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/tool_check.h"

namespace vrtc {
namespace jni {
namespace {

// Flattens the header into (offset, length) pairs, so a whole table compares with one EXPECT_EQ.
std::vector<std::pair<size_t, size_t>> Fragments(VideoCodecType codec,
                                                 const std::vector<uint8_t>& data) {
  RTPFragmentationHeader header = FragmentEncodedFrame(codec, data.data(), data.size());
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t i = 0; i < header.Size(); ++i) out.emplace_back(header.Offset(i), header.Length(i));
  return out;
}

TEST(EncodedFrameParsingTest, FragmentsAreNalUnitPayloadsOrTheWholeFrame) {
  struct Case {
    const char* name;
    VideoCodecType codec;
    std::vector<uint8_t> data;
    std::vector<std::pair<size_t, size_t>> fragments;
  };
  // First case traced: a four-byte start code at 0 puts the payload at 4. The next start code
  // begins at 7, giving length 3. The payload at 10 runs to the four-byte code at 12, giving
  // length 2. The payload at 16 runs to the end at 20, giving length 4. VP8 bytes that look like a
  // start code still give one whole-frame fragment.
  const Case cases[] = {
      {"H.264, four- and three-byte start codes", kVideoCodecH264,
       {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 4, 5, 6},
       {{4, 3}, {10, 2}, {16, 4}}},
      {"H.265 the same way", kVideoCodecH265, {0, 0, 1, 0x40, 1, 0, 0, 1, 0x26, 1, 2}, {{3, 2}, {8, 3}}},
      {"H.264 without start code", kVideoCodecH264, {0x65, 1, 2, 3, 4, 5, 6, 7}, {}},
      {"VP8: the whole frame", kVideoCodecVP8, {0, 0, 1, 9, 9}, {{0, 5}}},
      {"generic, empty", kVideoCodecGeneric, {}, {{0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Fragments(c.codec, c.data), c.fragments);
  }
}

TEST(EncodedFrameParsingTest, MissingStartCodeLogsAtMostSixBytes) {
  struct Case {
    std::vector<uint8_t> data;
    const char* dump;
  };
  // Eight bytes log only the first six. An empty frame logs "Data:" with nothing after it.
  const Case cases[] = {
      {{9, 8, 7, 6, 5, 4, 3, 2}, "Data: 9 8 7 6 5 4"},
      {{200, 1}, "Data: 200 1"},
      {{}, "Data:"},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case, so one case's log lines cannot satisfy another's checks.
    test::ScopedLogCapture log(rtc::LS_ERROR);
    FragmentEncodedFrame(kVideoCodecH264, c.data.data(), c.data.size());
    EXPECT_TRUE(log.Contains("Start code is not found!"));
    EXPECT_TRUE(log.Contains(c.dump)) << c.dump;
  }
}

// x264 access units: the first carries SPS and PPS, the later ones only
// slices, so a later unit has a QP only for a parser that saw the first.
class EncodedFrameQpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::FindTool("ffmpeg").empty()) {
      NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is not installed (scripts/install-deps.sh)");
    }
    // Two frames at a fixed QP of 30 with no B-frames. An access unit delimiter is inserted, so
    // each frame's access unit starts with one and can be cut out.
    const test::CommandResult result = test::RunCommand(
        "ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=10 -frames:v 2 -c:v libx264 "
        "-qp 30 -x264-params weightp=0:bframes=0 -bsf:v h264_metadata=aud=insert -f h264 -");
    ASSERT_EQ(result.exit_status, 0);
    const std::string& stream = result.output;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < stream.size(); ++i) {
      // A four-byte start code followed by H.264 NAL type 9, an access unit delimiter, marks where
      // each frame begins.
      if (stream.compare(i, 4, std::string("\0\0\0\1", 4)) == 0 && (stream[i + 4] & 0x1f) == 9) {
        starts.push_back(i);
      }
    }
    ASSERT_EQ(starts.size(), 2u);
    // The key unit runs up to the second delimiter, and the delta unit runs to the end of the
    // stream.
    key_.assign(stream.begin() + starts[0], stream.begin() + starts[1]);
    delta_.assign(stream.begin() + starts[1], stream.end());
  }
  std::vector<uint8_t> key_;
  std::vector<uint8_t> delta_;
};

// Layer 1 learns the parameter sets from the key frame, so its delta QP reads 30. Layer 0 and a
// frame with no index have not seen them, so they give -1.
TEST_F(EncodedFrameQpTest, EachLayerHasItsOwnH264Parser) {
  EncodedFrameQpParser parser;
  parser.ResetLayers(2);
  // Layer 1 learns the parameter sets; layer 0 never saw them.
  EXPECT_GE(parser.ParseQp(kVideoCodecH264, 1, key_.data(), key_.size()), 0);
  EXPECT_EQ(parser.ParseQp(kVideoCodecH264, 1, delta_.data(), delta_.size()), 30);
  EXPECT_EQ(parser.ParseQp(kVideoCodecH264, 0, delta_.data(), delta_.size()), -1);
  EXPECT_EQ(parser.ParseQp(kVideoCodecH264, absl::nullopt, delta_.data(), delta_.size()), -1);
  // A layer index beyond the configured ones shares layer 0's parser.
  EXPECT_GE(parser.ParseQp(kVideoCodecH264, 5, key_.data(), key_.size()), 0);
  EXPECT_EQ(parser.ParseQp(kVideoCodecH264, 0, delta_.data(), delta_.size()), 30);
  // A negative index is not above 0, so it uses layer 0, which learned the parameter sets through
  // index 5 just before.
  EXPECT_EQ(parser.ParseQp(kVideoCodecH264, -3, delta_.data(), delta_.size()), 30);
  // A reset forgets what the parsers learned.
  parser.ResetLayers(1);
  EXPECT_EQ(parser.ParseQp(kVideoCodecH264, 0, delta_.data(), delta_.size()), -1);
}

// The parser remembers the last slice it saw; a frame without a slice of its
// own must not report that slice's QP.
TEST_F(EncodedFrameQpTest, FrameWithoutSliceHasNoQp) {
  EncodedFrameQpParser parser;
  // A fresh parser has no parameter sets, so even a frame with slices gives -1.
  ASSERT_EQ(parser.ParseQp(kVideoCodecH264, 0, delta_.data(), delta_.size()), -1);
  ASSERT_GE(parser.ParseQp(kVideoCodecH264, 0, key_.data(), key_.size()), 0);
  const std::vector<uint8_t> no_start_code = {9, 8, 7, 6, 5, 4, 3, 2};
  // The parser still holds the key frame's slice QP, but with no start code there is no coded
  // slice, so -1 is returned.
  EXPECT_EQ(parser.ParseQp(kVideoCodecH264, 0, no_start_code.data(), no_start_code.size()), -1);
  // The key unit up to its first slice: delimiter, parameter sets, SEI.
  size_t first_slice = 0;
  for (size_t i = 0; i + 4 < key_.size(); ++i) {
    // Three-byte pattern followed by NAL type 5 (IDR slice); it also matches the tail of a
    // four-byte start code.
    if (key_[i] == 0 && key_[i + 1] == 0 && key_[i + 2] == 1 && (key_[i + 3] & 0x1f) == 5) {
      first_slice = i;
      break;
    }
  }
  ASSERT_GT(first_slice, 0u);
  // The prefix holds parameter sets but no slice, so it gives -1. The parser still learns from it,
  // which is why the delta frame then reads 30.
  EXPECT_EQ(parser.ParseQp(kVideoCodecH264, 0, key_.data(), first_slice), -1);
  EXPECT_EQ(parser.ParseQp(kVideoCodecH264, 0, delta_.data(), delta_.size()), 30);
}

TEST(EncodedFrameQpParserTest, UnreadableFramesGiveMinusOne) {
  EncodedFrameQpParser parser;
  const std::vector<uint8_t> junk = {1, 2, 3};
  for (VideoCodecType codec : {kVideoCodecVP8, kVideoCodecVP9, kVideoCodecH264, kVideoCodecH265,
                               kVideoCodecGeneric}) {
    // Three junk bytes and an empty null frame give -1 for every codec. The generic codec reaches
    // -1 through the switch's default.
    EXPECT_EQ(parser.ParseQp(codec, absl::nullopt, junk.data(), junk.size()), -1) << codec;
    EXPECT_EQ(parser.ParseQp(codec, absl::nullopt, nullptr, 0), -1) << codec;
  }
}

}  // namespace
}  // namespace jni
}  // namespace vrtc
