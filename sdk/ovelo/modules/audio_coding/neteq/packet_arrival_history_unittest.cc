#include "modules/audio_coding/neteq/packet_arrival_history.h"

#include <algorithm>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/neteq/delay_optimizers.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr int kWindowMs = 2000;
constexpr int kKhz = 48;
constexpr int kPacketSamples = 480;  // 10 ms

class PacketArrivalHistoryTest : public ::testing::Test {
 protected:
  PacketArrivalHistoryTest() : history_(&ticks_, kWindowMs) {
    history_.set_sample_rate_khz(kKhz);
  }
  // Advances the clock by `ms` (whole ticks) and inserts.
  bool InsertAfter(int ms, uint32_t timestamp) {
    ticks_.Increment(static_cast<uint64_t>(ms / 10));
    return history_.Insert(timestamp, kPacketSamples);
  }
  vrtc::TickTimer ticks_;
  PacketArrivalHistory history_;
};

TEST_F(PacketArrivalHistoryTest, DuplicateAndObsoletePacketsAreRefused) {
  EXPECT_TRUE(InsertAfter(0, 100000));
  EXPECT_FALSE(InsertAfter(10, 100000));
  EXPECT_EQ(1u, history_.size());
  EXPECT_TRUE(InsertAfter(0, 100000 + kWindowMs * kKhz + 1));
  EXPECT_FALSE(InsertAfter(0, 100000));  // more than the window behind the newest
  EXPECT_TRUE(history_.IsNewestRtpTimestamp(100000 + kWindowMs * kKhz + 1));
}

TEST_F(PacketArrivalHistoryTest, DelaysAgainstTheEarliestArrival) {
  EXPECT_EQ(0, history_.GetDelayMs(0));  // empty
  InsertAfter(0, 0);
  InsertAfter(10, 480);     // on time
  InsertAfter(60, 960);     // 50 ms late
  EXPECT_EQ(50, history_.GetMaxDelayMs());
  EXPECT_EQ(40, history_.GetDelayMs(1440));  // arriving now: (70 - 10) - (30 - 10)
  // A reordered packet is stored but leaves the extremes alone.
  EXPECT_TRUE(InsertAfter(100, 720));
  EXPECT_EQ(4u, history_.size());
  EXPECT_EQ(50, history_.GetMaxDelayMs());
  EXPECT_FALSE(history_.IsNewestRtpTimestamp(720));
  history_.set_sample_rate_khz(0);
  EXPECT_EQ(0, history_.GetMaxDelayMs());
  EXPECT_EQ(0, history_.GetDelayMs(5000));
  history_.Reset();
  EXPECT_EQ(0u, history_.size());
  EXPECT_TRUE(history_.IsNewestRtpTimestamp(123));
}

TEST_F(PacketArrivalHistoryTest, TimestampsUnwrap) {
  InsertAfter(0, 0xFFFFFFFFu - 479);
  InsertAfter(10, 0xFFFFFFFFu - 479 + 480);  // wraps to 0
  InsertAfter(10, 480);
  EXPECT_EQ(0, history_.GetMaxDelayMs());
  EXPECT_EQ(3u, history_.size());
  EXPECT_TRUE(history_.IsNewestRtpTimestamp(480));
}

// Timestamps creeping by one sample: the history holds at most one arrival
// per millisecond of the window.
TEST_F(PacketArrivalHistoryTest, CountIsBounded) {
  for (uint32_t ts = 0; ts < 20000; ++ts) history_.Insert(ts, 0);
  EXPECT_EQ(static_cast<size_t>(kWindowMs), history_.size());
}

