/*
 * Checks the packet history against a simulated clock that starts at 100000 ms: storage modes,
 * sequence-number wrap and gap slots, culling by age, count and capacity, gating of pending and
 * in-flight packets, the padding choice, culling of acknowledged packets, and the active-NACK
 * look-back. Tests use the fixture history, which stores up to 100 packets, unless they build
 * their own, and most put packets with the current clock time as their send time.
 */
#include "modules/rtp_rtcp/source/rtp_packet_history.h"

#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using StorageMode = RtpPacketHistory::StorageMode;

// Each packet gets a fixed SSRC, a capture time and `payload_size` bytes of payload, so its size
// is the 12-byte RTP fixed header plus that payload.
std::unique_ptr<RtpPacketToSend> MakePacket(uint16_t seq, size_t payload_size = 10) {
  auto packet = std::make_unique<RtpPacketToSend>();
  packet->SetSequenceNumber(seq);
  packet->SetSsrc(0x1234);
  packet->set_capture_time_ms(1);
  packet->AllocatePayload(payload_size);
  return packet;
}

// Used as the Encapsulator: it copies the stored packet, so every fetch through it succeeds.
std::unique_ptr<RtpPacketToSend> Copy(const RtpPacketToSend& stored) {
  return std::make_unique<RtpPacketToSend>(stored);
}

class RtpPacketHistoryTest : public ::testing::Test {
 protected:
  RtpPacketHistoryTest() : clock_(100000), history_(&clock_) {
    // The history goes from disabled to enabled here, so no purge warning is logged.
    history_.SetStorePacketsStatus(StorageMode::kStoreAndCull, 100);
  }
  void Put(uint16_t seq) { history_.PutRtpPacket(MakePacket(seq), clock_.NowMs()); }

  rtp_test::SimulatedClock clock_;
  RtpPacketHistory history_;
};

TEST_F(RtpPacketHistoryTest, DisabledStoresNothing) {
  // Switching to kDisabled also purges, without the warning, and PutRtpPacket then drops the
  // packet.
  history_.SetStorePacketsStatus(StorageMode::kDisabled, 100);
  Put(1);
  EXPECT_FALSE(history_.GetPacketState(1));
  EXPECT_EQ(history_.GetPacketAndMarkAsPending(1, Copy), nullptr);
  EXPECT_EQ(history_.GetPayloadPaddingPacket(Copy), nullptr);
}

TEST_F(RtpPacketHistoryTest, ReEnablingPurgesWithAWarning) {
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  Put(1);
  // The old and the new mode are both enabled, the only case that logs.
  history_.SetStorePacketsStatus(StorageMode::kStoreAndCull, 10);
  EXPECT_TRUE(log.Contains("Purging packet history in order to re-set status."));
  EXPECT_FALSE(history_.GetPacketState(1));
}

TEST_F(RtpPacketHistoryTest, SequenceNumbersWrapIntoConsecutiveSlots) {
  // GetPacketIndex maps 65534, 65535, 0 and 1 to indices 0..3, so there are no gap slots; 2 would
  // be index 4, past the end.
  for (uint16_t seq : {65534, 65535, 0, 1}) Put(seq);
  EXPECT_EQ(history_.SlotCountForTesting(), 4u);
  auto state = history_.GetPacketState(0);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->rtp_sequence_number, 0);
  EXPECT_TRUE(history_.GetPacketState(65534));
  EXPECT_TRUE(history_.GetPacketState(1));
  EXPECT_FALSE(history_.GetPacketState(2));
}

TEST_F(RtpPacketHistoryTest, OlderPacketAddsEmptySlotsAtTheFront) {
  Put(10);
  // Packet 8 gets index -2, so two slots go in front, giving 8, an empty 9, and 10.
  Put(8);
  EXPECT_EQ(history_.SlotCountForTesting(), 3u);
  EXPECT_FALSE(history_.GetPacketState(9));
  EXPECT_TRUE(history_.GetPacketState(8));
  EXPECT_TRUE(history_.GetPacketState(10));
  // Wrapped backwards: 65535 is older than 0.
  RtpPacketHistory history(&clock_);
  history.SetStorePacketsStatus(StorageMode::kStoreAndCull, 100);
  history.PutRtpPacket(MakePacket(0), clock_.NowMs());
  // With front 0, packet 65535 gets index -1 rather than 65535, so only one slot is added.
  history.PutRtpPacket(MakePacket(65535), clock_.NowMs());
  EXPECT_EQ(history.SlotCountForTesting(), 2u);
  EXPECT_TRUE(history.GetPacketState(65535));
}

