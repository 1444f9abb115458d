#include "rtc_base/rate_statistics.h"

#include <cstdint>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

constexpr float kBitsPerByte = 8000.0f;  // bytes per ms -> bits per second

TEST(RateStatisticsTest, WindowBelowOneSecondBehavesAsOneSecond) {
  RateStatistics small(500, kBitsPerByte);
  RateStatistics second(1000, kBitsPerByte);
  for (RateStatistics* stats : {&small, &second}) {
    stats->Update(1000, 0);
    EXPECT_FALSE(stats->Rate(0));
    // One sample: empty until the active window reaches the full window.
    EXPECT_FALSE(stats->Rate(499));
    EXPECT_FALSE(stats->Rate(998));
    EXPECT_EQ(stats->Rate(999), 8000u);
    // The sample leaves the window at 1000 ms.
    EXPECT_FALSE(stats->Rate(1000));
  }
}

TEST(RateStatisticsTest, TwoSamplesOneMillisecondApartGiveARate) {
  RateStatistics stats(1000, kBitsPerByte);
  EXPECT_FALSE(stats.Rate(0));
  stats.Update(10, 0);
  stats.Update(10, 1);
  EXPECT_EQ(stats.Rate(1), 80000u);  // 20 bytes over 2 ms
  // Rounded from 20 * 8000 / 3 = 53333.3.
  EXPECT_EQ(stats.Rate(2), 53333u);
}

TEST(RateStatisticsTest, OldSampleIsIgnoredInBothWindows) {
  RateStatistics stats(3000, kBitsPerByte);
  stats.Update(100, 0);
  stats.Update(200, 1500);
  stats.Update(300, 3100);  // oldest live ms is now 101
  stats.Update(999, 50);    // older than that: ignored
  EXPECT_EQ(stats.Rate(3100), 1333u);  // 500 bytes over 3000 ms
  // Seconds 2 and 3 hold 0 and 300 bytes; an accepted stale sample would
  // have landed in the slot of second 3.
  EXPECT_EQ(stats.PeakBitrateInWindow(2000, 4000), 2400u);
  EXPECT_EQ(stats.AverageBitrateInWindow(2000, 4000), 1200u);
}

TEST(RateStatisticsTest, PeakAndAverageOverCompleteSeconds) {
  struct Case {
    const char* name;
    int64_t window_ms;
    int64_t now_ms;
    absl::optional<uint32_t> peak;
    absl::optional<uint32_t> average;
  };
  // 100, 300 and 200 bytes in seconds 0, 1 and 2 of a 5-second window.
  const Case kCases[] = {
      {"below one second", 999, 3000, absl::nullopt, absl::nullopt},
      {"three seconds", 3000, 3000, 2400u, 1600u},
      {"last two seconds", 2000, 3000, 2400u, 2000u},
      {"last second", 1000, 3000, 1600u, 1600u},
      {"current second excluded", 1000, 3999, 1600u, 1600u},
      // Beyond the per-second history the peak is the plain rate:
      // 650 bytes over 3001 ms.
      {"longer than the maximum", 6000, 3000, 1733u, absl::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RateStatistics stats(5000, kBitsPerByte);
    stats.Update(100, 0);
    stats.Update(300, 1000);
    stats.Update(200, 2000);
    stats.Update(50, 3000);
    EXPECT_EQ(stats.PeakBitrateInWindow(c.window_ms, c.now_ms), c.peak);
    EXPECT_EQ(stats.AverageBitrateInWindow(c.window_ms, c.now_ms), c.average);
  }
}

TEST(RateStatisticsTest, PeakFallsBackToRateWithoutEnoughHistory) {
  RateStatistics stats(3000, kBitsPerByte);
  EXPECT_EQ(stats.PeakBitrateInWindow(2000, 500), 0u);
  EXPECT_EQ(stats.AverageBitrateInWindow(2000, 500), 0u);
  stats.Update(1000, 0);
  stats.Update(1000, 500);
  // 2000 bytes over 501 ms.
  EXPECT_EQ(stats.PeakBitrateInWindow(2000, 500), 31936u);
  EXPECT_EQ(stats.AverageBitrateInWindow(2000, 500), 31936u);
}

TEST(RateStatisticsTest, AverageOfHighBitratesDoesNotWrap) {
  RateStatistics stats(10000, kBitsPerByte);
  // 1.6 Gbit/s for three seconds: the sum of bits exceeds 32 bits.
  for (int64_t ms : {0, 1000, 2000, 3000})
    stats.Update(200000000, ms);
  EXPECT_EQ(stats.AverageBitrateInWindow(3000, 3500), 1600000000u);
}

TEST(RateStatisticsTest, SetWindowSizeAndReset) {
  RateStatistics stats(1000, kBitsPerByte);
  EXPECT_FALSE(stats.SetWindowSize(0, 0));
  EXPECT_FALSE(stats.SetWindowSize(1001, 0));
  stats.Update(1000, 0);
  stats.Update(1000, 600);
  EXPECT_TRUE(stats.SetWindowSize(500, 600));
  EXPECT_EQ(stats.Rate(600), 16000u);  // the first sample left the window

  RateStatistics copy(stats);
  stats.Reset();
  EXPECT_FALSE(stats.Rate(600));
  EXPECT_EQ(copy.Rate(600), 16000u);
  // After a reset the full window applies again and any time is accepted.
  stats.Update(500, 100);
  EXPECT_FALSE(stats.Rate(1000));
  EXPECT_EQ(stats.Rate(1099), 4000u);
}

}  // namespace
}  // namespace vrtc
