/*
 * Checks MovingMaxCounter on fixed cases and against a brute-force window maximum over a
 * pseudo-random series. Also checks the mean, count and reset of RollingAccumulator.
 */
#include "rtc_base/numerics/moving_max_counter.h"

#include "gtest/gtest.h"
#include "rtc_base/numerics/rolling_accumulator.h"

namespace rtc {
namespace {

TEST(MovingMaxCounterTest, ReportsTheLargestSampleOfTheWindow) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int64_t>> samples;  // (value, time)
    int64_t read_ms;
    absl::optional<int> expected;
  };
  // The window is 1000 ms in every case. Reading at 1000 drops a sample taken at 0, because the
  // window begins at 1000 - 1000 = 0. At 1200 the value 7 is still reported only because the equal
  // sample at 500 replaced the one at 0.
  const Case cases[] = {
      {"empty", {}, 0, absl::nullopt},
      {"single", {{5, 0}}, 999, 5},
      {"a sample one window old has left", {{5, 0}}, 1000, absl::nullopt},
      {"larger later sample wins", {{5, 0}, {7, 10}}, 20, 7},
      {"smaller later sample stays behind", {{7, 0}, {5, 10}}, 20, 7},
      {"after the large one leaves the smaller shows", {{7, 0}, {5, 10}}, 1005, 5},
      {"equal value keeps the later time", {{7, 0}, {7, 500}}, 1200, 7},
      {"negative values", {{-3, 0}, {-9, 1}}, 2, -3},
  };
  for (const Case& c : cases) {
    MovingMaxCounter<int> counter(1000);
    for (const auto& s : c.samples) counter.Add(s.first, s.second);
    EXPECT_EQ(counter.Max(c.read_ms), c.expected) << c.name;
  }
}

TEST(MovingMaxCounterTest, MatchesABruteForceWindowOnARandomSeries) {
  MovingMaxCounter<int> counter(100);
  std::vector<std::pair<int64_t, int>> all;
  uint32_t seed = 12345;
  int64_t now = 0;
  for (int i = 0; i < 2000; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Steps of 0 ms occur, so samples that share a time are exercised too.
    now += (seed >> 16) % 30;
    const int value = static_cast<int>((seed >> 8) % 1000);
    counter.Add(value, now);
    all.emplace_back(now, value);
    absl::optional<int> expected;
    for (const auto& s : all) {
      // Keeps samples strictly newer than now - 100, the same bound RollWindow uses when it drops
      // times at or before the window start.
      if (s.first > now - 100 && (!expected || s.second > *expected)) expected = s.second;
    }
    ASSERT_EQ(counter.Max(now), expected) << i;
  }
}

TEST(RollingAccumulatorTest, MeanOfTheLastSamples) {
  RollingAccumulator<int> accumulator(3);
  EXPECT_EQ(accumulator.count(), 0u);
  EXPECT_EQ(accumulator.ComputeMean(), 0.0);
  accumulator.AddSample(1);
  accumulator.AddSample(2);
  EXPECT_DOUBLE_EQ(accumulator.ComputeMean(), 1.5);
  accumulator.AddSample(3);
  accumulator.AddSample(10);  // 1 leaves
  EXPECT_EQ(accumulator.count(), 3u);
  // 2 + 3 + 10 = 15 over three samples.
  EXPECT_DOUBLE_EQ(accumulator.ComputeMean(), 5.0);
  accumulator.Reset();
  EXPECT_EQ(accumulator.count(), 0u);
  accumulator.AddSample(4);
  EXPECT_DOUBLE_EQ(accumulator.ComputeMean(), 4.0);
}

}  // namespace
}  // namespace rtc
