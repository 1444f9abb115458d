#include "modules/audio_coding/audio_network_adaptor/smoothing_filter.h"

#include <cmath>

#include <gtest/gtest.h>

#include "rtc_base/monotonic_clock.h"

namespace vrtc {
namespace {

TEST(SmoothingFilterTest, NoAverageBeforeTheFirstSample) {
  rtc::ManualMonotonicClock clock(1000);
  SmoothingFilterImpl filter(100, &clock);
  EXPECT_FALSE(filter.GetAverage());
  EXPECT_FALSE(filter.SetTimeConstantMs(50));
}

TEST(SmoothingFilterTest, FirstSampleIsTheAverageAndAStepIsFollowedExponentially) {
  rtc::ManualMonotonicClock clock(1000);
  SmoothingFilterImpl filter(0, &clock);
  filter.AddSample(10.0f);
  EXPECT_FLOAT_EQ(10.0f, filter.GetAverage().value_or(0));
  ASSERT_TRUE(filter.SetTimeConstantMs(100));
  filter.AddSample(20.0f);
  clock.AdvanceMs(100);
  // After one time constant the step has risen by 1 - 1/e.
  EXPECT_NEAR(10.0f + 10.0f * (1.0f - std::exp(-1.0f)), filter.GetAverage().value_or(0), 0.05f);
  clock.AdvanceMs(1000);
  EXPECT_NEAR(20.0f, filter.GetAverage().value_or(0), 0.01f);
}

TEST(SmoothingFilterTest, TimeConstantIsRefusedDuringTheInitialPeriod) {
  rtc::ManualMonotonicClock clock(0);
  SmoothingFilterImpl filter(5000, &clock);
  filter.AddSample(1.0f);
  clock.AdvanceMs(4999);
  EXPECT_FALSE(filter.SetTimeConstantMs(200));
  clock.AdvanceMs(1);
  EXPECT_TRUE(filter.SetTimeConstantMs(200));
}

TEST(SmoothingFilterTest, InitialPeriodFollowsEarlySamplesQuickly) {
  rtc::ManualMonotonicClock clock(0);
  SmoothingFilterImpl filter(5000, &clock);
  filter.AddSample(0.0f);
  clock.AdvanceMs(10);
  filter.AddSample(100.0f);
  clock.AdvanceMs(100);
  // With a 5 s constant from the start the average would be ~2; the short
  // early constant has it most of the way to the new value.
  EXPECT_GT(filter.GetAverage().value_or(0), 50.0f);
}

}  // namespace
}  // namespace vrtc
