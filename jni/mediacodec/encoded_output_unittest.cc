/*
 * Tests encoder-output parsing on edge inputs, on fragments per codec, and against ffmpeg's own
 * NAL parse of a real x264 stream. It also replays fixed inputs through the shared fuzz helper.
 * The ffmpeg test needs the ffmpeg binary with libx264 and awk on the path.
 */
#include "jni/mediacodec/encoded_output.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "jni/mediacodec/internal/encoded_output_fuzz.h"
#include "test/run_command.h"

namespace vrtc {
namespace jni {
namespace {

TEST(MediaCodecEncodedOutputTest, H264WithoutStartCodeShowsAtMostSixBytes) {
  H264BitstreamParser parser;
  // Eight bytes with no start code: only the first six appear.
  const std::vector<uint8_t> long_payload = {9, 8, 7, 6, 5, 4, 3, 2};
  MediaCodecEncodedOutput output =
      ParseMediaCodecEncodedOutput(kVideoCodecH264, long_payload.data(), long_payload.size(), &parser);
  EXPECT_FALSE(output.start_code_found);
  EXPECT_EQ("9 8 7 6 5 4", output.leading_bytes);
  const std::vector<uint8_t> short_payload = {1, 2};
  output = ParseMediaCodecEncodedOutput(kVideoCodecH264, short_payload.data(),
                                        short_payload.size(), &parser);
  EXPECT_FALSE(output.start_code_found);
  EXPECT_EQ("1 2", output.leading_bytes);
  // A null payload with size 0 yields an empty string and no read.
  output = ParseMediaCodecEncodedOutput(kVideoCodecH264, nullptr, 0, &parser);
  EXPECT_FALSE(output.start_code_found);
  EXPECT_EQ("", output.leading_bytes);
}

TEST(MediaCodecEncodedOutputTest, FragmentsByCodec) {
  H264BitstreamParser parser;
  // Two NAL units: a 4-byte and a 3-byte start code.
  const std::vector<uint8_t> h264 = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3};
  MediaCodecEncodedOutput output =
      ParseMediaCodecEncodedOutput(kVideoCodecH264, h264.data(), h264.size(), &parser);
  ASSERT_TRUE(output.start_code_found);
  ASSERT_EQ(2u, output.fragments.size());
  // Bytes 0–3 are the 4-byte start code, so the payload runs from offset 4 to 6 (3 bytes); the
  // next start code fills 7–9, leaving offset 10 with 2 bytes.
  EXPECT_EQ(std::make_pair(size_t{4}, size_t{3}), output.fragments[0]);
  EXPECT_EQ(std::make_pair(size_t{10}, size_t{2}), output.fragments[1]);
  const std::vector<uint8_t> other = {1, 2, 3, 4, 5};
  output = ParseMediaCodecEncodedOutput(kVideoCodecVP8, other.data(), other.size(), &parser);
  ASSERT_EQ(1u, output.fragments.size());
  EXPECT_EQ(std::make_pair(size_t{0}, size_t{5}), output.fragments[0]);
  // H.265 takes neither branch of the parser, so nothing is filled in.
  output = ParseMediaCodecEncodedOutput(kVideoCodecH265, other.data(), other.size(), &parser);
  EXPECT_TRUE(output.fragments.empty());
  EXPECT_FALSE(output.qp.has_value());
}

// The NAL table of an x264 stream against ffmpeg's own parse of the same
// bytes (trace_headers names each unit's type in stream order; the stream's
// parameter sets it also shows as extradata first are skipped).
TEST(MediaCodecEncodedOutputTest, NalTableMatchesFfmpegTraceHeaders) {
  // mkstemp only reserves a unique name; the stream goes to a sibling ".h264" file, and both are
  // removed at the end.
  char path[] = "/tmp/encoded_output_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string file = std::string(path) + ".h264";
  // Five frames of ffmpeg's test source, encoded with x264 and written in Annex B form, so the
  // parser finds start codes.
  ASSERT_EQ(0, test::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=30 "
                                "-frames:v 5 -c:v libx264 -preset ultrafast -bsf:v "
                                "h264_mp4toannexb -f h264 " + file)
                   .exit_status);
  FILE* in = fopen(file.c_str(), "rb");
  ASSERT_NE(nullptr, in);
  std::vector<uint8_t> stream;
  int c;
  while ((c = fgetc(in)) != EOF) stream.push_back(static_cast<uint8_t>(c));
  fclose(in);
  H264BitstreamParser parser;
  const MediaCodecEncodedOutput output =
      ParseMediaCodecEncodedOutput(kVideoCodecH264, stream.data(), stream.size(), &parser);
  std::vector<int> types;
  // The low five bits of a NAL unit's first byte are its nal_unit_type.
  for (const auto& fragment : output.fragments) types.push_back(stream[fragment.first] & 0x1F);
  // awk starts printing at the first packet line, skipping the parameter sets shown as extradata,
  // then prints each unit type's last field, its decimal value.
  const test::CommandResult trace = test::RunCommand(
      "ffmpeg -v trace -f h264 -i " + file + " -c copy -bsf:v trace_headers -f null - 2>&1 | "
      "awk '/trace_headers/ && /Packet:/ {p = 1} "
      "p && /trace_headers/ && /nal_unit_type +[01]+ = / {print $NF}'");
  std::vector<int> ffmpeg_types;
  size_t start = 0;
  // One type per line; the last line may lack a newline, so npos ends the loop after it is read.
  while (start < trace.output.size()) {
    const size_t end = trace.output.find('\n', start);
    const std::string line = trace.output.substr(start, end - start);
    if (!line.empty()) ffmpeg_types.push_back(std::stoi(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  EXPECT_FALSE(types.empty());
  EXPECT_EQ(ffmpeg_types, types);
  unlink(file.c_str());
  unlink(path);
}

TEST(MediaCodecEncodedOutputFuzzTest, RegressionInputs) {
  // The first byte picks the codec by value modulo 4: 0 VP8, 1 VP9, 2 H.264, 3 H.265; the empty
  // input returns at once.
  const std::vector<std::vector<uint8_t>> inputs = {
      {},
      {2},
      {2, 0, 0, 1},
      {2, 0, 0, 0, 1},
      {2, 0, 0, 1, 0, 0, 1},
      {2, 0, 0, 1, 0x65, 0x88, 0x84, 0x00},
      {2, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1f, 0xff, 0xff, 0, 0, 1, 0x68, 0xff},
      {0, 0x90, 0x01, 0x00, 0x9d, 0x01, 0x2a},
      {1, 0x82, 0x49, 0x83, 0x42, 0x00},
      {3, 0, 0, 1, 0x40},
  };
  for (const std::vector<uint8_t>& input : inputs) {
    // The helper traps on any fragment outside the payload, so the test passes by not crashing.
    internal::ParseFuzzedEncodedOutput(input.data(), input.size());
  }
}

}  // namespace
}  // namespace jni
}  // namespace vrtc