// Random arrivals with jitter and reordering against a brute-force search
// of the window's earliest and latest in-order arrivals.
TEST_F(PacketArrivalHistoryTest, MatchesBruteForceExtremes) {
  struct Arrival {
    int64_t rtp;
    int64_t arrival;
    bool in_order;
  };
  std::mt19937 random(208);
  std::vector<Arrival> model;
  int64_t next_rtp = 0;
  for (int i = 0; i < 3000; ++i) {
    ticks_.Increment(random() % 4);
    int64_t rtp = next_rtp;
    if (random() % 8 == 0 && next_rtp > 5 * kPacketSamples) {
      rtp -= kPacketSamples * (1 + random() % 4);  // reordered
    } else {
      next_rtp += kPacketSamples;
    }
    const int64_t now = static_cast<int64_t>(ticks_.ticks() * 10) * kKhz;
    const int64_t newest = model.empty() ? 0 : model.back().rtp;
    const bool obsolete = !model.empty() && rtp + kWindowMs * kKhz < newest;
    const bool duplicate =
        std::any_of(model.begin(), model.end(), [&](const Arrival& a) { return a.rtp == rtp; });
    const bool stored = history_.Insert(static_cast<uint32_t>(rtp), kPacketSamples);
    ASSERT_EQ(!obsolete && !duplicate, stored) << i;
    if (!stored) continue;
    const bool in_order = model.empty() || rtp > newest;
    auto position = std::upper_bound(model.begin(), model.end(), rtp,
                                     [](int64_t r, const Arrival& a) { return r < a.rtp; });
    model.insert(position, Arrival{rtp, now, in_order});
    if (in_order) {
      model.erase(std::remove_if(model.begin(), model.end(),
                                 [&](const Arrival& a) {
                                   return a.rtp + kWindowMs * kKhz < rtp;
                                 }),
                  model.end());
    }
    ASSERT_EQ(model.size(), history_.size());
    // The newest of the ties, as the monotonic queues keep them.
    const Arrival* min = nullptr;
    const Arrival* max = nullptr;
    for (const Arrival& a : model) {
      if (!a.in_order) continue;
      const int64_t lateness = a.arrival - a.rtp;
      if (!min || lateness <= min->arrival - min->rtp) min = &a;
      if (!max || lateness >= max->arrival - max->rtp) max = &a;
    }
    if (!min) continue;
    const int64_t expected =
        std::max<int64_t>(0, (max->arrival / kKhz - min->arrival / kKhz) -
                                 (max->rtp / kKhz - min->rtp / kKhz));
    ASSERT_EQ(expected, history_.GetMaxDelayMs()) << i;
  }
}

TEST(UnderrunOptimizerTest, QuantileOfDelaysAndTheHistogramRange) {
  vrtc::TickTimer ticks;
  UnderrunOptimizer optimizer(&ticks, 1030792151 /* 0.96 */, 32745, absl::nullopt,
                              absl::nullopt);
  EXPECT_FALSE(optimizer.GetOptimalDelayMs());
  optimizer.Update(45);  // bucket 2
  EXPECT_EQ(60, optimizer.GetOptimalDelayMs());
  // Beyond the 600 buckets: not entered, but the answer is recomputed.
  optimizer.Update(12000);
  EXPECT_EQ(60, optimizer.GetOptimalDelayMs());
  optimizer.Reset();
  EXPECT_FALSE(optimizer.GetOptimalDelayMs());
}

TEST(UnderrunOptimizerTest, ResampleIntervalEntersTheMaximumOnce) {
  vrtc::TickTimer ticks;
  UnderrunOptimizer optimizer(&ticks, 536870912 /* 0.5 */, 32745, absl::nullopt, 500);
  for (int delay : {100, 300, 200}) {
    optimizer.Update(delay);
    ticks.Increment(10);
  }
  EXPECT_FALSE(optimizer.GetOptimalDelayMs());  // the interval has not elapsed
  ticks.Increment(30);                            // 600 ms in all
  optimizer.Update(20);
  EXPECT_EQ(320, optimizer.GetOptimalDelayMs());  // 300 ms, bucket 15, once
  ticks.Increment(51);
  optimizer.Update(0);
  // The delay that ended the first interval (20 ms) opened the second and
  // now outweighs the older sample.
  EXPECT_EQ(40, optimizer.GetOptimalDelayMs());
}

TEST(ReorderOptimizerTest, CostBalancesDelayAndLoss) {
  ReorderOptimizer optimizer(32745, 20, absl::nullopt);
  EXPECT_FALSE(optimizer.GetOptimalDelayMs());
  // Not reordered: bucket 0, all weight there, no loss after it.
  optimizer.Update(500, false, 0);
  EXPECT_EQ(20, optimizer.GetOptimalDelayMs());
  // Reordered packets 100 ms late dominate: covering them costs less than
  // 20 ms per percent lost.
  for (int i = 0; i < 50; ++i) optimizer.Update(100, true, 0);
  EXPECT_EQ(120, optimizer.GetOptimalDelayMs());
  // With a high base delay the extra delay is free.
  optimizer.Update(100, true, 200);
  EXPECT_EQ(120, optimizer.GetOptimalDelayMs());
  // A delay past the 100 buckets is not entered.
  optimizer.Update(5000, true, 0);
  EXPECT_EQ(120, optimizer.GetOptimalDelayMs());
  optimizer.Reset();
  EXPECT_FALSE(optimizer.GetOptimalDelayMs());
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
