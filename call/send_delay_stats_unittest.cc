/*
 * Drives SendDelayStats with a simulated clock starting at 1000000 ms and two tracked SSRCs,
 * reporting each packet right after handing it over so that the delay equals the offset passed in.
 * The tests cover per-SSRC averaging and reset, unknown ids and streams, ids across the 16-bit
 * wrap, removal, the packet cap, the 11-second age limit and the destructor's log.
 */
#include "call/send_delay_stats.h"

#include <stdint.h>

#include <memory>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

constexpr uint32_t kSsrc = 0x1234;
constexpr uint32_t kOtherSsrc = 0x5678;

class SendDelayStatsTest : public ::testing::Test {
 protected:
  SendDelayStatsTest() : clock_(1000000), stats_(std::make_unique<SendDelayStats>(&clock_)) {
    stats_->AddSsrcs({kSsrc, kOtherSsrc});
  }
  // Hands packet `id` to the transport now and reports it sent `delay_ms`
  // later (the clock does not move).
  bool SendAndSent(uint16_t id, int64_t delay_ms, uint32_t ssrc = kSsrc) {
    stats_->OnSendPacket(id, clock_.NowMs(), ssrc);
    return stats_->OnSentPacket(id, clock_.NowMs() + delay_ms);
  }

  rtp_test::SimulatedClock clock_;
  std::unique_ptr<SendDelayStats> stats_;
};

TEST_F(SendDelayStatsTest, DelaysAreAccumulatedPerSsrcAndReset) {
  EXPECT_TRUE(SendAndSent(1, 5));
  EXPECT_TRUE(SendAndSent(2, 15));
  EXPECT_TRUE(SendAndSent(3, 40, kOtherSsrc));
  AggregatedStats delay;
  ASSERT_TRUE(stats_->GetAndResetStats(kSsrc, &delay));
  EXPECT_EQ(delay.num_samples, 2);
  EXPECT_EQ(delay.min, 5);
  EXPECT_EQ(delay.max, 15);
  // (5 + 15) / 2.
  EXPECT_EQ(delay.average, 10);
  EXPECT_FALSE(stats_->GetAndResetStats(kSsrc, &delay)) << "reset";
  ASSERT_TRUE(stats_->GetAndResetStats(kOtherSsrc, &delay));
  EXPECT_EQ(delay.average, 40);
}

TEST_F(SendDelayStatsTest, UnknownPacketsAndStreamsAreNotCounted) {
  EXPECT_FALSE(stats_->OnSentPacket(-1, clock_.NowMs()));
  EXPECT_FALSE(stats_->OnSentPacket(77, clock_.NowMs()));
  // SSRC 0x9999 was never added, so the send leaves no entry and the report finds nothing.
  EXPECT_FALSE(SendAndSent(8, 3, /*ssrc=*/0x9999));
  EXPECT_TRUE(SendAndSent(9, 3));
  // The first report erased the entry.
  EXPECT_FALSE(stats_->OnSentPacket(9, clock_.NowMs())) << "reported once";
}

TEST_F(SendDelayStatsTest, PacketIdsAcrossTheWrapFindTheirOwnPackets) {
  // Unwrapped to 65535 and 65536, so the two packets stay distinct and each report finds its own.
  stats_->OnSendPacket(65535, clock_.NowMs(), kSsrc);
  stats_->OnSendPacket(0, clock_.NowMs(), kSsrc);
  EXPECT_TRUE(stats_->OnSentPacket(0, clock_.NowMs() + 20));
  EXPECT_TRUE(stats_->OnSentPacket(65535, clock_.NowMs() + 10));
  AggregatedStats delay;
  ASSERT_TRUE(stats_->GetAndResetStats(kSsrc, &delay));
  EXPECT_EQ(delay.min, 10);
  EXPECT_EQ(delay.max, 20);
}

TEST_F(SendDelayStatsTest, RemovedSsrcReportsNothing) {
  stats_->OnSendPacket(1, clock_.NowMs(), kSsrc);
  EXPECT_TRUE(SendAndSent(2, 5));
  stats_->RemoveSsrc(kSsrc);
  // The waiting packet 1 went with the SSRC.
  EXPECT_EQ(stats_->pending_packets(), 0u);
  EXPECT_FALSE(stats_->OnSentPacket(1, clock_.NowMs()));
  AggregatedStats delay;
  EXPECT_FALSE(stats_->GetAndResetStats(kSsrc, &delay));
  // The SSRC is no longer tracked, so new packets are ignored.
  EXPECT_FALSE(SendAndSent(3, 5));
}

