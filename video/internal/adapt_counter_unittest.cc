/*
 * Tests of per-reason adaptation counts, including a decrement for a reason with no count of its
 * own, which moves counts between reasons.
 */
#include "video/internal/adapt_counter.h"

#include "gtest/gtest.h"

namespace vrtc {
namespace {

constexpr int kQuality = 0;
constexpr int kCpu = 1;

TEST(AdaptCounterTest, CountsPerReasonAndKind) {
  AdaptCounter counter;
  counter.IncrementFramerate(kCpu);
  counter.IncrementResolution(kQuality);
  counter.IncrementResolution(kQuality);
  counter.IncrementLayers(kCpu);
  // The CPU total is one frame-rate step plus one layer step; layer counts are left out of
  // ToString.
  EXPECT_EQ(counter.TotalCount(kCpu), 2);
  EXPECT_EQ(counter.TotalCount(kQuality), 2);
  EXPECT_EQ(counter.ResolutionCount(), 2);
  EXPECT_EQ(counter.ToString(), "Downgrade counts: fps: {quality:0 cpu:1}, resolution: {quality:2 cpu:0}");
}

TEST(AdaptCounterTest, UpStepOfTheOtherReasonMovesTheCount) {
  AdaptCounter counter;
  counter.IncrementResolution(kCpu);      // res {0,1}
  counter.IncrementFramerate(kQuality);   // fps {1,0}
  // CPU has no frame-rate count, so one resolution step moves from CPU to quality and one
  // frame-rate step moves from quality to CPU. That new CPU step is then removed.
  counter.DecrementFramerate(kCpu);       // res {1,0}, fps {0,0}
  EXPECT_EQ(counter.ResolutionCount(kQuality), 1);
  EXPECT_EQ(counter.ResolutionCount(kCpu), 0);
  EXPECT_EQ(counter.FramerateCount(), 0);
  counter.DecrementResolution(kQuality);  // all 0
  EXPECT_EQ(counter.TotalCount(kQuality) + counter.TotalCount(kCpu), 0);
}

}  // namespace
}  // namespace vrtc
