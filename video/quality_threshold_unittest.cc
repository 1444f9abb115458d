/*
 * Tests QualityThreshold's hysteresis on a 10-slot window with fraction 0.8 and thresholds 1 and
 * 10. It also checks the share of decided samples that were high, the constructor's fatal checks,
 * and the variance. The variance is checked against numpy's sample variance over seeded random
 * series, using an external Python script.
 */
#include "video/quality_threshold.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/run_command.h"

namespace vrtc {
namespace {

// Window 10, fraction 0.8: a state needs 8 agreeing measurements.
TEST(QualityThresholdTest, StateChangesOnlyWhenEightOfTenAgree) {
  struct Case {
    const char* name;
    std::vector<int> measurements;
    absl::optional<bool> expected;
  };
  // In "seven high are not enough", the three 5s lie between the thresholds and count for neither
  // state, so only seven of the eight needed agree.
  const Case cases[] = {
      {"nothing yet", {}, absl::nullopt},
      {"seven high are not enough", {20, 20, 20, 20, 20, 20, 20, 5, 5, 5}, absl::nullopt},
      {"eight high decide", {20, 20, 20, 20, 20, 20, 20, 20}, true},
      {"eight low decide", {0, 0, 0, 0, 0, 0, 0, 0}, false},
      // High first, then lows push the highs out of the window one by one.
      {"high kept while seven lows", {20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 0, 0, 0, 0, 0, 0, 0},
       true},
      {"eighth low flips", {20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      // Values between the thresholds count for neither.
      {"middle values undecided", {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, absl::nullopt},
      // The thresholds themselves count: low at <= 1, high at >= 10.
      {"boundaries count", {10, 10, 10, 10, 10, 10, 10, 10}, true},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh instance, so one case's window never carries into the next.
    QualityThreshold threshold(/*low=*/1, /*high=*/10, 0.8f, 10);
    for (int m : c.measurements) threshold.AddMeasurement(m);
    EXPECT_EQ(threshold.IsHigh(), c.expected) << c.name;
  }
}

TEST(QualityThresholdTest, VarianceOnlyOnceTheWindowIsFull) {
  QualityThreshold threshold(1, 10, 0.8f, 10);
  for (int i = 0; i < 9; ++i) {
    threshold.AddMeasurement(i);
    EXPECT_FALSE(threshold.CalculateVariance()) << i;
  }
  threshold.AddMeasurement(9);
  ASSERT_TRUE(threshold.CalculateVariance());
  // The mean of 0..9 is 4.5 and the squared deviations sum to 82.5. Divided by n - 1 = 9, that
  // gives 9.1667, the same as 110 / 12.
  EXPECT_DOUBLE_EQ(*threshold.CalculateVariance(), 110.0 / 12.0);  // var(0..9, ddof=1)
}

TEST(QualityThresholdTest, FractionHighCountsDecidedSamples) {
  QualityThreshold threshold(1, 10, 0.8f, 10);
  for (int i = 0; i < 8; ++i) threshold.AddMeasurement(20);  // decided from the 8th on: 1 high
  EXPECT_FALSE(threshold.FractionHigh(2));
  ASSERT_TRUE(threshold.FractionHigh(1));
  EXPECT_DOUBLE_EQ(*threshold.FractionHigh(1), 1.0);
  // Trace: lows 1 and 2 fill the window, and lows 3 to 7 push highs out while the state stays
  // high. That makes 7 more high samples. Low 8 brings count_low to 8 and flips the state, and
  // lows 8 to 10 are low. The total is 8 high of 11 decided.
  for (int i = 0; i < 10; ++i) threshold.AddMeasurement(0);  // 8th low flips: 7 high + 3 low more
  ASSERT_TRUE(threshold.FractionHigh(10));
  // Passing exactly the number of decided samples, 11, still yields a value.
  EXPECT_DOUBLE_EQ(*threshold.FractionHigh(11), 8.0 / 11.0);
}

TEST(QualityThresholdDeathTest, RefusesWindowsWithoutAMajority) {
  // Each call breaks exactly one of the three checks, so each expected message names the check
  // that fired.
  EXPECT_DEATH(QualityThreshold(1, 10, 0.5f, 10), "fraction > 0.5f");
  EXPECT_DEATH(QualityThreshold(1, 10, 0.8f, 1), "max_measurements > 1");
  EXPECT_DEATH(QualityThreshold(10, 10, 0.8f, 10), "low_threshold < high_threshold");
}

// The variance of every full window of seeded series against numpy's sample
// variance.
TEST(QualityThresholdTest, VarianceMatchesNumpy) {
  std::string cases;
  uint32_t seed = 7;
  for (int series = 0; series < 20; ++series) {
    // Windows run from 2, the smallest the constructor accepts, up to 16.
    const int window = 2 + series % 15;
    QualityThreshold threshold(1, 10, 0.8f, window);
    std::vector<int> values;
    for (int i = 0; i < 60; ++i) {
      // A fixed-seed linear congruential step makes the series, and so the script's input,
      // identical on every run. The bits from 10 up, taken modulo 2000 and shifted by 1000, give
      // values in -1000..999, so the sums include negatives.
      seed = seed * 1664525u + 1013904223u;
      const int value = static_cast<int>((seed >> 10) % 2000) - 1000;
      threshold.AddMeasurement(value);
      values.push_back(value);
      // Only full windows yield a variance. The last `window` values pushed are exactly those in
      // the ring buffer.
      if (!threshold.CalculateVariance()) continue;
      for (int j = static_cast<int>(values.size()) - window; j < static_cast<int>(values.size()); ++j) {
        cases += std::to_string(values[j]) + " ";
      }
      char variance[64];
      // %.17g prints enough digits for a double to round-trip, so the script compares the exact
      // value.
      snprintf(variance, sizeof(variance), "%.17g", *threshold.CalculateVariance());
      cases += std::string("= ") + variance + "\n";
    }
  }
  // The script reads the cases from the file named by its first argument. It allows a relative
  // error of 1e-9, with an absolute floor of 1e-9 for values near zero. It prints OK only when
  // every line agrees, and otherwise prints each differing line.
  const char kScript[] = R"(
import sys, numpy
bad = 0
for line in open(sys.argv[1]):
    values, variance = line.split('=')
    expected = numpy.var([int(v) for v in values.split()], ddof=1)
    if abs(expected - float(variance)) > 1e-9 * max(1.0, abs(expected)):
        bad += 1
        print(line.strip(), expected)
print('OK' if bad == 0 else 'BAD %d' % bad)
)";
  test::CommandResult result = test::RunPythonScript(kScript, cases);
  EXPECT_EQ(result.output, "OK\n");
}

}  // namespace
}  // namespace vrtc