TEST_F(SendDelayStatsTest, MoreThan2000WaitingPacketsAreSkipped) {
  for (int id = 0; id <= 2000; ++id) stats_->OnSendPacket(static_cast<uint16_t>(id), clock_.NowMs(), kSsrc);
  // 2001 are held because the cap rejects only when more than 2000 already wait.
  EXPECT_EQ(stats_->pending_packets(), 2001u);
  stats_->OnSendPacket(2001, clock_.NowMs(), kSsrc);
  EXPECT_EQ(stats_->num_skipped_packets(), 1u);
  EXPECT_FALSE(stats_->OnSentPacket(2001, clock_.NowMs()));
}

TEST_F(SendDelayStatsTest, PacketWithoutReportIsDroppedAfter11Seconds) {
  stats_->OnSendPacket(100, clock_.NowMs(), kSsrc);
  // At 10999 ms packet 100 is still young enough; one more ms makes it 11000 ms old, which the
  // next send drops.
  clock_.AdvanceMs(10999);
  stats_->OnSendPacket(101, clock_.NowMs(), kSsrc);
  EXPECT_EQ(stats_->num_old_packets(), 0u);
  clock_.AdvanceMs(1);
  stats_->OnSendPacket(102, clock_.NowMs(), kSsrc);
  EXPECT_EQ(stats_->num_old_packets(), 1u);
  EXPECT_FALSE(stats_->OnSentPacket(100, clock_.NowMs()));
  // Packet 101 is only 1 ms old.
  EXPECT_TRUE(stats_->OnSentPacket(101, clock_.NowMs()));
}

// A packet whose report never comes stays up to 11 s while the ids move on
// by more than half the 16-bit space: the map must keep a consistent order
// so that the old packet is still found at the old end.
TEST_F(SendDelayStatsTest, StalePacketAcrossHalfTheIdSpaceIsStillDroppedInOrder) {
  stats_->OnSendPacket(0, clock_.NowMs(), kSsrc);
  // One second passes per 4000 ids, 10 s by id 40000, so packet 0 still waits while the ids move
  // past half the 16-bit space.
  for (int id = 1; id <= 40000; ++id) {
    if (id % 4000 == 0) clock_.AdvanceMs(1000);
    ASSERT_TRUE(SendAndSent(static_cast<uint16_t>(id), 1)) << id;
  }
  EXPECT_EQ(stats_->pending_packets(), 1u);
  clock_.AdvanceMs(1000);  // packet 0 is 11 s old now
  stats_->OnSendPacket(40001, clock_.NowMs(), kSsrc);
  EXPECT_EQ(stats_->num_old_packets(), 1u);
  // Packet 40001 was sent after the removal and is still found.
  EXPECT_TRUE(stats_->OnSentPacket(40001, clock_.NowMs() + 2));
  EXPECT_EQ(stats_->pending_packets(), 0u);
}

TEST_F(SendDelayStatsTest, DestructionLogsLossesAndStreamsWithEnoughPeriods) {
  // 130 steps of 100 ms move the clock 13 s, so this packet becomes old during the loop.
  stats_->OnSendPacket(1, clock_.NowMs(), kSsrc);  // never reported
  for (int i = 0; i < 130; ++i) {
    clock_.AdvanceMs(100);
    ASSERT_TRUE(SendAndSent(static_cast<uint16_t>(10 + i), 4));
  }
  test::ScopedLogCapture log(rtc::LS_INFO);
  stats_.reset();
  EXPECT_TRUE(log.Contains("Delay stats: number of old packets 1, skipped packets 0. Number of streams 1"));
  // Only kSsrc got a counter, and every delay was 4 ms.
  EXPECT_TRUE(log.Contains("VRTC.Video.SendDelayInMs, periodic_samples:6, {min:4, avg:4, max:4}"));
}

}  // namespace
}  // namespace vrtc
