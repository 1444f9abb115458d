/*
 * Each test drives a ManualMonotonicClock, so every AdvanceMs decides how far the filter state
 * moves before the next read. The tests cover the empty filter, a zero time constant, the decay
 * after the warm-up against alpha^t, a warm-up that converges faster than the final constant, and
 * SetTimeConstantMs being refused until the state time has passed the warm-up.
 */
#include "common_audio/smoothing_filter.h"

#include <cmath>

#include "gtest/gtest.h"
#include "rtc_base/monotonic_clock.h"

namespace vrtc {
namespace {

TEST(SmoothingFilterTest, NothingBeforeTheFirstSample) {
  rtc::ManualMonotonicClock clock(1000);
  SmoothingFilterImpl filter(100, &clock);
  EXPECT_FALSE(filter.GetAverage());
  EXPECT_FALSE(filter.Average());
  EXPECT_FALSE(filter.SetTimeConstantMs(10));
}

TEST(SmoothingFilterTest, ZeroTimeConstantFollowsTheLastSample) {
  rtc::ManualMonotonicClock clock(1000);
  SmoothingFilterImpl filter(0, &clock);
  for (float sample : {5.0f, -3.0f, 12.5f}) {
    filter.AddSample(sample);
    clock.AdvanceMs(1);
    // The read comes 1 ms after the sample; with a multiplier of 0 the state has fully taken the
    // sample.
    EXPECT_EQ(*filter.GetAverage(), sample);
  }
}

TEST(SmoothingFilterTest, AfterWarmUpApproachesTheNewSampleWithAlphaPerMs) {
  constexpr int kTimeConstantMs = 100;
  rtc::ManualMonotonicClock clock(1000);
  SmoothingFilterImpl filter(kTimeConstantMs, &clock);
  filter.AddSample(10.0f);
  clock.AdvanceMs(kTimeConstantMs + 50);
  // Still 10 after the warm-up: nothing else was seen.
  EXPECT_FLOAT_EQ(*filter.GetAverage(), 10.0f);
  filter.AddSample(20.0f);
  clock.AdvanceMs(30);
  const float alpha = std::exp(-1.0f / kTimeConstantMs);
  // The state moves from 10 toward 20 over 30 ms: 20 - 10 * e^-0.3 is about 12.59.
  const float expected = 20.0f - 10.0f * std::pow(alpha, 30.0f);
  EXPECT_NEAR(*filter.GetAverage(), expected, 1e-4f);
  EXPECT_GT(*filter.Average(), 10.0f);
  EXPECT_LT(*filter.Average(), 20.0f);
}

TEST(SmoothingFilterTest, WarmUpConvergesFasterThanTheFinalConstant) {
  rtc::ManualMonotonicClock clock(1000);
  SmoothingFilterImpl filter(1000, &clock);
  filter.AddSample(0.0f);
  clock.AdvanceMs(1);
  filter.AddSample(100.0f);
  clock.AdvanceMs(10);
  const float alpha = std::exp(-1.0f / 1000);
  // With the final constant only 1 % of the way; the warm-up goes further.
  EXPECT_GT(*filter.GetAverage(), 100.0f * (1.0f - std::pow(alpha, 10.0f)) * 2);
}

TEST(SmoothingFilterTest, TimeConstantRefusedDuringWarmUp) {
  rtc::ManualMonotonicClock clock(1000);
  SmoothingFilterImpl filter(100, &clock);
  filter.AddSample(1.0f);
  const float alpha = filter.alpha();
  clock.AdvanceMs(50);
  filter.AddSample(2.0f);
  // At 1050 ms the last state time is still before the warm-up end at 1100 ms.
  EXPECT_FALSE(filter.SetTimeConstantMs(10));
  EXPECT_EQ(filter.alpha(), alpha);
  clock.AdvanceMs(100);
  filter.AddSample(3.0f);
  // This sample, at 1150 ms, moves the last state time past the warm-up end, so the change is now
  // accepted.
  EXPECT_TRUE(filter.SetTimeConstantMs(10));
  EXPECT_FLOAT_EQ(filter.alpha(), std::exp(-1.0f / 10));
  EXPECT_TRUE(filter.SetTimeConstantMs(0));
  EXPECT_EQ(filter.alpha(), 0.0f);
}

}  // namespace
}  // namespace vrtc
