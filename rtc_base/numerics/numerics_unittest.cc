/*
 * Unit tests for SampleCounter, HistogramPercentileCounter, ExponentialFilter, MovingAverage,
 * XorShiftRandom and RaceChecker. Each test drives its class with small inputs whose results are
 * worked out by hand.
 */
#include <cstdint>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/numerics/exp_filter.h"
#include "rtc_base/numerics/histogram_percentile_counter.h"
#include "rtc_base/numerics/moving_average.h"
#include "rtc_base/numerics/race_checker.h"
#include "rtc_base/numerics/sample_counter.h"
#include "rtc_base/numerics/xorshift_random.h"

namespace rtc {
namespace {

TEST(SampleCounterTest, SumCountMaxAndMerge) {
  SampleCounter a;
  EXPECT_FALSE(a.Max());
  EXPECT_FALSE(a.Avg());
  for (int sample : {-5, 7, 3})
    a.Add(sample);
  EXPECT_EQ(a.Sum(), 5);
  EXPECT_EQ(a.NumSamples(), 3);
  EXPECT_EQ(a.Max(), 7);
  // The average truncates: 5 / 3 = 1.
  EXPECT_EQ(a.Avg(), 1);

  SampleCounter b;
  b.Add(10);
  SampleCounter empty;
  a.Add(empty);  // an unset max leaves ours alone
  EXPECT_EQ(a.Max(), 7);
  // The sum becomes 5 + 10 over four samples, and 10 replaces 7 as the max.
  a.Add(b);
  EXPECT_EQ(a.Sum(), 15);
  EXPECT_EQ(a.NumSamples(), 4);
  EXPECT_EQ(a.Max(), 10);
}

TEST(HistogramPercentileCounterTest, PercentilesAcrossLowAndTail) {
  HistogramPercentileCounter counter(10);
  EXPECT_FALSE(counter.GetPercentile(0.5f));
  for (uint32_t value : {1u, 2u, 3u, 4u})
    counter.Add(value);
  // Four elements at fraction 0.5 give ceil(2.0) - 1 = 1 skip, so the second smallest, 2, is
  // returned.
  EXPECT_EQ(counter.GetPercentile(0.5f), 2u);

  HistogramPercentileCounter tail(10);
  tail.Add(5);
  tail.Add(100);
  tail.Add(200);
  tail.Add(300, 2);
  struct Case {
    float fraction;
    uint32_t expected;
  } kCases[] = {{0.0f, 5},   {0.1f, 5},   {0.3f, 100},
                {0.5f, 200}, {0.7f, 300}, {1.0f, 300}};
  // For the five elements 5, 100, 200, 300, 300, fraction 0.3 gives ceil(1.5) - 1 = 1 skip and
  // returns 100. Fraction 0.7 gives 3 skips and returns the first 300.
  for (const Case& c : kCases)
    EXPECT_EQ(tail.GetPercentile(c.fraction), c.expected) << c.fraction;

  // Merging adds the other's low buckets by its own boundary.
  HistogramPercentileCounter merged(3);
  merged.Add(counter);  // 1, 2 low; 3, 4 in the tail here
  merged.Add(tail);
  EXPECT_EQ(merged.GetPercentile(0.0f), 1u);
  // The rank is ceil(3.6) - 1 = 3. Only 1 and 2 sit in the array, so the walk moves on to the map
  // with one skip left and lands on 4.
  EXPECT_EQ(merged.GetPercentile(0.4f), 4u);  // 4th of 9
  EXPECT_EQ(merged.GetPercentile(1.0f), 300u);
}

TEST(HistogramPercentileCounterDeathTest, FractionOutsideRangeStops) {
  HistogramPercentileCounter counter(10);
  counter.Add(1);
  EXPECT_DEATH(counter.GetPercentile(1.5f), "fraction <= 1.0");
  EXPECT_DEATH(counter.GetPercentile(-0.1f), "fraction >= 0.0");
}

TEST(ExponentialFilterTest, SmoothsAndCaps) {
  ExponentialFilter filter(0.9f);
  EXPECT_EQ(filter.filtered(), ExponentialFilter::kValueUndefined);
  EXPECT_FLOAT_EQ(filter.Apply(1.0f, 10.0f), 10.0f);
  // 0.9 * 10 + 0.1 * 0 = 9.
  EXPECT_FLOAT_EQ(filter.Apply(1.0f, 0.0f), 9.0f);
  EXPECT_FLOAT_EQ(filter.Apply(2.0f, 0.0f), 0.81f * 9.0f);

  ExponentialFilter capped(0.5f, 5.0f);
  EXPECT_FLOAT_EQ(capped.Apply(1.0f, 10.0f), 5.0f);  // even the first sample
  // The capped 5 becomes the base: 0.5 * 5 + 0.5 * 1 = 3. The next step, 0.5 * 3 + 0.5 * 100 =
  // 51.5, is capped to 5.
  EXPECT_FLOAT_EQ(capped.Apply(1.0f, 1.0f), 3.0f);
  EXPECT_FLOAT_EQ(capped.Apply(1.0f, 100.0f), 5.0f);
}

TEST(MovingAverageTest, AveragesTheLastSamples) {
  MovingAverage average(3);
  EXPECT_FALSE(average.GetAverage());
  average.AddSample(1);
  EXPECT_EQ(average.GetAverage(), 1);
  for (int sample : {2, 3, 4})
    average.AddSample(sample);
  // After four samples the window of three holds 2, 3 and 4, and 9 / 3 = 3.
  EXPECT_EQ(average.GetAverage(), 3);
  average.AddSample(-10);  // 3, 4, -10
  // (3 + 4 - 10) / 3 = -1.
  EXPECT_EQ(average.GetAverage(), -1);
}

TEST(XorShiftRandomTest, MatchesReferenceSequence) {
  // Reference values from a Python model of xorshift64* with seed 1.
  vrtc::XorShiftRandom random(1);
  EXPECT_EQ(random.NextOutput(), 0x47e4ce4b896cdd1dULL);
  EXPECT_EQ(random.NextOutput(), 0xabcfa6a8e079651dULL);
  EXPECT_EQ(random.NextOutput(), 0xb9d10d8feb731f57ULL);

  vrtc::XorShiftRandom up_to(1);
  std::vector<uint32_t> values;
  for (int i = 0; i < 5; ++i)
    values.push_back(up_to.RandUpTo(100));
  EXPECT_EQ(values, (std::vector<uint32_t>{54, 88, 92, 73, 30}));

  vrtc::XorShiftRandom ranges(7);
  for (int i = 0; i < 1000; ++i) {
    // high - low is 6, so RandUpTo(6) spans 0 to 6, and the offset -3 shifts that to [-3, 3].
    int32_t value = ranges.RandRange(-3, 3);
    EXPECT_GE(value, -3);
    EXPECT_LE(value, 3);
    double unit = ranges.RandDouble();
    EXPECT_GE(unit, 0.0);
    EXPECT_LT(unit, 1.0);
  }
  double sum = 0;
  for (int i = 0; i < 10000; ++i)
    sum += ranges.Gaussian(5.0, 1.0);
  // The mean of 10000 draws with deviation 1 has a standard error of 0.01, so the tolerance of 0.1
  // allows ten standard errors.
  EXPECT_NEAR(sum / 10000, 5.0, 0.1);
}

TEST(RaceCheckerTest, SecondThreadIsSeenWhileHeld) {
  RaceChecker checker;
  EXPECT_TRUE(checker.Acquire());
  EXPECT_TRUE(checker.Acquire());  // re-entry on the same thread
  bool other_ok = true;
  std::thread other([&] {
    other_ok = checker.Acquire();
    checker.Release();
  });
  other.join();
  // The main thread still holds the checker, so the other thread's Acquire finds a nonzero count
  // and a different recorded thread.
  EXPECT_FALSE(other_ok);
  checker.Release();
  checker.Release();
  // Both holds have been released, so the count is back to 0 and the next thread records itself as
  // the holder.
  std::thread later([&] {
    other_ok = checker.Acquire();
    checker.Release();
  });
  later.join();
  EXPECT_TRUE(other_ok);
}

}  // namespace
}  // namespace rtc