TEST_F(RtpPacketHistoryTest, DuplicateReplacesTheStoredPacket) {
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  Put(5);
  history_.PutRtpPacket(MakePacket(5, 40), clock_.NowMs());
  EXPECT_TRUE(log.Contains("Duplicate packet inserted: 5"));
  auto state = history_.GetPacketState(5);
  ASSERT_TRUE(state);
  // The 12-byte fixed header plus the 40-byte payload of the replacement.
  EXPECT_EQ(state->packet_size, 12u + 40u);
}

TEST_F(RtpPacketHistoryTest, CullsByCountOnlyOncePacketsOutliveTheirDuration) {
  history_.SetStorePacketsStatus(StorageMode::kStoreAndCull, 5);
  history_.SetRtt(100);  // packet duration max(300, 1000) = 1000 ms
  Put(1);
  clock_.AdvanceMs(1000);
  // At +1000 ms the front packet 1 is no longer younger than its 1000 ms duration, but each put
  // sees fewer than 5 slots and 1 is under 3000 ms old.
  for (uint16_t seq = 2; seq <= 5; ++seq) Put(seq);
  // Fewer than 5 were stored at each insert: 1 stays although 1000 ms old.
  EXPECT_TRUE(history_.GetPacketState(1));
  Put(6);  // now 5 are stored: the old one goes
  EXPECT_FALSE(history_.GetPacketState(1));
  EXPECT_TRUE(history_.GetPacketState(2));
}

TEST_F(RtpPacketHistoryTest, CullsVeryOldPacketsRegardlessOfCount) {
  history_.SetRtt(100);
  Put(1);
  // At 2999 ms packet 1 is past its 1000 ms duration, but the queue holds 1 of 100 slots and the
  // packet is under 3000 ms old.
  clock_.AdvanceMs(2999);
  Put(2);
  EXPECT_TRUE(history_.GetPacketState(1));
  clock_.AdvanceMs(1);   // 3 x 1000 ms
  // Packet 1 is now exactly 3000 ms old, which meets the three-duration limit; packet 2, 1 ms old,
  // stops the loop.
  history_.SetRtt(100);  // culls at once
  EXPECT_FALSE(history_.GetPacketState(1));
  EXPECT_TRUE(history_.GetPacketState(2));
}

TEST_F(RtpPacketHistoryTest, LargeRttKeepsPacketsLonger) {
  history_.SetStorePacketsStatus(StorageMode::kStoreAndCull, 1);
  history_.SetRtt(500);  // duration 1500 ms
  Put(1);
  // At 1499 ms the front is still inside its 1500 ms duration, so the count limit of 1 does not
  // apply yet.
  clock_.AdvanceMs(1499);
  Put(2);
  EXPECT_TRUE(history_.GetPacketState(1));
  clock_.AdvanceMs(1);
  // Send time + 1500 now equals the clock, so the front is past its duration, and one slot already
  // meets the limit of 1.
  Put(3);
  EXPECT_FALSE(history_.GetPacketState(1));
}

TEST_F(RtpPacketHistoryTest, PendingPacketsBlockCulling) {
  history_.SetStorePacketsStatus(StorageMode::kStoreAndCull, 1);
  history_.PutRtpPacket(MakePacket(1), absl::nullopt);  // still in the pacer
  // 10 s is past the three-duration limit, yet the pending front stops culling.
  clock_.AdvanceMs(10000);
  Put(2);
  auto state = history_.GetPacketState(1);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->pending_transmission);
}

TEST_F(RtpPacketHistoryTest, HardCapacityLimit) {
  // The requested size is capped at 9600; every packet is pending, so only the capacity rule
  // removes the front.
  history_.SetStorePacketsStatus(StorageMode::kStoreAndCull, 20000);
  history_.PutRtpPacket(MakePacket(0), absl::nullopt);  // pending: not culled by age
  for (uint16_t seq = 1; seq < RtpPacketHistory::kMaxCapacity + 10; ++seq) {
    history_.PutRtpPacket(MakePacket(seq), absl::nullopt);
  }
  EXPECT_LE(history_.SlotCountForTesting(), RtpPacketHistory::kMaxCapacity);
  EXPECT_FALSE(history_.GetPacketState(0));
}

