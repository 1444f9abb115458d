/*
 * Drives PacketSequenceTracker through OnPacket with a fake clock and checks what it logs, which
 * numbers it keeps in order and what it holds back as late. InfoLines captures info-level log
 * lines for Contains, RecentNumbers cuts the unwrapped keys down to their low 16 bits, and Feed
 * sends a list of numbers in order.
 */
#include "engine/neteq/src/packet_sequence_tracker.h"

#include <stdint.h>

#include <vector>

#include "engine/neteq/test/info_lines.h"
#include "gtest/gtest.h"

namespace ovelo {
namespace {

// The counter is static, so it keeps running across trackers and tests; each call is 20 ms after
// the last, and no test checks an arrival time.
int64_t TrackerTestNanos() {
  static int64_t now_ns = 0;
  return now_ns += 20000000;  // 20 ms a call
}

std::vector<uint16_t> RecentNumbers(const PacketSequenceTracker& tracker) {
  std::vector<uint16_t> numbers;
  for (const auto& entry : tracker.recent_arrivals()) {
    // Only the low 16 bits are kept, so the unwrapped key 65540 reads back as 4.
    numbers.push_back(static_cast<uint16_t>(entry.first));
  }
  return numbers;
}

void Feed(PacketSequenceTracker* tracker, const std::vector<uint16_t>& numbers) {
  for (uint16_t number : numbers) tracker->OnPacket(number);
}

TEST(PacketSequenceTrackerTest, GapIsLoggedWithItsCount) {
  vrtc::ovelo::test::InfoLines log;
  PacketSequenceTracker tracker(20, &TrackerTestNanos);
  // 14 is past the expected 12, so 14 - 12 = 2 packets are logged as lost, and 14 is still
  // recorded in order.
  Feed(&tracker, {10, 11, 14});
  EXPECT_TRUE(log.Contains("Packet loss detected: 2 packets lost between seq 12 and 14"));
  EXPECT_EQ((std::vector<uint16_t>{10, 11, 14}), RecentNumbers(tracker));
}

TEST(PacketSequenceTrackerTest, LatePacketWaitsUntilItIsNextInOrder) {
  vrtc::ovelo::test::InfoLines log;
  PacketSequenceTracker tracker(20, &TrackerTestNanos);
  // 11 comes after 12, so it is queued and last_sequence stays 12; a late packet is only taken
  // when it equals last + 1, which 11 never does here.
  Feed(&tracker, {10, 12, 11});
  EXPECT_TRUE(log.Contains("Out-of-order packet detected: seq 11 received after seq 12"));
  EXPECT_EQ(12, tracker.last_sequence());
  EXPECT_EQ((std::vector<uint16_t>{10, 12}), RecentNumbers(tracker));
  EXPECT_EQ(1u, tracker.pending_count());

  // 10, 11, 13 then 12: 12 is late too and is only queued.
  PacketSequenceTracker second(20, &TrackerTestNanos);
  Feed(&second, {10, 11, 13, 12});
  EXPECT_EQ(13, second.last_sequence());
  EXPECT_EQ(1u, second.out_of_order().count(12));
  EXPECT_EQ((std::vector<uint16_t>{10, 11, 13}), RecentNumbers(second));
}

TEST(PacketSequenceTrackerTest, RepeatOfTheLastNumberCountsAsInOrder) {
  vrtc::ovelo::test::InfoLines log;
  PacketSequenceTracker tracker(20, &TrackerTestNanos);
  // The second 11 is neither past the expected 12 nor below 11, so it is recorded again under the
  // same key: no log line, and still one entry.
  Feed(&tracker, {10, 11, 11});
  EXPECT_FALSE(log.Contains("Out-of-order packet detected"));
  EXPECT_FALSE(log.Contains("Packet loss detected"));
  EXPECT_EQ(0u, tracker.pending_count());
  EXPECT_EQ((std::vector<uint16_t>{10, 11}), RecentNumbers(tracker));
}

TEST(PacketSequenceTrackerTest, KeepsTheLastTwentyInOrder) {
  PacketSequenceTracker tracker(20, &TrackerTestNanos);
  // Each in-order packet past twenty drops the smallest key, so 1 to 5 go and 6 to 25 stay.
  for (uint16_t number = 1; number <= 25; ++number) tracker.OnPacket(number);
  const std::vector<uint16_t> numbers = RecentNumbers(tracker);
  ASSERT_EQ(20u, numbers.size());
  EXPECT_EQ(6, numbers.front());
  EXPECT_EQ(25, numbers.back());
}

TEST(PacketSequenceTrackerTest, TwentyOneLatePacketsExpireTheOldestAtTheNextInOrder) {
  vrtc::ovelo::test::InfoLines log;
  PacketSequenceTracker tracker(20, &TrackerTestNanos);
  tracker.OnPacket(100);
  // All 21 numbers are below 100 and so late; expiry runs before each insert, so the 21st goes in
  // while the map holds 20 and nothing is removed yet.
  for (uint16_t number = 50; number <= 70; ++number) tracker.OnPacket(number);
  EXPECT_EQ(21u, tracker.out_of_order().size());
  EXPECT_FALSE(log.Contains("Removing expired out-of-order packet"));
  // 101 is in order; the drain finds 50 is not 102 and stops, then expiry drops the smallest key,
  // 50.
  tracker.OnPacket(101);
  EXPECT_EQ(20u, tracker.out_of_order().size());
  EXPECT_TRUE(log.Contains("Removing expired out-of-order packet: Seq 50"));
}

TEST(PacketSequenceTrackerTest, PendingQueueIsBoundedByTheHistory) {
  PacketSequenceTracker tracker(20, &TrackerTestNanos);
  tracker.OnPacket(30000);
  // Every number from 1000 to 2999 lies within half the number space below 30000, so all 5000 are
  // late and none is ever drained.
  for (int i = 0; i < 5000; ++i) tracker.OnPacket(static_cast<uint16_t>(1000 + i % 2000));
  EXPECT_LE(tracker.pending_count(), 20u);
  EXPECT_LE(tracker.out_of_order().size(), 21u);
}

TEST(PacketSequenceTrackerTest, WrapKeepsOrderAndNewestHistory) {
  vrtc::ovelo::test::InfoLines log;
  PacketSequenceTracker tracker(20, &TrackerTestNanos);
  uint16_t number = 65520;
  // Sixteen packets 65520..65535 and then 0..23 unwrap to 65520..65559, so the newest twenty keys
  // are 65540..65559.
  for (int i = 0; i < 40; ++i) tracker.OnPacket(number++);
  // Across the wrap every packet is in order: no loss, no late packet.
  EXPECT_FALSE(log.Contains("Packet loss detected"));
  EXPECT_FALSE(log.Contains("Out-of-order packet detected"));
  EXPECT_EQ(0u, tracker.pending_count());
  const std::vector<uint16_t> numbers = RecentNumbers(tracker);
  ASSERT_EQ(20u, numbers.size());
  EXPECT_EQ(4, numbers.front());  // the newest twenty: 4 .. 23
  EXPECT_EQ(23, numbers.back());

  // A packet from before the wrap is late; one after a gap is a loss.
  tracker.OnPacket(65534);
  EXPECT_TRUE(log.Contains("Out-of-order packet detected: seq 65534 received after seq 23"));
  tracker.OnPacket(26);
  EXPECT_TRUE(log.Contains("Packet loss detected: 2 packets lost between seq 24 and 26"));
}

TEST(PacketSequenceTrackerTest, FirstPacketMayBeZero) {
  vrtc::ovelo::test::InfoLines log;
  PacketSequenceTracker tracker(20, &TrackerTestNanos);
  Feed(&tracker, {0, 1, 2});
  EXPECT_FALSE(log.Contains("Packet loss detected"));
  EXPECT_EQ((std::vector<uint16_t>{0, 1, 2}), RecentNumbers(tracker));
}

}  // namespace
}  // namespace ovelo
