/*
 * Drives IsacBandwidthEstimator through Init and then SendIndex, the uplink getters and
 * ApplyDelayFlag. The tests write its public fields directly to force delays, clamps and the
 * external override. IsacRateAllocation is checked against bottlenecks covering each band edge and
 * the truncating interpolation.
 */
#include "modules/audio_coding/codecs/isac/rate_control/bandwidth_estimator.h"

#include "gtest/gtest.h"

namespace vrtc {
namespace {

TEST(IsacBandwidthEstimatorTest, FreshWidebandEstimatorSendsSevenWithDelayFlagZero) {
  IsacBandwidthEstimator estimator;
  estimator.Init(16, 16);
  int16_t index = -1, flag = -1;
  estimator.SendIndex(16, &index, &flag);
  // 20000 bit/s lies between entries 6 and 7; the smoothed value favours 7.
  EXPECT_EQ(7, index);
  // The flag is 0 because the fresh 10 ms delay is below 0.9 * 10 + 1.5 = 10.5.
  EXPECT_EQ(0, flag);
  EXPECT_EQ(20000, estimator.UplinkBandwidth());
  EXPECT_EQ(10, estimator.UplinkMaxDelay());
}

TEST(IsacBandwidthEstimatorTest, FreshSuperWidebandEstimatorSendsTopIndex) {
  IsacBandwidthEstimator estimator;
  estimator.Init(32, 32);
  int16_t index = -1, flag = -1;
  estimator.SendIndex(32, &index, &flag);
  // 56000 equals the last entry, and the remainder 0.9 * 56000 - 56000 = -5600 cancels 0.1 * 56000
  // exactly, so 23 beats 22.
  EXPECT_EQ(23, index);
  EXPECT_EQ(0, flag);
  EXPECT_EQ(56000, estimator.UplinkBandwidth());
  // A decoder rate other than 16 selects 30 ms frames.
  EXPECT_EQ(30, estimator.last_frame_ms);
}

TEST(IsacBandwidthEstimatorTest, SteadyLinkOverManyFrames) {
  // Nothing feeds the estimator: the rate stays near 20000 bit/s, and the
  // delay flag dithers so that its smoothed value tracks the 10 ms delay
  // between the two quantised delays 5 and 25 ms (a quarter of the flags set).
  IsacBandwidthEstimator estimator;
  estimator.Init(16, 16);
  int flags_set = 0;
  constexpr int kFrames = 400;
  for (int frame = 0; frame < kFrames; ++frame) {
    int16_t index = -1, flag = -1;
    estimator.SendIndex(16, &index, &flag);
    ASSERT_TRUE(flag == 0 || flag == 1);
    // Wideband indices are entry + 12 * flag, so index / 12 recovers the flag and index % 12 the
    // entry.
    ASSERT_EQ(flag, index / 12);
    ASSERT_GE(index % 12, 6);
    ASSERT_LE(index % 12, 7);
    flags_set += flag;
  }
  // The flags settle into a cycle of about four frames, with averages near 10.96, 10.36, 9.83 and
  // 9.35. The flag is set again once 0.9 * 9.35 + 1.5 no longer exceeds 10.
  EXPECT_NEAR(kFrames / 4, flags_set, 8);
}

TEST(IsacBandwidthEstimatorTest, HighDelayRaisesTheFlagAndIndexCarriesIt) {
  IsacBandwidthEstimator estimator;
  estimator.Init(16, 16);
  // 25 is the top of the clamp and is not below 10.5, so the first call sets the flag.
  estimator.down_max_delay_ms = 25.0f;
  int16_t index = -1, flag = -1;
  estimator.SendIndex(16, &index, &flag);
  EXPECT_EQ(1, flag);
  EXPECT_EQ(7 + 12, index);
  EXPECT_FLOAT_EQ(0.9f * 10.0f + 2.5f, estimator.down_delay_average_quantised);

  // Super-wideband sends the flag separately.
  estimator.Init(32, 32);
  estimator.down_max_delay_ms = 25.0f;
  estimator.SendIndex(32, &index, &flag);
  EXPECT_EQ(1, flag);
  EXPECT_EQ(23, index);
}

TEST(IsacBandwidthEstimatorTest, DelayFlagMovesTheUplinkDelay) {
  IsacBandwidthEstimator estimator;
  estimator.Init(32, 32);
  EXPECT_EQ(0, estimator.ApplyDelayFlag(0));
  EXPECT_FLOAT_EQ(9.5f, estimator.up_max_delay_ms);
  for (int i = 0; i < 60; ++i)
    EXPECT_EQ(0, estimator.ApplyDelayFlag(1));
  // After the 0 and sixty 1s, the gap to 25 is about 15.5 * 0.9^60 ≈ 0.03, so the cast truncates
  // about 24.97 to 24.
  EXPECT_EQ(24, estimator.UplinkMaxDelay());  // Converges to 25 from below.
  for (int i = 0; i < 60; ++i)
    EXPECT_EQ(0, estimator.ApplyDelayFlag(0));
  EXPECT_EQ(5, estimator.UplinkMaxDelay());

  const float before = estimator.up_max_delay_ms;
  EXPECT_EQ(-kIsacErrorDelayFlag, estimator.ApplyDelayFlag(24));
  EXPECT_EQ(-kIsacErrorDelayFlag, estimator.ApplyDelayFlag(-1));
  // The rejected flags left the delay at `before`. 23, like any nonzero flag, adds the high step.
  EXPECT_EQ(0, estimator.ApplyDelayFlag(23));
  EXPECT_FLOAT_EQ(0.9f * before + 2.5f, estimator.up_max_delay_ms);
}

TEST(IsacBandwidthEstimatorTest, UplinkValuesAreClamped) {
  IsacBandwidthEstimator estimator;
  estimator.Init(16, 16);
  // Values are truncated first, then clamped to 10000..56000 and 5..25.
  estimator.up_bandwidth_bps = 3000.0f;
  estimator.up_max_delay_ms = 1.0f;
  EXPECT_EQ(10000, estimator.UplinkBandwidth());
  EXPECT_EQ(5, estimator.UplinkMaxDelay());
  estimator.up_bandwidth_bps = 90000.0f;
  estimator.up_max_delay_ms = 80.0f;
  EXPECT_EQ(56000, estimator.UplinkBandwidth());
  EXPECT_EQ(25, estimator.UplinkMaxDelay());
}

TEST(IsacBandwidthEstimatorTest, ExternalOverrideReplacesComputedValues) {
  IsacBandwidthEstimator estimator;
  estimator.Init(16, 16);
  // Any nonzero external_in_use switches all three getters. The index comes back as stored,
  // without the flag packed in.
  estimator.external_in_use = 1;
  estimator.external_bandwidth_index = 3;
  estimator.external_jitter_flag = 1;
  estimator.external_uplink_bandwidth_bps = 12345;
  estimator.external_uplink_max_delay_ms = 17;
  int16_t index = -1, flag = -1;
  estimator.SendIndex(16, &index, &flag);
  EXPECT_EQ(3, index);
  EXPECT_EQ(1, flag);
  EXPECT_EQ(12345, estimator.UplinkBandwidth());
  EXPECT_EQ(17, estimator.UplinkMaxDelay());
}

TEST(IsacRateAllocationTest, SplitsTheBottleneck) {
  struct Case {
    int32_t bottleneck;
    double lower;
    double upper;
    int bandwidth;
  } const kCases[] = {
      {10000, 10000, 0, 8},     {37999, 32000, 0, 8},     {38000, 29000, 25000, 12},
      {40000, 30000, 26428, 12}, {43500, 31714, 29000, 12}, {45000, 32000, 32000, 12},
      {49999, 32000, 32000, 12}, {50000, 31000, 28000, 16}, {53000, 32000, 29499, 16},
      {56000, 32000, 31999, 16},
  };
  // 45000 already reaches the last 12 kHz point, so 49999 returns the same pair.
  for (const Case& c : kCases) {
    double lower = -1, upper = -1;
    int bandwidth = -1;
    ASSERT_EQ(0, IsacRateAllocation(c.bottleneck, &lower, &upper, &bandwidth)) << c.bottleneck;
    EXPECT_EQ(c.lower, lower) << c.bottleneck;
    EXPECT_EQ(c.upper, upper) << c.bottleneck;
    EXPECT_EQ(c.bandwidth, bandwidth) << c.bottleneck;
  }
}

TEST(IsacRateAllocationTest, RefusesAbove56000WithoutWriting) {
  double lower = -1, upper = -1;
  int bandwidth = -1;
  // 56001 is the first bottleneck past the 16 kHz range. The -1 sentinels show the outputs are
  // left untouched.
  EXPECT_EQ(-1, IsacRateAllocation(56001, &lower, &upper, &bandwidth));
  EXPECT_EQ(-1, lower);
  EXPECT_EQ(-1, upper);
  EXPECT_EQ(-1, bandwidth);
}

}  // namespace
}  // namespace vrtc
