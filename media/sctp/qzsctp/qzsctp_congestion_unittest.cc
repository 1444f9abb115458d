#include "media/sctp/qzsctp/qzsctp_congestion.h"

#include "gtest/gtest.h"

namespace QZSctp {
namespace {

TEST(QzSctpBucketTest, GrantsOneBudgetPerCycle) {
  Bucket bucket;
  bucket.SetRate(102400, 1000);
  EXPECT_EQ(bucket.budget(), 10240);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(bucket.Request(1000, 1000 + i)) << i;
  EXPECT_FALSE(bucket.Request(1000, 1050));
  // The next cycle starts with this request.
  EXPECT_TRUE(bucket.Request(1000, 1100));
  EXPECT_EQ(bucket.used(), 1000);
  EXPECT_EQ(bucket.cycle_start(), 1100);
}

TEST(QzSctpBucketTest, RateFloorAndSwitchingOff) {
  struct Case {
    int64_t rate;
    int64_t budget;
  };
  for (const Case& c : {Case{50000, 10240}, Case{102400, 10240}, Case{1024000, 102400}}) {
    Bucket bucket;
    bucket.SetRate(c.rate, 5);
    EXPECT_EQ(bucket.budget(), c.budget) << c.rate;
  }
  Bucket off;
  off.Disable();
  off.SetRate(102400, 1);
  EXPECT_EQ(off.budget(), 0);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(off.Request(1400, 2));
}

TEST(QzSctpCongestionTest, BaseControllerDoublesTheAcknowledgedRate) {
  BaseCC cc;
  CCResult result = cc.OnAckBandwidth(10, 40000, 1);
  EXPECT_TRUE(result.changed);
  EXPECT_EQ(result.rate, 80000);
  EXPECT_FALSE(cc.OnTick(2).changed);
  EXPECT_FALSE(cc.OnRttOrLossRate(10, {true, 1}, 3).changed);
  EXPECT_EQ(cc.DescribeState(4), "");
  EXPECT_EQ(CreateController(0), nullptr);
  EXPECT_NE(CreateController(1), nullptr);
  EXPECT_NE(CreateController(2), nullptr);
}

TEST(QzSctpCongestionTest, PathValues) {
  EXPECT_DOUBLE_EQ(BBrCC::PathValue(50, 0), 50);
  EXPECT_NEAR(BBrCC::PathValue(10000, 90), 874173.8130713135, 1e-6);
  EXPECT_DOUBLE_EQ(BBrCC::PathValue(0.5, 0), 1);
  EXPECT_DOUBLE_EQ(BBrCC::PathValue(1e9, 50), 1e8);
  EXPECT_DOUBLE_EQ(BBrCC::PathValue(100, 100), 1e8);
}

TEST(QzSctpCongestionTest, BandwidthProbingWalksItsStates) {
  BBrCC cc;
  int64_t now = 100000;
  // The first update asks for twice the start rate without keeping it.
  CCResult first = cc.OnTick(now);
  EXPECT_TRUE(first.changed);
  EXPECT_EQ(first.rate, 204800);
  EXPECT_EQ(cc.current_rate(), 102400);

  // No path value for 10 s: time-out at the start rate.
  now += 10;
  CCResult timeout = cc.OnTick(now);
  EXPECT_EQ(cc.state(), BBrCC::kTimeOut);
  EXPECT_TRUE(timeout.changed);
  EXPECT_EQ(timeout.rate, 102400);
  EXPECT_FALSE(cc.OnTick(now + 1).changed);

  // Half the minimum RTT (at most 200 ms) without a path value: reset to
  // start-up.
  now += 300;
  cc.OnTick(now);
  EXPECT_EQ(cc.state(), BBrCC::kStartUp);

  // Samples: RTT 40 ms, loss 10 %, acknowledged 300000 while sending 600000.
  cc.OnRttOrLossRate(40, {true, 10.0f}, now + 1);
  cc.OnRttOrLossRate(40, {true, 10.0f}, now + 2);
  EXPECT_EQ(cc.min_rtt(), 40u);
  EXPECT_DOUBLE_EQ(cc.min_loss(), 10.0);
  cc.OnAckBandwidth(600000, 300000, now + 3);
  EXPECT_EQ(cc.max_ack_rate(), 300000);

  // After one round trip the send rate is well above the acknowledged rate
  // and the acknowledged rate is stale: drain at the start rate.
  now += 200;
  CCResult drain = cc.OnTick(now);
  EXPECT_EQ(cc.state(), BBrCC::kDrain);
  EXPECT_EQ(drain.rate, 102400);

  // A fresh path value ends the drain: stable at (1 + 0.11) x maximum.
  CCResult stable = cc.OnRttOrLossRate(40, {true, 10.0f}, now + 1);
  EXPECT_EQ(cc.state(), BBrCC::kStable);
  EXPECT_NEAR(cc.stable_gain(), 0.11, 1e-12);
  EXPECT_TRUE(stable.changed);
  EXPECT_EQ(stable.rate, static_cast<int64_t>(1.11 * 300000));
  EXPECT_NE(cc.DescribeState(now + 2).find("[Stable]Bw:"), std::string::npos);
}

TEST(QzSctpCongestionTest, StartUpDoublesTheAcknowledgedRate) {
  BBrCC cc;
  int64_t now = 50000;
  cc.OnTick(now);
  // Keep the path value fresh so no time-out happens.
  cc.OnRttOrLossRate(20, {true, 1.0f}, now);
  cc.OnRttOrLossRate(20, {true, 1.0f}, now);
  cc.OnAckBandwidth(250000, 250000, now);
  CCResult result = cc.OnTick(now + 25);
  EXPECT_EQ(cc.state(), BBrCC::kStartUp);
  EXPECT_TRUE(result.changed);
  EXPECT_EQ(result.rate, 500000);
}

TEST(QzSctpCongestionTest, RatesPrintAsBitRates) {
  EXPECT_EQ(FormatBitRate(10), "80.000bps");
  EXPECT_EQ(FormatBitRate(128), "1.000Kbps");
  EXPECT_EQ(FormatBitRate(131072), "1.000Mbps");
}

}  // namespace
}  // namespace QZSctp
