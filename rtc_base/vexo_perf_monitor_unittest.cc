/*
 * Tests PacketTypeName, the single-window SlidingWindowRate, and NetworkRateStats, which keeps a
 * window per packet type for each of the send and receive sides. Time comes from a
 * ManualMonotonicClock that the tests advance, so window edges fall on exact milliseconds. A rate
 * is the bytes in the window divided by the given unit and truncated to two decimals.
 * RatesToString prints each rate times 8 as kbps, in ascending type order, followed by the total.
 */
#include "rtc_base/vexo_perf_monitor.h"

#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/packet_options.h"

namespace rtc {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Key;
using ::testing::Not;

TEST(PacketTypeNameTest, NamesZeroToThirteenAndUnknownOtherwise) {
  const char* const expected[] = {"AudioRTP", "AudioRTX", "AudioFEC", "VideoRTP", "VideoRTX",
                                  "VideoFEC", "DataRtp",  "Rtcp",     "Stun",     "Dtls",
                                  "Sctp",     "Padding",  "Detect",   "Icmp"};
  // Types 0 through 13 map to the table in order. Anything outside that range, whether negative or
  // very large, gives Unknown.
  for (int32_t type = 0; type < 14; ++type) {
    EXPECT_STREQ(PacketTypeName(type), expected[type]) << type;
  }
  EXPECT_STREQ(PacketTypeName(14), "Unknown");
  EXPECT_STREQ(PacketTypeName(-1), "Unknown");
  EXPECT_STREQ(PacketTypeName(1 << 30), "Unknown");
}

TEST(SlidingWindowRateTest, SampleExactlyOneWindowOldStillCounts) {
  SlidingWindowRate window(1000);
  window.AddSample(5000, 1024);
  // A sample exactly 1000 ms old is still inside the window: 1024 / 1024 = 1.0. One millisecond
  // later, Rate() itself evicts it, which clears both the count and the byte sum.
  EXPECT_EQ(window.Rate(6000, 1024), 1.0);
  EXPECT_EQ(window.sample_count(), 1);
  EXPECT_EQ(window.Rate(6001, 1024), 0.0);
  EXPECT_EQ(window.sample_count(), 0);
  EXPECT_EQ(window.sum_bytes(), 0);
}

TEST(SlidingWindowRateTest, AddingDropsExpiredSamples) {
  SlidingWindowRate window(1000);
  window.AddSample(0, 100);
  window.AddSample(500, 200);
  window.AddSample(1200, 300);  // the sample at 0 is now more than 1 s old
  EXPECT_EQ(window.sample_count(), 2);
  // Only the two recent samples remain: 200 + 300 = 500.
  EXPECT_EQ(window.sum_bytes(), 500);
}

TEST(SlidingWindowRateTest, RateIsTruncatedToTwoDecimals) {
  SlidingWindowRate window(1000);
  window.AddSample(0, 1000);  // 1000 / 1024 = 0.9765...
  // The value is truncated, not rounded, so 0.9765 gives 0.97 rather than 0.98.
  EXPECT_DOUBLE_EQ(window.Rate(0, 1024), 0.97);
  window.AddSample(0, 600);  // 1600 / 1024 = 1.5625
  EXPECT_DOUBLE_EQ(window.Rate(0, 1024), 1.56);
}

TEST(SlidingWindowRateTest, ZeroWindowGivesZero) {
  SlidingWindowRate window(0);
  window.AddSample(10, 4096);
  // With a zero window, even a sample at the current time yields 0.
  EXPECT_EQ(window.Rate(10, 1024), 0.0);
}

class NetworkRateStatsTest : public ::testing::Test {
 protected:
  ManualMonotonicClock clock_{100000};
  NetworkRateStats stats_{&clock_};
};

TEST_F(NetworkRateStatsTest, RatesPerTypeAndTotalPerSide) {
  // 128,000 bytes within one second: 125.00 units of 1 KiB/s.
  for (int i = 0; i < 100; ++i) {
    stats_.OnPacketReceived(kPacketTypeAudioRtp, 1280);
    // Packets arrive 9 ms apart, the first at 100000 and the last at 100891. All 100 therefore lie
    // within 1000 ms of the reads at 100900.
    clock_.AdvanceMs(9);
  }
  stats_.OnPacketReceived(kPacketTypeVideoRtp, 2048);
  stats_.OnPacketSent(kPacketTypeRtcp, 512);

  NetworkRateStats::Rates recv = stats_.GetRecvRates();
  EXPECT_DOUBLE_EQ(recv.by_type.at(kPacketTypeAudioRtp), 125.0);
  EXPECT_DOUBLE_EQ(recv.by_type.at(kPacketTypeVideoRtp), 2.0);
  // Named types with no traffic still appear, with rate 0.
  EXPECT_DOUBLE_EQ(recv.by_type.at(kPacketTypeRtcp), 0.0);
  // The total is the sum for this side: 125 + 2 = 127. The sent RTCP packet does not count toward
  // the receive side.
  EXPECT_DOUBLE_EQ(recv.total, 127.0);

  NetworkRateStats::Rates send = stats_.GetSendRates();
  EXPECT_DOUBLE_EQ(send.by_type.at(kPacketTypeRtcp), 0.5);
  EXPECT_DOUBLE_EQ(send.by_type.at(kPacketTypeAudioRtp), 0.0);
  EXPECT_DOUBLE_EQ(send.total, 0.5);
}

TEST_F(NetworkRateStatsTest, TextOfOneSide) {
  for (int i = 0; i < 100; ++i) {
    stats_.OnPacketReceived(kPacketTypeAudioRtp, 1280);
  }
  stats_.OnPacketReceived(kPacketTypeDtls, 1600);  // 1.5625 -> 1.56 -> 12.48 kbps
  // 125 * 8 gives 1000.00 and Dtls gives 1.56 * 8 = 12.48. The total is 1012.48 = (125 + 1.56) *
  // 8. Sctp is absent because no packet has created its window yet.
  EXPECT_EQ(NetworkRateStats::RatesToString(stats_.GetRecvRates()),
            " AudioRTP:1000.00kbps AudioRTX:0.00kbps AudioFEC:0.00kbps VideoRTP:0.00kbps"
            " VideoRTX:0.00kbps VideoFEC:0.00kbps DataRtp:0.00kbps Rtcp:0.00kbps"
            " Stun:0.00kbps Dtls:12.48kbps Padding:0.00kbps Detect:0.00kbps"
            " Icmp:0.00kbps total:1012.48kbps");
}

TEST_F(NetworkRateStatsTest, TextFormatsEachRateWithTwoDecimals) {
  NetworkRateStats::Rates rates;
  rates.by_type[kPacketTypeStun] = 1.5625;
  rates.by_type[99] = 0.25;
  rates.total = 1.8125;
  // Rates given directly are printed as they are, times 8 with two decimals. So 1.5625 prints as
  // 12.50 here, unlike the truncated 12.48 of a measured rate, and type 99 prints as Unknown.
  EXPECT_EQ(NetworkRateStats::RatesToString(rates),
            " Stun:12.50kbps Unknown:2.00kbps total:14.50kbps");
  // An empty Rates still prints the total.
  EXPECT_EQ(NetworkRateStats::RatesToString(NetworkRateStats::Rates()), " total:0.00kbps");
}

TEST_F(NetworkRateStatsTest, QuietWindowReportsZero) {
  stats_.OnPacketSent(kPacketTypeStun, 10000);
  // After 1001 ms the sample is out of the window. The Stun entry stays, with rate 0, rather than
  // disappearing.
  clock_.AdvanceMs(1001);
  NetworkRateStats::Rates send = stats_.GetSendRates();
  EXPECT_DOUBLE_EQ(send.by_type.at(kPacketTypeStun), 0.0);
  EXPECT_DOUBLE_EQ(send.total, 0.0);
  EXPECT_THAT(NetworkRateStats::RatesToString(send), testing::HasSubstr(" Stun:0.00kbps"));
}

TEST_F(NetworkRateStatsTest, SctpWindowAppearsWithItsFirstPacket) {
  std::vector<int32_t> types;
  for (const auto& entry : stats_.GetSendRates().by_type) {
    types.push_back(entry.first);
  }
  // Type 10 (Sctp) is missing from a new instance's windows.
  EXPECT_THAT(types, ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13));

