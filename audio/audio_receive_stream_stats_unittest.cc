/*
 * Checks the pure statistics helpers against figures worked by hand. The cases cover the bounds of
 * the interval clamp and the stall correction with its cap and zero-render case. They also cover
 * E2E averaging with its cap, truncation and staleness edge, and how the "netStats" fields are
 * formatted.
 */
#include "audio/audio_receive_stream_stats.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vrtc {
namespace internal {
namespace {

TEST(AudioReceiveStreamStatsTest, NetworkStatsIntervalIsClamped) {
  const std::vector<std::pair<int, int>> cases = {
      {500, 2000}, {2000, 2000}, {7000, 7000}, {10000, 10000}, {20000, 10000}};
  for (const auto& c : cases) EXPECT_EQ(ClampNetworkStatsIntervalMs(c.first), c.second) << c.first;
}

TEST(AudioReceiveStreamStatsTest, SlowPullsCountAsStalls) {
  struct Case {
    int64_t render, block, interval, expected_block;
    float ratio;
  };
  // In the last case there is no render time, so the block time is min(0, …) = 0 and the ratio is
  // 0 even at a 40 ms interval.
  const Case cases[] = {
      {1000, 0, 11, 0, 0.0f},       // keeping up: untouched
      {1000, 0, 22, 500, 50.0f},    // half of each pull starved
      {1000, 900, 22, 1000, 100.0f},  // never beyond the render time
      {0, 0, 40, 0, 0.0f},
  };
  for (const Case& c : cases) {
    const BlockFigures figures = AdjustBlockForPullInterval(c.render, c.block, c.interval);
    EXPECT_EQ(figures.block_ms, c.expected_block) << c.interval;
    EXPECT_FLOAT_EQ(figures.ratio, c.ratio) << c.interval;
  }
}

TEST(AudioReceiveStreamStatsTest, E2eAverageGoesStaleAfterThreeSeconds) {
  E2eDelaySamples samples;
  E2eDelayInfo a;
  a.e2e_delay_ms = 100;
  a.encode_elapsed_ms = 5;
  a.server_elapsed_ms = {10, 20};
  E2eDelayInfo b;
  b.e2e_delay_ms = 9000;  // capped at 5000
  b.encode_elapsed_ms = 8;
  b.server_elapsed_ms = {11};
  samples.Add(a, 1000);
  samples.Add(b, 2000);
  const E2eDelayInfo average = samples.Average(5000);
  // b's 9000 counts as 5000, so the average is (100 + 5000) / 2 = 2550.
  EXPECT_EQ(average.e2e_delay_ms, 2550);
  EXPECT_EQ(average.encode_elapsed_ms, 6);
  // The second position is 20 / 2 = 10, because b lists only one server but still counts in the
  // divisor.
  EXPECT_THAT(average.server_elapsed_ms, ::testing::ElementsAre(10, 10));
  const E2eDelayInfo stale = samples.Average(5001);
  EXPECT_EQ(stale.e2e_delay_ms, 0);
  EXPECT_EQ(stale.encode_elapsed_ms, 0);
  EXPECT_TRUE(stale.server_elapsed_ms.empty());
  // A stale TakeAverage returns none but keeps the samples, so the call at 5000 still finds them.
  // That call clears them, which is why the next call at 5000 finds none.
  EXPECT_FALSE(samples.TakeAverage(5001).has_value());
  ASSERT_TRUE(samples.TakeAverage(5000).has_value());
  EXPECT_FALSE(samples.TakeAverage(5000).has_value());
}

TEST(AudioReceiveStreamStatsTest, NetStatsFieldsInOrderWithSixDecimals) {
  ReceiveJitterStats worst;
  worst.media_span_ms = 2000;
  worst.expected_packets = 100;
  worst.jitter90 = 12;
  worst.jitter95 = 18;
  worst.jitter100 = 40;
  // Fractions are printed with six decimals, so 0.01 becomes "0.010000".
  worst.late400 = 0.01;
  worst.late800 = 0;
  worst.loss = 0.125;
  EXPECT_THAT(NetStatsEventFields("stream-a", 77, worst, 35),
              ::testing::ElementsAre("stream-a", "77", "audio", "2000", "100", "12", "18", "40",
                                     "0.010000", "0.000000", "0.125000", "35"));
}

}  // namespace
}  // namespace internal
}  // namespace vrtc
