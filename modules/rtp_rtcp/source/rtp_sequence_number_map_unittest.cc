/*
 * Exercises RtpSequenceNumberMap through its public calls, each test on a fresh map: lookups
 * across the 16-bit wrap, clearing when a number lands inside the held span, trimming a full map
 * by its oldest quarter, and first/last marking by InsertFrame.
 */
#include "modules/rtp_rtcp/source/rtp_sequence_number_map.h"

#include <vector>

#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using Info = RtpSequenceNumberMap::Info;

TEST(RtpSequenceNumberMapTest, FindsPacketsAcrossTheWrap) {
  RtpSequenceNumberMap map(8192);
  // Get shifts every number by minus the oldest held (65534), so 65534, 65535, 0 and 1 become 0 to
  // 3 and the binary search stays ordered across the wrap.
  const std::vector<uint16_t> numbers = {65534, 65535, 0, 1};
  for (size_t i = 0; i < numbers.size(); ++i) {
    map.InsertPacket(numbers[i], Info(static_cast<uint32_t>(100 + i), i == 0, i == 3));
  }
  ASSERT_TRUE(map.Get(0));
  EXPECT_EQ(*map.Get(0), Info(102, false, false));
  EXPECT_EQ(*map.Get(65534), Info(100, true, false));
  EXPECT_EQ(*map.Get(1), Info(103, false, true));
  EXPECT_FALSE(map.Get(2));
  // 65533 is just behind the oldest held number and 30000 is far outside the span, so Get returns
  // nullopt for both.
  EXPECT_FALSE(map.Get(65533));
  EXPECT_FALSE(map.Get(30000));
}

TEST(RtpSequenceNumberMapTest, NumberInsideTheHeldSpanClearsTheMap) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  RtpSequenceNumberMap map(8192);
  for (uint16_t s = 10; s <= 200; ++s) map.InsertPacket(s, Info(s, false, false));
  // 100 lies between the held 10 and 200, so InsertPacket logs a warning and clears everything
  // before storing it.
  map.InsertPacket(100, Info(7, true, true));
  EXPECT_TRUE(log.Contains("Sequence number wrapped-around unexpectedly.", rtc::LS_WARNING));
  EXPECT_EQ(map.AssociationCountForTesting(), 1u);
  EXPECT_EQ(*map.Get(100), Info(7, true, true));
  EXPECT_FALSE(map.Get(10));
  EXPECT_FALSE(map.Get(200));
}

TEST(RtpSequenceNumberMapTest, FullMapDropsTheOldestQuarter) {
  RtpSequenceNumberMap map(8192);
  for (int i = 0; i < 8192; ++i) map.InsertPacket(static_cast<uint16_t>(60000 + i), Info(i, 0, 0));
  EXPECT_EQ(map.AssociationCountForTesting(), 8192u);
  // At 8192 entries InsertPacket drops 8192 - 3 * 8192 / 4 = 2048, leaving 6144 plus the new one,
  // 6145, and 60000 + 2048 is the oldest kept.
  map.InsertPacket(static_cast<uint16_t>(60000 + 8192), Info(8192, false, false));
  EXPECT_EQ(map.AssociationCountForTesting(), 6145u);
  EXPECT_FALSE(map.Get(static_cast<uint16_t>(60000 + 2047)));
  EXPECT_EQ(map.Get(static_cast<uint16_t>(60000 + 2048))->timestamp, 2048u);
}

TEST(RtpSequenceNumberMapTest, JumpForwardPastTheHalfDropsObsoleteEntries) {
  RtpSequenceNumberMap map(16);
  map.InsertPacket(1000, Info(1, true, false));
  map.InsertPacket(1001, Info(1, false, true));
  // 1000 + 0x8002 is behind both held numbers in RFC 3550 terms: they are
  // "ahead" of it and go.
  map.InsertPacket(static_cast<uint16_t>(1000 + 0x8002), Info(2, true, true));
  EXPECT_EQ(map.AssociationCountForTesting(), 1u);
  EXPECT_FALSE(map.Get(1000));
}

TEST(RtpSequenceNumberMapTest, InsertFrameMarksFirstAndLast) {
  RtpSequenceNumberMap map(8192);
  // Three numbers from 65535 wrap to 65535, 0 and 1 through the 16-bit cast.
  map.InsertFrame(65535, 3, 9000);
  EXPECT_EQ(*map.Get(65535), Info(9000, true, false));
  EXPECT_EQ(*map.Get(0), Info(9000, false, false));
  EXPECT_EQ(*map.Get(1), Info(9000, false, true));
  map.InsertFrame(2, 1, 12000);
  EXPECT_EQ(*map.Get(2), Info(12000, true, true));
}

}  // namespace
}  // namespace vrtc
