#include "common_video/h264/h264_common.h"

#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

struct NaluFinderCase {
  const char* name;
  std::vector<uint8_t> stream;
  std::vector<H264::NaluIndex> expected;
};

TEST(H264NaluFinderTest, FindsUnitsAfterThreeAndFourByteStartCodes) {
  const NaluFinderCase cases[] = {
      {"empty", {}, {}},
      {"no start code", {0x00, 0x00, 0x02, 0x67, 0x01}, {}},
      {"start code only", {0x00, 0x00, 0x01}, {{0, 3, 0}}},
      {"four-byte", {0x00, 0x00, 0x00, 0x01, 0x67, 0xAA}, {{0, 4, 2}}},
      {"three then four",
       {0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x00, 0x00, 0x01, 0x68, 0x00, 0x00, 0x01, 0x65},
       {{0, 3, 2}, {5, 9, 1}, {10, 13, 1}}},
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

}  // namespace
}  // namespace vrtc