TEST_F(RtpPacketHistoryTest, RecentRetransmissionIsInFlightForOneRtt) {
  history_.SetRtt(100);
  Put(1);
  ASSERT_NE(history_.GetPacketAndMarkAsPending(1, Copy), nullptr);
  history_.MarkPacketAsSent(1);
  // 50 ms after the retransmission, with RTT 100, it may still be in flight, so both queries hide
  // it; at 100 ms it shows again.
  clock_.AdvanceMs(50);
  EXPECT_FALSE(history_.GetPacketState(1));
  EXPECT_EQ(history_.GetPacketAndMarkAsPending(1, Copy), nullptr);
  clock_.AdvanceMs(50);
  auto state = history_.GetPacketState(1);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->times_retransmitted, 1u);
}

TEST_F(RtpPacketHistoryTest, PendingGetSucceedsOnceUntilSent) {
  Put(7);
  // The first fetch marks 7 pending, so the second is refused.
  EXPECT_NE(history_.GetPacketAndMarkAsPending(7, Copy), nullptr);
  EXPECT_EQ(history_.GetPacketAndMarkAsPending(7, Copy), nullptr);
  EXPECT_TRUE(history_.GetPacketState(7)->pending_transmission);
  // A refused encapsulation leaves the packet available.
  Put(8);
  EXPECT_EQ(history_.GetPacketAndMarkAsPending(
                8, [](const RtpPacketToSend&) { return std::unique_ptr<RtpPacketToSend>(); }),
            nullptr);
  EXPECT_FALSE(history_.GetPacketState(8)->pending_transmission);
  history_.MarkPacketAsSent(7);
  EXPECT_FALSE(history_.GetPacketState(7)->pending_transmission);
}

TEST_F(RtpPacketHistoryTest, PaddingPrefersNeverRetransmittedThenNewest) {
  Put(1);
  Put(2);
  Put(3);
  // 3 is newest: chosen first; it then counts one retransmission.
  auto first = history_.GetPayloadPaddingPacket(Copy);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->SequenceNumber(), 3);
  // Once 3 counts one retransmission it sorts behind 2 and 1, which still have none.
  EXPECT_EQ(history_.GetPayloadPaddingPacket(Copy)->SequenceNumber(), 2);
  EXPECT_EQ(history_.GetPayloadPaddingPacket(Copy)->SequenceNumber(), 1);
  // All retransmitted once: the newest again.
  EXPECT_EQ(history_.GetPayloadPaddingPacket(Copy)->SequenceNumber(), 3);
  // A pending best candidate gives nothing.
  Put(4);
  // 4 is the newest with no retransmissions, so it is the single candidate tried; it is pending,
  // so nothing is returned.
  ASSERT_NE(history_.GetPacketAndMarkAsPending(4, Copy), nullptr);
  EXPECT_EQ(history_.GetPayloadPaddingPacket(Copy), nullptr);
}

TEST_F(RtpPacketHistoryTest, PaddingListKeepsTheMostUseful) {
  // 67 packets are put; each insert after the 62nd evicts the earliest-inserted entry.
  for (uint16_t seq = 0; seq < RtpPacketHistory::kMaxPaddingHistory + 5; ++seq) Put(seq);
  // The newest is offered first; the list never grows past its cap.
  EXPECT_EQ(history_.GetPayloadPaddingPacket(Copy)->SequenceNumber(),
            RtpPacketHistory::kMaxPaddingHistory + 4);
}

TEST_F(RtpPacketHistoryTest, CullAcknowledgedAndClear) {
  for (uint16_t seq = 1; seq <= 4; ++seq) Put(seq);
  // 99 lies past the last slot and is skipped; 1 is the front, so removing it pops its slot and 2
  // becomes the front.
  history_.CullAcknowledgedPackets({1, 3, 99});
  EXPECT_FALSE(history_.GetPacketState(1));
  EXPECT_TRUE(history_.GetPacketState(2));
  EXPECT_FALSE(history_.GetPacketState(3));
  history_.Clear();
  EXPECT_FALSE(history_.GetPacketState(2));
  EXPECT_EQ(history_.GetStorageMode(), StorageMode::kStoreAndCull);
}

