/*
 * Exercises VideoBitrateAllocation's refusal of an overflowing sum, its fatal index checks, its
 * layer queries, equality and text form. It also checks that VideoBitrateAllocator::GetAllocation
 * turns its plain arguments into the parameters passed to Allocate. Each test builds its own
 * objects, so no state is shared between tests.
 */
#include "api/video/video_bitrate_allocation.h"

#include "api/video/video_bitrate_allocator.h"
#include "gtest/gtest.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace {

TEST(VideoBitrateAllocationTest, OverflowingSumIsRefusedAndNothingChanges) {
  VideoBitrateAllocation allocation;
  EXPECT_TRUE(allocation.SetBitrate(0, 0, 4000000000u));
  // 4000000000 plus 300000000 passes kMaxBitrateBps (4294967295), so this call is refused.
  EXPECT_FALSE(allocation.SetBitrate(1, 0, 300000000u));
  EXPECT_EQ(allocation.get_sum_bps(), 4000000000u);
  EXPECT_FALSE(allocation.HasBitrate(1, 0));
  // Replacing an entry counts only the difference.
  EXPECT_TRUE(allocation.SetBitrate(0, 0, 100));
  EXPECT_EQ(allocation.get_sum_bps(), 100u);
  // 100 plus kMaxBitrateBps - 100 lands exactly on the limit, which is allowed; adding even 1
  // more, as the next call does, is refused.
  EXPECT_TRUE(allocation.SetBitrate(1, 3, VideoBitrateAllocation::kMaxBitrateBps - 100));
  EXPECT_EQ(allocation.get_sum_bps(), VideoBitrateAllocation::kMaxBitrateBps);
  EXPECT_FALSE(allocation.SetBitrate(2, 0, 1));
  // Zero is a set value, not an absent one.
  EXPECT_TRUE(allocation.SetBitrate(4, 0, 0));
  EXPECT_TRUE(allocation.HasBitrate(4, 0));
  EXPECT_TRUE(allocation.IsSpatialLayerUsed(4));
  EXPECT_FALSE(allocation.IsSpatialLayerUsed(3));
}

TEST(VideoBitrateAllocationTest, OutOfRangeIndicesAreFatal) {
  // Sets to 0 ms the pause taken before a failed check aborts, so the death tests below run
  // without waiting.
  rtc::check_internal::SetFatalPauseMsForTesting(0);
  VideoBitrateAllocation allocation;
  // The expected messages are the text of the failed RTC_CHECK_LT conditions, so these tests
  // change if those checks are reworded.
  EXPECT_DEATH(allocation.GetBitrate(5, 0), "spatial_index < kMaxSpatialLayers");
  EXPECT_DEATH(allocation.GetBitrate(0, 4), "temporal_index < kMaxTemporalStreams");
  EXPECT_DEATH(allocation.SetBitrate(5, 0, 1), "spatial_index < kMaxSpatialLayers");
  EXPECT_DEATH(allocation.HasBitrate(0, 4), "temporal_index < kMaxTemporalStreams");
  EXPECT_DEATH(allocation.GetTemporalLayerSum(5), "spatial_index < kMaxSpatialLayers");
  EXPECT_DEATH(allocation.GetTemporalLayerAllocation(7), "spatial_index < kMaxSpatialLayers");
}

TEST(VideoBitrateAllocationTest, LayerQueries) {
  VideoBitrateAllocation allocation;
  allocation.SetBitrate(0, 2, 30);
  // Only temporal layer 2 is set, so the vector runs to index 2 with the two lower entries as 0.
  // Spatial layer 1 has nothing set and gives an empty vector.
  EXPECT_EQ(allocation.GetTemporalLayerAllocation(0), (std::vector<uint32_t>{0, 0, 30}));
  EXPECT_TRUE(allocation.GetTemporalLayerAllocation(1).empty());
  allocation.SetBitrate(0, 0, 10);
  allocation.SetBitrate(2, 1, 50);
  // 10 at temporal layer 0 plus 30 at temporal layer 2 gives 40.
  EXPECT_EQ(allocation.GetTemporalLayerSum(0), 40u);
  EXPECT_EQ(allocation.GetBitrate(1, 1), 0u);

  const std::vector<absl::optional<VideoBitrateAllocation>> simulcast =
      allocation.GetSimulcastAllocations();
  // There is one entry per spatial layer, whether used or not.
  ASSERT_EQ(simulcast.size(), 5u);
  ASSERT_TRUE(simulcast[0]);
  EXPECT_EQ(simulcast[0]->GetBitrate(0, 2), 30u);
  EXPECT_EQ(simulcast[0]->get_sum_bps(), 40u);
  EXPECT_FALSE(simulcast[1]);
  ASSERT_TRUE(simulcast[2]);
  EXPECT_EQ(simulcast[2]->GetBitrate(0, 1), 50u);
  // Copied layers keep their temporal index and stay unset wherever the source was unset.
  EXPECT_FALSE(simulcast[2]->HasBitrate(0, 0));
  EXPECT_EQ(simulcast[2]->get_sum_bps(), 50u);
}