  stats_.OnPacketSent(kPacketTypeSctp, 2048);
  EXPECT_THAT(stats_.GetSendRates().by_type, Contains(Key(kPacketTypeSctp)));
  EXPECT_DOUBLE_EQ(stats_.GetSendRates().by_type.at(kPacketTypeSctp), 2.0);
  // Only the side that saw the packet gains the window.
  EXPECT_THAT(stats_.GetRecvRates().by_type, Not(Contains(Key(kPacketTypeSctp))));
}

TEST_F(NetworkRateStatsTest, UnnamedTypeCountsAndIsNamedUnknown) {
  // Type 42 has no name but still gets its own window and counts toward the total. 1024 bytes
  // gives 1.0, which prints as 8.00.
  stats_.OnPacketReceived(42, 1024);
  NetworkRateStats::Rates recv = stats_.GetRecvRates();
  EXPECT_DOUBLE_EQ(recv.by_type.at(42), 1.0);
  EXPECT_DOUBLE_EQ(recv.total, 1.0);
  EXPECT_THAT(NetworkRateStats::RatesToString(recv), testing::HasSubstr(" Unknown:8.00kbps"));
}

TEST(NetworkRateStatsInstanceTest, OneInstanceForAllCallers) {
  std::vector<std::thread> threads;
  std::vector<NetworkRateStats*> seen(8, nullptr);
  for (size_t i = 0; i < seen.size(); ++i) {
    // Eight threads race on the first GetInstance call, and each must get the same pointer as a
    // later call.
    threads.emplace_back([&seen, i] { seen[i] = NetworkRateStats::GetInstance(); });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  NetworkRateStats* first = NetworkRateStats::GetInstance();
  for (NetworkRateStats* stats : seen) {
    EXPECT_EQ(stats, first);
  }
}

TEST(NetworkRateStatsConcurrencyTest, SendersAndReceiversOnManyThreads) {
  ManualMonotonicClock clock(0);
  NetworkRateStats stats(&clock);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Even t sends and odd t receives, 1000 one-byte packets each. Every hundredth packet also
    // reads both sides, so readers interleave with writers.
    threads.emplace_back([&stats, t] {
      for (int i = 0; i < 1000; ++i) {
        if (t % 2 == 0) {
          stats.OnPacketSent(t, 1);
        } else {
          stats.OnPacketReceived(t, 1);
        }
        if (i % 100 == 0) {
          stats.GetSendRates();
          stats.GetRecvRates();
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // 2000 bytes per side within the window.
  EXPECT_DOUBLE_EQ(stats.GetSendRates().total, 1.95);
  EXPECT_DOUBLE_EQ(stats.GetRecvRates().total, 1.95);
}

}  // namespace
}  // namespace rtc
