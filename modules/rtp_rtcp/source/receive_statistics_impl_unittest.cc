/*
 * Exercises ReceiveStatisticsImpl, which takes received RTP packets through OnRtpPacket and keeps
 * one statistician per SSRC, read back through GetStatistician, RtcpReportBlocks and the data
 * counters. The cases cover loss counting across sequence wrap, duplicates, restarts and stray
 * packets; retransmission detection from lateness; the pacing, round-robin order and clamping of
 * report blocks; eviction when too many SSRCs arrive; arrival gaps, bitrate and sampled averages.
 * Time comes only from a simulated clock that each test advances itself, so every arrival time is
 * exact. The last test checks the report blocks against a Python rendering of the RFC 3550
 * appendix algorithms on pseudo-random traces.
 */
#include "modules/rtp_rtcp/source/receive_statistics_impl.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// Default SSRC for the helpers; Lost() always reads this stream's statistician.
constexpr uint32_t kStatsSsrc = 0x1234;
// With this rate, 160 timestamp ticks make one 20 ms packet.
constexpr int kAudioRate = 8000;

// The rate set last is the timestamp rate of the packet; the tests change it together with the
// ticks per packet so that each packet still stands for a fixed span of time.
RtpPacketReceived MakePacket(uint16_t seq, uint32_t timestamp, uint32_t ssrc = kStatsSsrc,
                             size_t payload = 100, int rate = kAudioRate) {
  RtpPacketReceived packet;
  packet.SetPayloadType(111);
  packet.SetSequenceNumber(seq);
  packet.SetTimestamp(timestamp);
  packet.SetSsrc(ssrc);
  packet.AllocatePayload(payload);
  packet.set_payload_type_frequency(rate);
  return packet;
}

class ReceiveStatisticsImplTest : public ::testing::Test {
 protected:
  // Audio at 8 kHz, 20 ms per packet, arriving on time.
  void Receive(uint16_t seq, uint32_t ssrc = kStatsSsrc) {
    // Sequence 3 gets timestamp 480; this helper never advances the clock, so the caller sets the
    // spacing between packets.
    stats_.OnRtpPacket(MakePacket(seq, static_cast<uint32_t>(seq) * 160, ssrc));
  }
  // Dereferences the statistician without a check, so call it only after a packet for kStatsSsrc
  // has arrived; false keeps the largest arrival gap. The value goes negative when duplicates
  // outnumber losses.
  int32_t Lost() { return stats_.GetStatistician(kStatsSsrc)->GetStats(false).packets_lost; }

  // Starts at 100000 ms, the value LateOldPacketCountsAsRetransmission expects as the first packet
  // time.
  rtp_test::SimulatedClock clock_{100000};
  // Declared after clock_ so the clock is built before the statistics take its address.
  ReceiveStatisticsImpl stats_{&clock_};
};

TEST_F(ReceiveStatisticsImplTest, LossFollowsSequenceOrder) {
  struct Case {
    std::vector<uint16_t> sequence;
    std::vector<int32_t> loss_after_each;
  };
  // Loss is expected minus received: for 65535, 0, 2 the extended range spans 4 numbers and 3
  // arrived, giving 1. A lone first packet reads -1 in every case.
  const Case cases[] = {
      {{1, 2, 3}, {-1, 0, 0}},
      {{1, 2, 4, 3}, {-1, 0, 1, 0}},
      {{65534, 65535, 0, 1}, {-1, 0, 0, 0}},      // wrap
      {{65535, 0, 2}, {-1, 0, 1}},                // wrap right after the first
      {{1, 2, 2, 3}, {-1, 0, -1, -1}},            // a duplicate counts as received
      {{1, 2, 100, 101, 102}, {-1, 0, 0, 0, 0}},  // restart: the jump is no loss
      {{1, 2, 100, 4}, {-1, 0, 0, 0}},            // a stray packet, then on
  };
  for (const Case& c : cases) {
    // A fresh instance per case, so sequence state from one case never leaks into the next.
    ReceiveStatisticsImpl stats(&clock_);
    for (size_t i = 0; i < c.sequence.size(); ++i) {
      stats.OnRtpPacket(MakePacket(c.sequence[i], c.sequence[i] * 160u));
      // 20 ms per packet matches the 160-tick timestamp step, so every packet arrives on time.
      clock_.AdvanceMs(20);
      EXPECT_EQ(stats.GetStatistician(kStatsSsrc)->GetStats(false).packets_lost,
                c.loss_after_each[i])
          << "case starting " << c.sequence[0] << ", packet " << i;
    }
  }
}