TEST(VideoBitrateAllocationTest, EqualityComparesPresenceAndValue) {
  VideoBitrateAllocation a, b;
  EXPECT_EQ(a, b);
  a.SetBitrate(1, 1, 0);
  EXPECT_NE(a, b);  // present 0 is not absent
  b.SetBitrate(1, 1, 0);
  EXPECT_EQ(a, b);
  b.set_bw_limited(true);
  // The bandwidth-limited flag plays no part in equality.
  EXPECT_EQ(a, b);
}

TEST(VideoBitrateAllocationTest, TextForms) {
  VideoBitrateAllocation allocation;
  EXPECT_EQ(allocation.ToString(), "VideoBitrateAllocation [ [] ]");
  allocation.SetBitrate(0, 0, 100);
  allocation.SetBitrate(0, 1, 50);
  EXPECT_EQ(allocation.ToString(), "VideoBitrateAllocation [ [100, 50] ]");
  allocation.SetBitrate(1, 0, 200);
  // A second used layer splits the text into one indented line per layer, joined by commas.
  EXPECT_EQ(allocation.ToString(), "VideoBitrateAllocation [\n  [100, 50],\n  [200] ]");

  // An unused layer in between prints as empty brackets; printing stops
  // once the sums add up.
  VideoBitrateAllocation gap;
  gap.SetBitrate(0, 0, 10);
  gap.SetBitrate(2, 2, 20);
  // Trace: the sum is 30. Layer 0 prints 10. Layer 1 sums to 0 and prints []. Layer 2 prints
  // entries until its 20 is reached, at which point the printed total equals 30 and printing
  // stops.
  EXPECT_EQ(gap.ToString(), "VideoBitrateAllocation [\n  [10],\n  [],\n  [0, 0, 20] ]");
}

// Allocators implement Allocate; GetAllocation hands it the total as both
// total and stable rate.
class RecordingAllocator : public VideoBitrateAllocator {
 public:
  // Records what GetAllocation passed in and puts the whole total into layer 0, so the test can
  // check both the input and the result.
  VideoBitrateAllocation Allocate(VideoBitrateAllocationParameters parameters) override {
    last_total = parameters.total_bitrate;
    last_stable = parameters.stable_bitrate;
    last_framerate = parameters.framerate;
    VideoBitrateAllocation allocation;
    allocation.SetBitrate(0, 0, static_cast<uint32_t>(parameters.total_bitrate.bps()));
    return allocation;
  }
  DataRate last_total, last_stable;
  double last_framerate = 0;
};

TEST(VideoBitrateAllocatorTest, GetAllocationBuildsParametersForAllocate) {
  RecordingAllocator allocator;
  // 300000 bps at 30 fps goes through the integer constructor, which also uses the total as the
  // stable rate.
  const VideoBitrateAllocation allocation = allocator.GetAllocation(300000, 30);
  EXPECT_EQ(allocation.get_sum_bps(), 300000u);
  EXPECT_EQ(allocator.last_total, DataRate::BitsPerSec(300000));
  EXPECT_EQ(allocator.last_stable, DataRate::BitsPerSec(300000));
  EXPECT_DOUBLE_EQ(allocator.last_framerate, 30.0);
  // GetPreferredBitrates is not overridden here, and the inherited version returns an empty
  // result.
  EXPECT_TRUE(allocator.GetPreferredBitrates().empty());
}

}  // namespace
}  // namespace vrtc
