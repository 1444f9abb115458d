#include "modules/video_coding/ncb_delay_estimator.h"

#include <memory>
#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

ReceiveJitterStats Jitter(int jitter95) {
  ReceiveJitterStats stats;
  stats.jitter95 = static_cast<uint16_t>(jitter95);
  return stats;
}

class NcbDelayEstimatorTest : public ::testing::Test {
 protected:
  NcbDelayEstimatorTest() : config_(VexoGlobalConfig::CreateForTesting()), ncb_(config_.get()) {}
  void Feed(int jitter, int64_t now_ms) { ncb_.Update(Jitter(jitter), now_ms); }

  std::unique_ptr<VexoGlobalConfig> config_;
  NcbDelayEstimator ncb_;
};

TEST_F(NcbDelayEstimatorTest, CurrentTargetRisesFastAndFallsSlowly) {
  const struct {
    int jitter;
    int expected_current;
  } kSteps[] = {
      {100, 100}, {400, 400}, {100, 370},  // 0.1 x 100 + 0.9 x 400
      {0, 370},                            // ignored
      {5000, 3500},                        // limited to the maximum target delay
      {40000, 3500},                       // 40 s is not read as negative
      {65535, 3500},
  };
  int64_t now_ms = 0;
  size_t expected_history = 0;
  for (const auto& s : kSteps) {
    Feed(s.jitter, now_ms += 1000);
    if (s.jitter > 0) ++expected_history;
    EXPECT_EQ(ncb_.current_target_ms(), s.expected_current) << s.jitter;
    EXPECT_EQ(ncb_.history_size(), expected_history);
    EXPECT_LE(ncb_.TargetDelayFloorMs(now_ms), 3500);
  }
}

TEST_F(NcbDelayEstimatorTest, HistoryKeepsThirtySamplesOfAtMost45Seconds) {
  for (int i = 0; i < 31; ++i) Feed(100, i * 100);
  EXPECT_EQ(ncb_.history_size(), 30u);
  Feed(100, 30 * 100 + 45001);  // every earlier sample is now too old
  EXPECT_EQ(ncb_.history_size(), 1u);
}

TEST_F(NcbDelayEstimatorTest, SpikeRules) {
  const struct {
    std::vector<int> jitters;  // one per second
    bool newest_is_spike;
  } kCases[] = {
      {{100, 100, 100, 2000}, false},       // fewer than 5 samples
      {{100, 100, 100, 100, 350}, false},   // 350 is never a spike
      {{100, 100, 100, 100, 351}, true},    // baseline 0: historical
      // baseline 150 from the first spike; 200 -> 800: jump 600 > 500 and
      // 800 > 5 x 150, though the growth 3.0 is not above 4.0.
      {{100, 100, 100, 100, 600, 100, 200, 800}, true},
      // 300 -> 700: jump 400, growth 1.33, 700 < 750: not a spike.
      {{100, 100, 100, 100, 600, 100, 300, 700}, false},
      // 70 -> 360: growth 4.14 > 4.
      {{100, 100, 100, 100, 600, 100, 70, 360}, true},
  };
  for (const auto& c : kCases) {
    NcbDelayEstimator ncb(config_.get());
    int64_t now_ms = 0;
    for (int jitter : c.jitters) ncb.Update(Jitter(jitter), now_ms += 1000);
    EXPECT_EQ(ncb.last_spike_time_ms() == now_ms, c.newest_is_spike) << c.jitters.back();
  }
}

TEST_F(NcbDelayEstimatorTest, RepeatedSpikesHoldThePeakTarget) {
  int64_t t = -5000;
  auto feed_until = [&](int64_t end_ms) {
    while ((t += 1000) < end_ms) Feed(100, t);
  };
  feed_until(0);
  Feed(600, 0);  // first spike
  feed_until(10000);
  Feed(800, 10000);  // second spike: one interval, no burst yet
  EXPECT_FALSE(ncb_.burst_detected());
  feed_until(25000);
  Feed(700, 25000);  // third spike: two intervals
  EXPECT_EQ(ncb_.baseline_ms(), 150);
  EXPECT_TRUE(ncb_.burst_detected());
  EXPECT_EQ(ncb_.peak_target_ms(), 840);  // 1.2 x median 700
  EXPECT_EQ(ncb_.hold_duration_ms(), 15000);  // 1.2 x 15000 cut to 15000
  EXPECT_EQ(ncb_.TargetDelayFloorMs(25000), 840);
  t = 25000;
  feed_until(40000);  // the current target decays, the floor holds
  EXPECT_LT(ncb_.current_target_ms(), 840);
  EXPECT_EQ(ncb_.TargetDelayFloorMs(39999), 840);
  EXPECT_EQ(ncb_.TargetDelayFloorMs(40000), ncb_.current_target_ms());
  Feed(100, 40001);  // expired
  EXPECT_FALSE(ncb_.burst_detected());
  EXPECT_EQ(ncb_.peak_target_ms(), 0);
  ncb_.Reset();
  EXPECT_EQ(ncb_.history_size(), 0u);
  EXPECT_EQ(ncb_.TargetDelayFloorMs(40001), 0);
}

}  // namespace
}  // namespace vrtc
