#include <string>
#include <vector>

#include "engine/neteq/src/ovelo_neteq_m124_impl.h"
#include "engine/neteq/src/windowed_running_stats.h"
#include "engine/neteq/test/info_lines.h"
#include "engine/neteq/test/spy_core.h"
#include "gtest/gtest.h"

namespace ovelo {
namespace {

using vrtc::ovelo::test::InfoLines;
using vrtc::ovelo::test::ManualClock;
using vrtc::ovelo::test::SpyCoreFactory;

int64_t TuningTestNanos() {
  static int64_t now_ns = 0;
  return now_ns += 1000000;
}

// A fresh handle whose bands stay at 300 and 1000 ms through the step: the
// shared table holds 1000 in another handle's slot, and the handle's RTT
// window is empty.
struct TuningFixture {
  TuningFixture() : factory(&clock), impl(&TuningTestNanos, &factory) {
    OveloNetEqM124Impl::ResetSharedStateForTest();
    OveloNetEqM124Impl::SetSharedRttLimitForTest(impl.cur_index() + 1, 1000);
    factory.core()->maximum_delays.clear();
  }
  int Tune(double rtt, int target) {
    factory.core()->target_delay_ms = target;
    NetworkConditionStats stats;
    stats.rtt = rtt;
    return impl.Tune(stats);
  }
  ManualClock clock;
  SpyCoreFactory factory;
  OveloNetEqM124Impl impl;
};

struct Row {
  double rtt;
  int target;
  const char* marker;  // null: no marker line
  int minimum_delay;
  int maximum_delay;
  bool position_logged;
};

TEST(OveloNetEqTuningTest, DecisionRows) {
  // Receiver base minimum 100, m = 300, x = 1000 before each step.
  const Row rows[] = {
      {1000, 1000, " --1\n", 300, 1000, true},  // in H, T in H: no change
      {1000, 1200, " --2\n", 270, 1000, true},  // in H, T above: Lower-a
      {1000, 800, " --3\n", 330, 330, true},    // in H, T below: Raise(1.1)
      {2000, 1200, " --1\n", 330, 330, true},   // above, T above, R > 1.3 T
      {1200, 1200, nullptr, 300, 1000, true},   // above, T above, R <= 1.3 T
      {1200, 800, " --2\n", 450, 450, true},    // above, T below: Raise(1.5)
      {1400, 1000, " --3\n", 450, 450, true},   // above, T in H, R > 1.3 T
      {1200, 1000, " --4\n", 330, 330, true},   // above, T in H, R <= 1.3 T
      {500, 500, nullptr, 300, 1000, false},    // below H, T short: silent
      {300, 600, " --2\n", 270, 1000, true},    // in Lo, T above: Lower-a
      {800, 600, " --3\n", 330, 330, true},     // between, R > 1.3 T: Raise(1.1)
      {500, 600, " --4\n", 300, 1000, true},    // between, R <= 1.3 T
      {200, 600, " --1\n", 210, 1000, true},    // below Lo, T above: Lower-b
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "R " << row.rtt << " T " << row.target);
    TuningFixture fixture;
    InfoLines log;
    fixture.Tune(row.rtt, row.target);
    EXPECT_EQ(1000.0, fixture.impl.high_limit());
    EXPECT_EQ(300.0, fixture.impl.low_limit());
    EXPECT_EQ(row.minimum_delay, fixture.impl.minimum_delay());
    EXPECT_EQ(row.maximum_delay, fixture.impl.maximum_delay());
    int markers = 0;
    for (const char* marker : {" --1\n", " --2\n", " --3\n", " --4\n"}) {
      markers += log.CountContaining(marker);
    }
    EXPECT_EQ(row.marker != nullptr ? 1 : 0, markers);
    if (row.marker != nullptr) {
      EXPECT_TRUE(log.Contains(row.marker));
    }
    EXPECT_EQ(row.position_logged, log.Contains("stats.rtt"));
  }
}

TEST(OveloNetEqTuningTest, RaiseHandsTheLoweredMaximumToTheReceiver) {
  TuningFixture fixture;
  fixture.Tune(1200, 800);
  // Raise(1.5) caps the maximum by the new minimum: 1000 becomes 450.
  EXPECT_EQ((std::vector<int>{450}), fixture.factory.core()->maximum_delays);
  EXPECT_EQ(100, fixture.impl.Tune(NetworkConditionStats{0, 0, 1000, 0}));
}

TEST(OveloNetEqTuningTest, SameMaximumIsNotOfferedAgain) {
  TuningFixture fixture;
  fixture.Tune(1000, 1200);  // Lower-a: maximum 1000 (first offer)
  fixture.Tune(1000, 1200);  // the same 1000 again
  EXPECT_EQ((std::vector<int>{1000}), fixture.factory.core()->maximum_delays);
}

TEST(OveloNetEqTuningTest, LowerBKeepsTheMaximumAtItsFloor) {
  TuningFixture fixture;
  fixture.Tune(200, 600);
  EXPECT_EQ(1000, fixture.impl.maximum_delay());
  EXPECT_EQ(80, fixture.impl.base_min_delay());  // max(80, 0.7 * 100)
}

TEST(OveloNetEqTuningTest, HighBandFollowsTheLargestSharedRttSpread) {
  TuningFixture fixture;
  OveloNetEqM124Impl::ResetSharedStateForTest();
  // The window's spread is the only limit: the band goes to 1.2 times it.
  uint16_t numbers[1];
  for (int i = 0; i < 10; ++i) {
    int count = 1;
    fixture.factory.core()->nack_list = std::vector<uint16_t>();
    fixture.impl.GetNackList(600, numbers, &count);
  }
  fixture.Tune(600, 400);
  EXPECT_DOUBLE_EQ(720.0, fixture.impl.high_limit());
  // A larger limit of another handle wins and is taken as it is.
  OveloNetEqM124Impl::SetSharedRttLimitForTest(fixture.impl.cur_index() + 3, 900);
  fixture.Tune(800, 400);  // above the raised threshold of 720
  EXPECT_DOUBLE_EQ(900.0, fixture.impl.high_limit());
}

TEST(WindowedRunningStatsTest, MomentsAndExtremesOverTheWindow) {
  WindowedRunningStats stats(3, 4000.0);
  EXPECT_EQ(WindowedRunningStats::kEmptyMin, stats.min());
  const int64_t ms = 1000000;
  stats.Add(0, 10.0);
  stats.Add(1 * ms, 20.0);
  stats.Add(2 * ms, 30.0);
  EXPECT_DOUBLE_EQ(20.0, stats.mean());
  EXPECT_NEAR(200.0 / 3.0, stats.variance(), 1e-9);
  EXPECT_EQ(10.0, stats.min());
  EXPECT_EQ(30.0, stats.max());
  stats.Add(3 * ms, 5.0);  // full: 10 leaves
  EXPECT_DOUBLE_EQ(55.0 / 3.0, stats.mean());
  EXPECT_EQ(5.0, stats.min());
  EXPECT_EQ(30.0, stats.max());
  // Older than 4 s: everything but the new sample leaves.
  stats.Add(5000 * ms, 7.0);
  EXPECT_EQ(1, stats.count());
  EXPECT_DOUBLE_EQ(7.0, stats.mean());
  EXPECT_DOUBLE_EQ(0.0, stats.variance());
  EXPECT_EQ(7.0, stats.min());
  EXPECT_EQ(7.0, stats.max());
  stats.Reset();
  EXPECT_EQ(0, stats.count());
  EXPECT_EQ(WindowedRunningStats::kEmptyMax, stats.max());
}

}  // namespace
}  // namespace ovelo