TEST_F(ReceiveStatisticsImplTest, LateOldPacketCountsAsRetransmission) {
  // Enabled for this SSRC before its first packet.
  stats_.EnableRetransmitDetection(kStatsSsrc, true);
  for (uint16_t seq : {1, 2, 4}) {
    Receive(seq);
    clock_.AdvanceMs(20);
  }
  // 3 is missing from 1..4.
  EXPECT_EQ(Lost(), 1);
  // Packet 3 should have arrived 20 ms before packet 4; it comes 200 ms late.
  clock_.AdvanceMs(200);
  // Packets 1, 2 and 4 came at 100000, 100020 and 100040 ms; the clock then moved 20 + 200 ms, so
  // 3 arrives at 100260 ms.
  Receive(3);
  StreamDataCounters counters = stats_.GetStatistician(kStatsSsrc)->GetReceiveStreamDataCounters();
  EXPECT_EQ(Lost(), 0);
  // The late packet counts both as transmitted (4 of 4) and as one retransmission, and it cancels
  // the earlier loss.
  EXPECT_EQ(counters.transmitted.packets, 4u);
  EXPECT_EQ(counters.retransmitted.packets, 1u);
  EXPECT_EQ(counters.first_packet_time_ms, 100000);

  // Two packets of one video frame swapped on the way, neither late: no
  // retransmission.
  ReceiveStatisticsImpl other(&clock_);
  other.EnableRetransmitDetection(kStatsSsrc, true);
  // At 90 kHz, 3000 ticks is 33.3 ms, matching the 33 ms step, so packets 3 and 2 of the frame
  // stamped 3000 are on time even though 2 comes after 3.
  other.OnRtpPacket(MakePacket(1, 0, kStatsSsrc, 100, 90000));
  clock_.AdvanceMs(33);
  other.OnRtpPacket(MakePacket(3, 3000, kStatsSsrc, 100, 90000));
  other.OnRtpPacket(MakePacket(2, 3000, kStatsSsrc, 100, 90000));
  EXPECT_EQ(
      other.GetStatistician(kStatsSsrc)->GetReceiveStreamDataCounters().retransmitted.packets,
      0u);
}

TEST_F(ReceiveStatisticsImplTest, RestartBackToNumbersInTheWindowIsADuplicate) {
  // Ten packets back to back; the clock never moves in this test.
  for (uint16_t seq = 1; seq <= 10; ++seq) Receive(seq);
  // The jump to 1000 is not counted as 989 losses, and 1001 right after it confirms the new
  // numbering, so loss stays 0.
  Receive(1000);
  Receive(1001);
  EXPECT_EQ(Lost(), 0);
  Receive(5);  // held as a restart candidate
  Receive(6);  // follows it, but 6 was already received
  // 5 and 6 fall among numbers already received, so both count as duplicates.
  EXPECT_EQ(Lost(), -2);
  // Every packet is counted, held candidates included: 10 + 2 + 2 = 14.
  EXPECT_EQ(stats_.GetStatistician(kStatsSsrc)->GetStats(false).packet_counter.packets, 14u);
}

