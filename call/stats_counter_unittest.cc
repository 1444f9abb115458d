/*
 * Drives the periodic counters on a simulated clock that starts at 0 ms, checking where interval
 * boundaries fall, how empty intervals are padded, how pauses suppress the padding, and the max,
 * rate and rounding arithmetic.
 */
#include "call/stats_counter.h"

#include <stdint.h>

#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"

namespace vrtc {
namespace {

// Appends each periodic value to a vector owned by the fixture; the counter takes ownership of the
// observer itself.
class RecordingObserver : public StatsCounterObserver {
 public:
  explicit RecordingObserver(std::vector<int>* values) : values_(values) {}
  void OnMetricUpdated(int sample) override { values_->push_back(sample); }

 private:
  std::vector<int>* const values_;
};

class StatsCounterTest : public ::testing::Test {
 protected:
  StatsCounterTest() : clock_(0) {}
  // Moves the clock to an absolute time by advancing it by the difference.
  void AdvanceTo(int64_t ms) { clock_.AdvanceMs(ms - clock_.NowMs()); }

  rtp_test::SimulatedClock clock_;
  std::vector<int> values_;
};

TEST_F(StatsCounterTest, AverageAppearsOnlyAfterTheFirstInterval) {
  AvgCounter counter(&clock_, nullptr, false);
  counter.Add(10);
  AdvanceTo(1000);
  counter.Add(20);
  AdvanceTo(1999);
  // 1999 ms still lies inside the first 2000 ms interval, so nothing has closed yet.
  EXPECT_EQ(counter.ProcessAndGetStats().num_samples, 0);
  AdvanceTo(2000);
  const AggregatedStats stats = counter.ProcessAndGetStats();
  EXPECT_EQ(stats.num_samples, 1);
  // The two samples give (10 + 20 + 1) / 2 = 15, and a single periodic value makes min, max and
  // average equal.
  EXPECT_EQ(stats.average, 15);
  EXPECT_EQ(stats.min, 15);
  EXPECT_EQ(stats.max, 15);
}

TEST_F(StatsCounterTest, EmptyIntervalsRepeatTheLastAverage) {
  AvgCounter counter(&clock_, new RecordingObserver(&values_), true);
  counter.Add(10);
  AdvanceTo(2000);
  counter.Add(20);
  AdvanceTo(8000);
  counter.Add(30);
  // The sample at 2000 closes [0, 2000) with 10. The one at 8000 closes three intervals, reporting
  // 20 once and padding the other two with the last value, 20.
  EXPECT_EQ(values_, (std::vector<int>{10, 20, 20, 20}));
}

TEST_F(StatsCounterTest, AccumulatingCounterReportsGrowthPerSecond) {
  RateAccCounter counter(&clock_, new RecordingObserver(&values_), false);
  counter.Set(100, 1);
  AdvanceTo(2000);
  counter.Set(300, 1);
  AdvanceTo(4000);
  counter.Set(700, 1);
  // Baseline 0 to 100 in the first interval gives 50 per second; 100 to 300 in the second gives
  // 100.
  EXPECT_EQ(values_, (std::vector<int>{50, 100}));
}

TEST_F(StatsCounterTest, PausedAccumulatingCounterSkipsEmptyIntervals) {
  RateAccCounter counter(&clock_, new RecordingObserver(&values_), true);
  counter.Set(100, 1);
  AdvanceTo(2000);
  counter.Set(300, 1);         // closes [0, 2000): 50
  AdvanceTo(4000);
  counter.ProcessAndPause();   // closes [2000, 4000): 100
  AdvanceTo(10000);
  counter.Set(300, 1);         // the same total does not end the pause
  EXPECT_EQ(values_, (std::vector<int>{50, 100}));
  counter.Set(500, 1);         // growth does; the paused intervals stay unreported
  AdvanceTo(12000);
  counter.ProcessAndGetStats();
  EXPECT_EQ(values_, (std::vector<int>{50, 100, 100}));
}

TEST_F(StatsCounterTest, UnpausedAccumulatingCounterReportsEmptyIntervalsAsZero) {
  RateAccCounter counter(&clock_, new RecordingObserver(&values_), true);
  counter.Set(100, 1);
  AdvanceTo(2000);
  counter.Set(300, 1);
  AdvanceTo(4000);
  counter.ProcessAndGetStats();
  AdvanceTo(10000);
  counter.Set(500, 1);
  // At 10000 three intervals close without any Set; unpaused, each is padded with 0.
  EXPECT_EQ(values_, (std::vector<int>{50, 100, 0, 0, 0}));
}

TEST_F(StatsCounterTest, PauseForDurationEndsOnlyWithASampleAfterTheMinimum) {
  AvgCounter counter(&clock_, new RecordingObserver(&values_), true);
  counter.Add(10);
  AdvanceTo(2000);
  counter.ProcessAndPauseForDuration(5000);  // closes [0, 2000): 10
  AdvanceTo(4000);
  counter.Add(20);                           // too early: still paused
  AdvanceTo(8000);
  counter.Add(30);                           // ends the pause
  // The sample intervals report; the empty ones in the pause do not.
  EXPECT_EQ(values_, (std::vector<int>{10, 20}));
  AdvanceTo(12000);
  counter.ProcessAndGetStats();
  // At 12000 two intervals close: 30 for the sample and one padded repeat of 30, since the pause
  // has ended.
  EXPECT_EQ(values_, (std::vector<int>{10, 20, 30, 30}));
}

TEST_F(StatsCounterTest, MaxAndRateCounters) {
  MaxCounter max(&clock_, new RecordingObserver(&values_), 1000);
  RateCounter rate(&clock_, nullptr, false);
  max.Add(5);
  max.Add(9);
  max.Add(7);
  rate.Add(100);
  rate.Add(100);
  AdvanceTo(2000);
  EXPECT_EQ(max.ProcessAndGetStats().max, 9);
  EXPECT_EQ(rate.ProcessAndGetStats().average, 100);  // 200 in 2 s
  // Two 1000 ms intervals pass, but the MaxCounter never pads, so only one value reaches the
  // observer.
  EXPECT_EQ(values_, std::vector<int>{9});
}

TEST(AggregatedStatsTest, ToStringWithMultiplier) {
  AggregatedStats stats;
  stats.num_samples = 3;
  stats.min = 10;
  stats.average = 20;
  stats.max = 30;
  // Every value except num_samples is multiplied by 8.
  EXPECT_EQ(stats.ToStringWithMultiplier(8), "periodic_samples:3, {min:80, avg:160, max:240}");
  EXPECT_EQ(stats.ToString(), "periodic_samples:3, {min:10, avg:20, max:30}");
}

}  // namespace
}  // namespace vrtc
