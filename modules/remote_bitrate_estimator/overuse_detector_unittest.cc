/*
 * Tests OveruseDetector's hypothesis rules and its threshold adaptation under different
 * "VRTC-AdaptiveBweThreshold" texts, which FixedTrials supplies. It also checks the sign of
 * OveruseEstimator's offset for rising, flat and falling delays, and the cap on its delta counter.
 * Each test builds fresh objects and drives them with chosen offsets, deltas and times, so the
 * expected counts and thresholds can be traced by hand.
 */
#include "modules/remote_bitrate_estimator/overuse_detector.h"

#include "gtest/gtest.h"
#include "modules/pacing/test/global_config_for_test.h"
#include "modules/remote_bitrate_estimator/overuse_estimator.h"

namespace vrtc {
namespace {

using pacing_test::FixedTrials;

// With one delta Detect returns before UpdateThreshold, so even an offset of 1000 leaves the
// threshold alone.
TEST(OveruseDetectorTest, NormalWhileFewerThanTwoDeltas) {
  const FixedTrials trials{};
  OveruseDetector detector(&trials);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(detector.Detect(/*offset=*/1000, /*ts_delta=*/30, /*num_of_deltas=*/1, 10 * i),
              BandwidthUsage::kBwNormal);
  }
  EXPECT_DOUBLE_EQ(detector.threshold(), 12.5);  // untouched
}

// Over-use time starts at half the first send-time delta and grows by each
// further one; over-use needs more than the time threshold, two
// consecutive deltas above the threshold and a non-falling offset.
TEST(OveruseDetectorTest, OveruseAfterTheTimeThreshold) {
  struct Case {
    const char* adaptive_trial;
    int calls_until_overuse;
  };
  // 8 ms deltas: 4, 12 (> 10 ms) ... 4 + 8 * 12 = 100, 108 (> 100 ms).
  for (const Case& c : {Case{"", 2}, Case{"Enabled", 2}, Case{"Disabled", 14}}) {
    const FixedTrials trials{{"VRTC-AdaptiveBweThreshold", c.adaptive_trial}};
    OveruseDetector detector(&trials);
    int calls = 0;
    BandwidthUsage usage = BandwidthUsage::kBwNormal;
    while (usage != BandwidthUsage::kBwOverusing && calls < 100) {
      usage = detector.Detect(/*offset=*/1.0, /*ts_delta=*/8, /*num_of_deltas=*/60, 8 * calls);
      ++calls;
    }
    EXPECT_EQ(calls, c.calls_until_overuse) << c.adaptive_trial;
  }
}

TEST(OveruseDetectorTest, FallingOffsetDelaysOveruseAndNegativeIsUnderuse) {
  const FixedTrials trials{};
  OveruseDetector detector(&trials);
  // First call: T = 120, over-use time 4, count 1, so no over-use yet and the hypothesis stays
  // normal.
  EXPECT_EQ(detector.Detect(2.0, 8, 60, 0), BandwidthUsage::kBwNormal);
  // Count 2 and time 12 ms would qualify, but 1.5 is below the previous 2.0, so the old normal
  // hypothesis is kept.
  EXPECT_EQ(detector.Detect(1.5, 8, 60, 8), BandwidthUsage::kBwNormal);  // falling
  // The offset is unchanged, count 3 and time 20 ms, so over-use is reported.
  EXPECT_EQ(detector.Detect(1.5, 8, 60, 16), BandwidthUsage::kBwOverusing);
  // T = -60 is below -12.5, which clears the over-use time and count.
  EXPECT_EQ(detector.Detect(-1.0, 8, 60, 24), BandwidthUsage::kBwUnderusing);
  EXPECT_EQ(detector.State(), BandwidthUsage::kBwUnderusing);
  EXPECT_EQ(detector.Detect(0.0, 8, 60, 32), BandwidthUsage::kBwNormal);
}

TEST(OveruseDetectorTest, ThresholdStaysInRangeAndIgnoresSpikes) {
  const FixedTrials trials{};
  OveruseDetector detector(&trials);
  int64_t now_ms = 0;
  // Offsets just inside threshold + 15 pull the threshold up to 600.
  for (int i = 0; i < 2000; ++i) {
    now_ms += 100;
    detector.Detect((detector.threshold() + 14) / 60, 100, 60, now_ms);
    ASSERT_LE(detector.threshold(), 600);
  }
  EXPECT_DOUBLE_EQ(detector.threshold(), 600);
  // Spikes beyond threshold + 15 leave it alone.
  for (int i = 0; i < 10; ++i) {
    now_ms += 100;
    detector.Detect((detector.threshold() + 16) / 60, 100, 60, now_ms);
    EXPECT_DOUBLE_EQ(detector.threshold(), 600);
  }
  // A flat path pulls it down to 6.
  for (int i = 0; i < 2000; ++i) {
    now_ms += 100;
    detector.Detect(0, 100, 60, now_ms);
    ASSERT_GE(detector.threshold(), 6);
  }
  EXPECT_DOUBLE_EQ(detector.threshold(), 6);
}

TEST(OveruseDetectorTest, AdaptationSpeedsFromTheTrialText) {
  const FixedTrials fast{{"VRTC-AdaptiveBweThreshold", "Enabled-0.5,0.5"}};
  const FixedTrials normal{};
  OveruseDetector tuned(&fast);
  OveruseDetector plain(&normal);
  for (OveruseDetector* detector : {&tuned, &plain}) {
    // The first call only records time 0. The second is 1 ms later, so the threshold becomes 12.5
    // + k * (0 - 12.5) * 1.
    detector->Detect(0, 10, 60, 0);
    detector->Detect(0, 10, 60, 1);  // one millisecond of adaptation
  }
  EXPECT_DOUBLE_EQ(tuned.threshold(), 12.5 - 0.5 * 12.5);
  EXPECT_DOUBLE_EQ(plain.threshold(), 12.5 - 0.039 * 12.5);
}

TEST(OveruseEstimatorTest, OffsetFollowsTheQueueTrend) {
  struct Case {
    int64_t extra_delay_per_group_ms;
    double sign;
  };
  // Arrival deltas of 33, 35 or 31 ms against a 33 ms send delta give measured delay changes of 0,
  // +2 or -2. With size_delta 0 the slope term drops out, so the offset follows that sign.
  for (const Case& c : {Case{0, 0}, Case{2, 1}, Case{-2, -1}}) {
    OveruseEstimator estimator{OverUseDetectorOptions()};
    for (int i = 0; i < 100; ++i) {
      estimator.Update(33 + c.extra_delay_per_group_ms, 33.0, 0, BandwidthUsage::kBwNormal, i * 33);
    }
    EXPECT_EQ(estimator.num_of_deltas(), 100u);
    if (c.sign == 0) {
      EXPECT_NEAR(estimator.offset(), 0.0, 1e-9);
    } else {
      EXPECT_GT(estimator.offset() * c.sign, 0.5) << c.extra_delay_per_group_ms;
    }
  }
}

TEST(OveruseEstimatorTest, DeltaCountStopsAtItsCap) {
  OveruseEstimator estimator{OverUseDetectorOptions()};
  // 1200 updates exceed the cap of 1000. Zero residuals let the noise variance decay only to its
  // floor of 1.
  for (int i = 0; i < 1200; ++i) estimator.Update(10, 10.0, 0, BandwidthUsage::kBwNormal, i * 10);
  EXPECT_EQ(estimator.num_of_deltas(), OveruseEstimator::kDeltaCounterMax);
  EXPECT_GE(estimator.var_noise(), 1.0);
}

}  // namespace
}  // namespace vrtc