TEST_F(ReceiveStatisticsImplTest, ReportBlocksAtMostOncePerSecondAndNotWhenSilent) {
  Receive(1);
  clock_.AdvanceMs(20);
  Receive(3);
  // The argument caps the number of blocks one call returns, as ReportBlocksGoRoundTheStreams
  // shows with a cap of 2.
  std::vector<rtcp::ReportBlock> blocks = stats_.RtcpReportBlocks(31);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].source_ssrc(), kStatsSsrc);
  EXPECT_EQ(blocks[0].extended_high_seq_num(), 3u);
  EXPECT_EQ(blocks[0].cumulative_lost_signed(), 1);
  // 1..3 expected and 2 missing: 255 · 1 / 3 = 85, which the percent getter turns into 85 · 100 /
  // 255 = 33.
  EXPECT_EQ(blocks[0].fraction_lost(), 255 * 1 / 3);
  EXPECT_EQ(stats_.GetStatistician(kStatsSsrc)->GetFractionLostInPercent(), 85 * 100 / 255);

  clock_.AdvanceMs(500);
  Receive(4);
  // Only 520 ms have passed since the last report, so no block, even though a new packet came.
  EXPECT_TRUE(stats_.RtcpReportBlocks(31).empty());
  // Now 1120 ms since the last report; 5 is skipped.
  clock_.AdvanceMs(600);
  Receive(6);
  blocks = stats_.RtcpReportBlocks(31);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].fraction_lost(), 255 * 1 / 3);  // 4 and 6 of 4..6
  // Smoothed: 33 / 2 + 85 * 100 / 510.
  EXPECT_EQ(stats_.GetStatistician(kStatsSsrc)->GetFractionLostInPercent(), 16 + 16);

  clock_.AdvanceMs(8000);
  // Over a second has passed, but no packet came since the last report, so the silent stream gets
  // no block.
  EXPECT_TRUE(stats_.RtcpReportBlocks(31).empty());
  Receive(7);
  Receive(8);
  EXPECT_EQ(stats_.RtcpReportBlocks(31).size(), 1u);
}

TEST_F(ReceiveStatisticsImplTest, FractionLostInPercentBeforeAnyReport) {
  // No statistician exists before an SSRC's first packet.
  EXPECT_EQ(stats_.GetStatistician(kStatsSsrc), nullptr);
  Receive(1);
  // One packet tells nothing yet: the highest is still "before the first".
  EXPECT_EQ(stats_.GetStatistician(kStatsSsrc)->GetFractionLostInPercent(), absl::nullopt);
  Receive(2);
  EXPECT_EQ(stats_.GetStatistician(kStatsSsrc)->GetFractionLostInPercent(), 0);
  Receive(5);  // 3 and 4 missing of 1..5
  // 1..5 expected and 3 received: 2 / 5 = 40 percent, with no report block made yet.
  EXPECT_EQ(stats_.GetStatistician(kStatsSsrc)->GetFractionLostInPercent(), 40);
}

TEST_F(ReceiveStatisticsImplTest, NegativeLossIsReportedAsZeroAndLaterLossCountsFromThere) {
  Receive(1);
  Receive(2);
  Receive(2);
  Receive(2);  // two duplicates: loss -2
  // Over a second, so the next call yields a block.
  clock_.AdvanceMs(1100);
  std::vector<rtcp::ReportBlock> blocks = stats_.RtcpReportBlocks(1);
  ASSERT_EQ(blocks.size(), 1u);
  // The raw -2 is reported as 0.
  EXPECT_EQ(blocks[0].cumulative_lost_signed(), 0);
  Receive(5);
  clock_.AdvanceMs(1100);
  Receive(6);
  blocks = stats_.RtcpReportBlocks(1);
  ASSERT_EQ(blocks.size(), 1u);
  // Counting on from the reported 0 gives 2; adding the two new losses to the raw -2 would have
  // given 0.
  EXPECT_EQ(blocks[0].cumulative_lost_signed(), 2);  // 3 and 4
}

