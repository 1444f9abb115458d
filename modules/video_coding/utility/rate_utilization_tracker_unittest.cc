#include "modules/video_coding/utility/rate_utilization_tracker.h"

#include <gtest/gtest.h>

namespace vrtc {
namespace {

constexpr TimeDelta kWindow = TimeDelta::Millis(3000);

Timestamp At(int64_t ms) { return Timestamp::Millis(ms); }

TEST(RateUtilizationTrackerTest, NoFactorBeforeAnyData) {
  RateUtilizationTracker tracker(100, kWindow);
  EXPECT_FALSE(tracker.GetRateUtilizationFactor(At(10)));
  tracker.OnDataRateChanged(DataRate::BitsPerSec(80000), At(10));
  EXPECT_FALSE(tracker.GetRateUtilizationFactor(At(20)));
}

struct FactorCase {
  const char* name;
  double frame_share;  // frame size as a share of the ideal size
  double expected;  // 20 frames over 19 intervals plus the last frame's own size
};

class RateUtilizationTrackerFactorTest : public ::testing::TestWithParam<FactorCase> {};

TEST_P(RateUtilizationTrackerFactorTest, ProducedOverAllocated) {
  // 80 kbps at 10 fps: 1000 bytes per frame.
  RateUtilizationTracker tracker(100, kWindow);
  tracker.OnDataRateChanged(DataRate::BitsPerSec(80000), At(1000));
  for (int i = 0; i < 20; ++i) {
    tracker.OnDataProduced(DataSize::Bytes(static_cast<int64_t>(1000 * GetParam().frame_share)),
                           At(1000 + 100 * i));
  }
  // Asked right at the last frame: its own size stands in for its interval.
  absl::optional<double> factor = tracker.GetRateUtilizationFactor(At(2900));
  ASSERT_TRUE(factor);
  EXPECT_NEAR(*factor, GetParam().expected, 1e-9) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Shares, RateUtilizationTrackerFactorTest,
                         ::testing::Values(FactorCase{"on target", 1.0, 1.0},
                                           FactorCase{"double", 2.0, 40.0 / 21},
                                           FactorCase{"half", 0.5, 10.0 / 19.5}));

TEST(RateUtilizationTrackerTest, GapAfterAFrameIsNotBlamedBeyondItsSize) {
  RateUtilizationTracker tracker(100, kWindow);
  tracker.OnDataRateChanged(DataRate::BitsPerSec(80000), At(0));
  tracker.OnDataProduced(DataSize::Bytes(1000), At(0));
  tracker.OnDataProduced(DataSize::Bytes(1000), At(100));
  // 400 ms later 4000 bytes were allocated since the last frame.
  EXPECT_NEAR(*tracker.GetRateUtilizationFactor(At(500)), 2000.0 / (1000 + 4000), 1e-9);
  // At the frame itself the frame's size counts as its allocation.
  EXPECT_NEAR(*tracker.GetRateUtilizationFactor(At(100)), 2000.0 / (1000 + 1000), 1e-9);
}

TEST(RateUtilizationTrackerTest, OldDataLeavesTheWindow) {
  RateUtilizationTracker tracker(100, kWindow);
  tracker.OnDataRateChanged(DataRate::BitsPerSec(80000), At(0));
  for (int i = 0; i < 30; ++i) tracker.OnDataProduced(DataSize::Bytes(3000), At(100 * i));
  for (int i = 30; i < 80; ++i) tracker.OnDataProduced(DataSize::Bytes(1000), At(100 * i));
  EXPECT_NEAR(*tracker.GetRateUtilizationFactor(At(7900)), 1.0, 0.01);
}

TEST(RateUtilizationTrackerDeathTest, TimeGoingBackwardsIsFatal) {
  RateUtilizationTracker tracker(100, kWindow);
  tracker.OnDataRateChanged(DataRate::BitsPerSec(80000), At(0));
  tracker.OnDataProduced(DataSize::Bytes(1000), At(100));
  EXPECT_DEATH(tracker.OnDataProduced(DataSize::Bytes(1000), At(50)), "time >= last_data_point.time");
  EXPECT_DEATH(tracker.GetRateUtilizationFactor(At(50)), "time >= data_points_.back\\(\\).time");
}

}  // namespace
}  // namespace vrtc