// Packets sent every 20 ms; step k looks k intervals back from the newest.
TEST_F(RtpPacketHistoryTest, ActiveNackIntervalFollowsRttWithinBounds) {
  struct Case {
    int64_t rtt_ms;
    int64_t interval_ms;
  } cases[] = {{20, 50}, {100, 150}, {400, 200}, {-1, 50}};
  for (const Case& c : cases) {
    RtpPacketHistory history(&clock_);
    history.SetStorePacketsStatus(StorageMode::kStoreAndCull, 1000);
    history.SetRtt(c.rtt_ms);
    uint16_t seq = 65500;  // crosses the wrap
    for (int i = 0; i < 60; ++i) {
      history.PutRtpPacket(MakePacket(seq), clock_.NowMs());
      ++seq;
      clock_.AdvanceMs(20);
    }
    const uint16_t newest = static_cast<uint16_t>(seq - 1);
    for (int step = 1; step <= 3; ++step) {
      uint16_t found = 0;
      // Step 1 is asked first; it fixes the interval that steps 2 and 3 then reuse.
      ASSERT_TRUE(history.GetPacketSeqForActiveNack(step, newest, &found)) << c.rtt_ms;
      // The first packet sent at or before newest - step * interval.
      const int64_t back = (step * c.interval_ms + 19) / 20;
      // For example, with RTT 100 and step 2 the target is 300 ms before the newest send, and
      // packets 20 ms apart give back = 15; with interval 50 and step 1, 69 / 20 = 3, the packet
      // 60 ms back.
      EXPECT_EQ(found, static_cast<uint16_t>(newest - back))
          << "rtt " << c.rtt_ms << " step " << step;
    }
  }
}

TEST_F(RtpPacketHistoryTest, ActiveNackCachesDistanceUntilReset) {
  ::test::ScopedLogCapture log(rtc::LS_SENSITIVE);
  uint16_t found = 0;
  // The empty history fails after the step check and the interval update.
  EXPECT_FALSE(history_.GetPacketSeqForActiveNack(1, 0, &found));
  EXPECT_TRUE(log.Contains("[ACTIVE_NACK] GetPacketSeqForActiveNack PacketHistory Empty"));
  // RTT 20 gives 30 ms, raised to the 50 ms minimum.
  history_.SetRtt(20);
  for (uint16_t seq = 100; seq < 110; ++seq) {
    Put(seq);
    clock_.AdvanceMs(10);
  }
  ASSERT_TRUE(history_.GetPacketSeqForActiveNack(1, 109, &found));
  EXPECT_EQ(found, 104);  // 50 ms back at 10 ms per packet
  EXPECT_TRUE(log.Contains("[ACTIVE_NACK] GetPacketSeqForActiveNack  Get Time Ms:"));
  EXPECT_TRUE(log.Contains(" Rtt:20 ms Time:1 Diff:5"));
  // The distance is reused for later packets without a look-up, even when
  // the RTT changes, until the cache is reset.
  history_.SetRtt(400);
  // The cached distance 5 is taken from 200 with no look-up; the RTT of 400 goes unused because
  // step 1 is cached.
  ASSERT_TRUE(history_.GetPacketSeqForActiveNack(1, 200, &found));
  EXPECT_EQ(found, 195);
  // After the reset the interval is 1.5 x 400 = 600, lowered to 200 ms, but packet 109 was sent
  // only 90 ms after packet 100, so no stored packet is old enough.
  history_.ResetActiveNackState();
  // Not enough history for a 200 ms look-back.
  EXPECT_FALSE(history_.GetPacketSeqForActiveNack(1, 109, &found));
  // Not yet sent: no time to count back from.
  history_.PutRtpPacket(MakePacket(110), absl::nullopt);
  // The back slot now holds 110 without a send time, and step 2 has no cached distance, so there
  // is no time to count back from.
  EXPECT_FALSE(history_.GetPacketSeqForActiveNack(2, 110, &found));
  EXPECT_TRUE(log.Contains("PacketHistory Back Send Time Empty"));
}

}  // namespace
}  // namespace vrtc