TEST_F(ReceiveStatisticsImplTest, ReportBlocksGoRoundTheStreams) {
  // Streams are created out of SSRC order, which shows that the blocks come sorted by SSRC.
  for (uint32_t ssrc : {30u, 10u, 20u}) {
    Receive(1, ssrc);
    Receive(2, ssrc);
  }
  std::vector<uint32_t> order;
  for (int round = 0; round < 3; ++round) {
    // Each call returns at most two blocks and resumes after the last SSRC it reported: 10, 20 /
    // 30, 10 / 20, 30.
    for (const rtcp::ReportBlock& block : stats_.RtcpReportBlocks(2))
      order.push_back(block.source_ssrc());
    // Over a second later, with a new packet on every stream, all three are due again at the next
    // call.
    clock_.AdvanceMs(1100);
    for (uint32_t ssrc : {30u, 10u, 20u}) Receive(3 + round, ssrc);
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{10, 20, 30, 10, 20, 30}));
}

TEST_F(ReceiveStatisticsImplTest, TooManySsrcsEvictTheLongestSilent) {
  // Captures warnings so the eviction message can be checked.
  test::ScopedLogCapture log(rtc::LS_WARNING);
  for (uint32_t ssrc = 1; ssrc <= ReceiveStatisticsImpl::kMaxStatisticians; ++ssrc) {
    Receive(1, ssrc);
    // 1 ms apart, so SSRC 1 is the oldest and SSRC 2 the next oldest.
    clock_.AdvanceMs(1);
  }
  Receive(2, 1);  // SSRC 1 is active again; 2 is now the longest silent
  // One SSRC over the limit forces an eviction.
  Receive(1, 100000);
  EXPECT_NE(stats_.GetStatistician(1), nullptr);
  EXPECT_EQ(stats_.GetStatistician(2), nullptr);
  EXPECT_NE(stats_.GetStatistician(100000), nullptr);
  EXPECT_TRUE(log.Contains("Too many received SSRCs"));
}

TEST_F(ReceiveStatisticsImplTest, ArrivalGapsTimeSinceLastAndBitrate) {
  for (uint16_t seq = 1; seq <= 100; ++seq) {
    // 12-byte header + 88 bytes every 10 ms: 80 kbps.
    stats_.OnRtpPacket(MakePacket(seq, seq * 80u, kStatsSsrc, 88));
    // A single 70 ms gap after packet 50; every other step is 10 ms, including the step after the
    // last packet.
    clock_.AdvanceMs(seq == 50 ? 70 : 10);
  }
  StreamStatistician* s = stats_.GetStatistician(kStatsSsrc);
  // Reads and clears the largest gap, so the next read finds none.
  RtpReceiveStats stats = s->GetStats(/*reset_largest_gap=*/true);
  EXPECT_EQ(stats.largest_arrival_gap_ms, 70);
  EXPECT_EQ(stats.time_since_last_packet_ms, 10);
  EXPECT_FALSE(s->GetStats(false).largest_arrival_gap_ms.has_value());
  // Sets a 1000 ms window; 100 bytes every 10 ms is 80000 bps, checked with a 10 percent
  // tolerance.
  EXPECT_NEAR(s->BitrateReceived(1000, /*set_window=*/true), 80000, 8000);
  // A window above the 3000 ms maximum is refused; the 1000 ms one stays.
  EXPECT_NEAR(s->BitrateReceived(5000, true), 80000, 8000);
}

TEST_F(ReceiveStatisticsImplTest, AveragesOfSampledLossAndJitter) {
  Receive(1);
  Receive(3);
  clock_.AdvanceMs(1100);
  Receive(4);
  // 2 is missing from 1..4, so the block's fraction is 255 · 1 / 4 = 63.
  ASSERT_EQ(stats_.RtcpReportBlocks(1).size(), 1u);
  StreamStatistician* s = stats_.GetStatistician(kStatsSsrc);
  // Two samples of the same values, so the averages equal them.
  s->SampleLossAndJitter();
  s->SampleLossAndJitter();
  float loss = -1;
  int32_t jitter = -1;
  s->GetAverageLossAndJitter(&loss, &jitter);
  EXPECT_FLOAT_EQ(loss, 63.0f / 255.0f);  // 1 of 4 lost
  EXPECT_EQ(jitter, static_cast<int32_t>(s->GetStats(false).jitter));
  // Zeros are expected after one read, so reading the averages clears the samples.
  s->GetAverageLossAndJitter(&loss, &jitter);
  EXPECT_EQ(loss, 0.0f);
  EXPECT_EQ(jitter, 0);
}

