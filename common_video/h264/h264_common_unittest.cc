/*
 * Checks FindNaluIndices field by field on hand-built Annex B buffers, and UnescapeRbsp and
 * EscapeRbsp against paired escaped and raw bytes, including that escaping then unescaping returns
 * the input.
 */
#include "common_video/h264/h264_common.h"

#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

// Expected triples are {start_offset, payload_start_offset, payload_size}.
struct NaluFinderCase {
  const char* name;
  std::vector<uint8_t> stream;
  std::vector<H264::NaluIndex> expected;
};

TEST(H264NaluFinderTest, FindsUnitsAfterThreeAndFourByteStartCodes) {
  // The scan stops three bytes before the end, so a final 00 00 01 stays inside the previous unit
  // (4 payload bytes); a 4-byte start code at offset 5 cuts the first unit to 2 bytes.
  const NaluFinderCase cases[] = {
      {"empty", {}, {}},
      {"no start code", {0x00, 0x00, 0x02, 0x67, 0x01}, {}},
      {"start code only", {0x00, 0x00, 0x01}, {}},
      {"start code at the end", {0x00, 0x00, 0x01, 0x65, 0x00, 0x00, 0x01}, {{0, 3, 4}}},
      {"three-byte", {0x00, 0x00, 0x01, 0x65, 0x88}, {{0, 3, 2}}},
      {"four-byte", {0x00, 0x00, 0x00, 0x01, 0x67, 0xAA}, {{0, 4, 2}}},
      {"three then four",
       {0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x00, 0x00, 0x01, 0x68, 0x00, 0x00, 0x01, 0x65},
       {{0, 3, 2}, {5, 9, 1}, {10, 13, 1}}},
      // Zeros beyond the one taken into a 4-byte start code stay with the
      // unit before it.
      {"extra zeros", {0x00, 0x00, 0x01, 0x41, 0x00, 0x00, 0x00, 0x00, 0x01, 0x41},
       {{0, 3, 2}, {5, 9, 1}}},
      {"leading garbage", {0xFF, 0x00, 0x00, 0x01, 0x41}, {{1, 4, 1}}},
  };
  for (const NaluFinderCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<H264::NaluIndex> found = H264::FindNaluIndices(c.stream.data(), c.stream.size());
    ASSERT_EQ(found.size(), c.expected.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].start_offset, c.expected[i].start_offset) << i;
      EXPECT_EQ(found[i].payload_start_offset, c.expected[i].payload_start_offset) << i;
      EXPECT_EQ(found[i].payload_size, c.expected[i].payload_size) << i;
    }
  }
}

TEST(H264RbspTest, UnescapeAndEscapeFollowTheEmulationPreventionRule) {
  struct Case {
    std::vector<uint8_t> escaped;
    std::vector<uint8_t> rbsp;
  };
  // Only an 03 right after 00 00 goes, even at the end; a second 03 stays, and 01 00 03 is
  // untouched since one zero precedes it.
  const Case unescape_cases[] = {
      {{0x00, 0x00, 0x03, 0x00}, {0x00, 0x00, 0x00}},
      {{0x00, 0x00, 0x03}, {0x00, 0x00}},
      {{0x00, 0x00, 0x03, 0x03}, {0x00, 0x00, 0x03}},
      {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x00, 0x00, 0x01}},
      {{0x01, 0x00, 0x03, 0x00}, {0x01, 0x00, 0x03, 0x00}},
      {{0x00, 0x00}, {0x00, 0x00}},
  };
  for (const Case& c : unescape_cases) {
    EXPECT_EQ(H264::UnescapeRbsp(c.escaped.data(), c.escaped.size()), c.rbsp);
  }
  // Zero counting restarts after each inserted 03, so five zeros become 00 00 03 00 00 03 00; 04
  // needs no escape.
  const Case escape_cases[] = {
      {{0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
      {{0x00, 0x00, 0x04}, {0x00, 0x00, 0x04}},
      {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00}},
      {{0x00, 0x00, 0x03, 0x03}, {0x00, 0x00, 0x03}},
  };
  for (const Case& c : escape_cases) {
    rtc::Buffer out;
    // A byte already in the buffer shows EscapeRbsp appends; the round trip skips it.
    out.AppendData(static_cast<uint8_t>(0x67));
    H264::EscapeRbsp(c.rbsp.data(), c.rbsp.size(), &out);
    std::vector<uint8_t> expected = {0x67};
    expected.insert(expected.end(), c.escaped.begin(), c.escaped.end());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), expected);
    // Round trip.
    EXPECT_EQ(H264::UnescapeRbsp(out.data() + 1, out.size() - 1), c.rbsp);
  }
}

}  // namespace
}  // namespace vrtc