// RFC 3550 appendix A.3 (extended highest, cumulative and interval loss) and
// A.8 (interarrival jitter, in timestamp units, converted to ms here) on the
// trace; the fraction is scaled by 255 as the receiver reports it.
constexpr char kRfc3550Reference[] = R"PY(
import sys
RTP_SEQ_MOD = 1 << 16
lines = open(sys.argv[1]).read().split("\n")
rate = int(lines[0])
base = max_seq = cycles = None
received = 0
expected_prior = received_prior = 0
transit_last = None
jitter = 0.0
for line in lines[1:]:
    f = line.split()
    if not f:
        continue
    if f[0] == "P":
        arrival, seq, ts, in_order = int(f[1]), int(f[2]), int(f[3]), f[4] == "1"
        if base is None:
            base, max_seq, cycles = seq, seq, 0
        else:
            udelta = (seq - max_seq) % RTP_SEQ_MOD
            if udelta < 3000:
                if seq < max_seq:
                    cycles += RTP_SEQ_MOD
                max_seq = seq
        received += 1
        if in_order:
            transit = arrival * rate / 1000.0 - ts
            if transit_last is not None:
                d = abs(transit - transit_last)
                jitter += (d - jitter) / 16.0
            transit_last = transit
    else:
        ext_max = cycles + max_seq
        expected = ext_max - base + 1
        lost = expected - received
        expected_interval = expected - expected_prior
        lost_interval = expected_interval - (received - received_prior)
        expected_prior, received_prior = expected, received
        fraction = 0
        if expected_interval > 0 and lost_interval > 0:
            fraction = 255 * min(lost_interval, expected_interval) // expected_interval
        print(ext_max, lost, fraction, "%.3f" % (jitter * 1000.0 / rate))
)PY";

TEST_F(ReceiveStatisticsImplTest, MatchesRfc3550ReferenceOnSyntheticTraces) {
  // The reference is a Python script, so the test is skipped where python3 is absent.
  if (test::FindTool("/usr/bin/python3").empty()) NORVANE_SKIP_WITHOUT_TOOL("python3 is not installed");
  struct Trace {
    int rate;
    uint32_t ticks_per_packet;
    bool reorder;  // swap neighbours and duplicate now and then
  };
  for (const Trace& t :
       {Trace{8000, 160, true}, Trace{90000, 3000, false}, Trace{48000, 960, false}}) {
    ReceiveStatisticsImpl stats(&clock_);
    std::ostringstream trace;
    // The script reads the rate from the first line to convert jitter; after it come a P line per
    // delivered packet and an R line per report.
    trace << t.rate << "\n";
    std::vector<std::string> ours;
    uint32_t lcg = 12345;
    // A fixed-seed linear congruential generator, so every run makes the same trace; it returns
    // the upper bits because the low bits of such a generator repeat with short periods.
    auto next = [&lcg](uint32_t range) {
      lcg = lcg * 1103515245u + 12345u;
      return (lcg >> 16) % range;
    };
    const int64_t start_ms = clock_.NowMs();
    // Starts 536 below the wrap, so the 3000 numbers pass 65535 and continue from 0.
    uint16_t seq = 65000;  // crosses the wrap
    int64_t last_report_ms = start_ms;
    for (int i = 0; i < 3000; ++i, ++seq) {
      // About 5 percent of the numbers are never sent; seq still advances through the loop
      // increment.
      if (next(100) < 5) continue;  // lost
      const uint32_t ts = 1000 + static_cast<uint32_t>(i) * t.ticks_per_packet;
      // The nominal send time plus 0..39 ms of delay.
      const int64_t arrival = start_ms + i * 20 + next(40);
      // The clock cannot run backwards, so a packet whose delay would put it before an earlier
      // delivery is dropped; both sides count it as lost.
      if (arrival < clock_.NowMs()) continue;  // keep arrival order = delivery order
      clock_.AdvanceMs(arrival - clock_.NowMs());
      std::vector<std::pair<uint16_t, uint32_t>> batch = {{seq, ts}};
      // Now and then the next packet overtakes this one. i and seq are advanced here so that
      // packet is not sent again, and the bound keeps it within the 3000.
      if (t.reorder && next(100) < 5 && i + 1 < 3000) {
        const uint16_t later = static_cast<uint16_t>(seq + 1);
        batch.insert(batch.begin(), {later, ts + t.ticks_per_packet});
        ++seq;
        ++i;
      }
      // A duplicate repeats the last packet of the batch.
      if (t.reorder && next(100) < 3) batch.push_back(batch.back());
      for (size_t k = 0; k < batch.size(); ++k) {
        // Only the first packet of a batch is flagged as in order, and the script takes jitter
        // samples from those alone.
        const bool in_order = k == 0;
        stats.OnRtpPacket(MakePacket(batch[k].first, batch[k].second, kStatsSsrc, 100, t.rate));
        trace << "P " << clock_.NowMs() << " " << batch[k].first << " " << batch[k].second << " "
              << (in_order ? 1 : 0) << "\n";
      }
      // More than a second since the last report, and a packet has just arrived, so exactly one
      // block is expected.
      if (clock_.NowMs() - last_report_ms >= 1100) {
        last_report_ms = clock_.NowMs();
        std::vector<rtcp::ReportBlock> blocks = stats.RtcpReportBlocks(1);
        ASSERT_EQ(blocks.size(), 1u);
        trace << "R\n";
        std::ostringstream line;
        line << blocks[0].extended_high_seq_num() << " " << blocks[0].cumulative_lost_signed()
             << " " << static_cast<int>(blocks[0].fraction_lost()) << " " << blocks[0].jitter();
        ours.push_back(line.str());
      }
    }
    test::CommandResult result = test::RunPythonScript(kRfc3550Reference, trace.str());
    ASSERT_EQ(result.exit_status, 0) << result.output;
    std::istringstream reference(result.output);
    // 3000 packets 20 ms apart span 60 s, so reports at least 1.1 s apart come to about 50; this
    // bound makes sure the comparison covered the trace.
    ASSERT_GT(ours.size(), 40u);
    for (size_t r = 0; r < ours.size(); ++r) {
      uint32_t ext_max;
      int32_t lost;
      int fraction;
      double jitter_ms;
      // Each script line is one report: extended highest, cumulative lost, fraction and jitter in
      // ms.
      ASSERT_TRUE(reference >> ext_max >> lost >> fraction >> jitter_ms) << "report " << r;
      std::istringstream mine(ours[r]);
      uint32_t my_ext_max, my_jitter;
      int32_t my_lost;
      int my_fraction;
      mine >> my_ext_max >> my_lost >> my_fraction >> my_jitter;
      EXPECT_EQ(my_ext_max, ext_max) << "rate " << t.rate << " report " << r;
      EXPECT_EQ(my_lost, lost) << "rate " << t.rate << " report " << r;
      EXPECT_EQ(my_fraction, fraction) << "rate " << t.rate << " report " << r;
      // The receiver also samples jitter from late and duplicate packets,
      // which the appendix leaves out: compare on in-order traces. Each
      // sample truncated to whole ms and the report truncating ms x 16 keep
      // it within 2 ms of the exact value.
      if (!t.reorder) {
        EXPECT_NEAR(my_jitter, jitter_ms, 2.0) << "rate " << t.rate << " report " << r;
      }
    }
  }
}

}  // namespace
}  // namespace vrtc
