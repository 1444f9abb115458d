/*
 * Checks the doubling split of DefaultVideoBitrateAllocator for stream counts, codec bounds and
 * very large rates, and which allocator class the built-in factory returns for each codec type.
 */
#include "modules/video_coding/utility/default_video_bitrate_allocator.h"

#include <memory>
#include <vector>

#include "api/video/builtin_video_bitrate_allocator_factory.h"
#include "gtest/gtest.h"
#include "modules/video_coding/codecs/vp9/svc_rate_allocator.h"
#include "modules/video_coding/utility/simulcast_rate_allocator.h"

namespace vrtc {
namespace {

// Each expected list holds the base-layer bitrate of every spatial layer in use, in index order.
TEST(DefaultVideoBitrateAllocatorTest, DoublingSharesWithinCodecBounds) {
  const struct {
    unsigned char streams;
    unsigned int min_kbps;
    unsigned int max_kbps;
    uint32_t total_bps;
    std::vector<uint32_t> expected_bps;
  } kCases[] = {
      {3, 0, 0, 700000, {100000, 200000, 400000}},
      {3, 0, 500, 700000, {71428, 142857, 285714}},
      {0, 0, 0, 700000, {700000}},
      {2, 0, 0, 900000, {300000, 600000}},
      {4, 0, 0, 1500000, {100000, 200000, 400000, 800000}},
      {1, 300, 0, 100000, {300000}},  // raised to the minimum
      {1, 300, 0, 0, {}},             // no rate: nothing
      // Above about 537 Mbps the doubled shares need 64 bits.
      {3, 0, 0, 700000000, {100000000, 200000000, 400000000}},
      {4, 0, 0, 4200000000u, {280000000, 560000000, 1120000000, 2240000000u}},
  };
  for (const auto& c : kCases) {
    VideoCodec codec;
    codec.numberOfSimulcastStreams = c.streams;
    codec.minBitrate = c.min_kbps;
    codec.maxBitrate = c.max_kbps;
    DefaultVideoBitrateAllocator allocator(codec);
    const VideoBitrateAllocation allocation = allocator.GetAllocation(c.total_bps, 30);
    std::vector<uint32_t> bps;
    for (size_t i = 0; i < kMaxSpatialLayers; ++i) {
      // A layer counts only when the allocator set it, so an empty allocation gives an empty list.
      if (allocation.IsSpatialLayerUsed(i)) bps.push_back(allocation.GetBitrate(i, 0));
    }
    EXPECT_EQ(bps, c.expected_bps) << c.total_bps;
  }
  VideoCodec inactive;
  inactive.active = false;
  // An inactive codec gets nothing even with a positive total.
  EXPECT_EQ(DefaultVideoBitrateAllocator(inactive).GetAllocation(700000, 30).get_sum_bps(), 0u);
}

TEST(BuiltinVideoBitrateAllocatorFactoryTest, AllocatorByCodecType) {
  const std::unique_ptr<VideoBitrateAllocatorFactory> factory =
      CreateBuiltinVideoBitrateAllocatorFactory();
  const struct {
    VideoCodecType type;
    const char* kind;
  } kCases[] = {
      {kVideoCodecVP8, "simulcast"}, {kVideoCodecH264, "simulcast"},
      {kVideoCodecVP9, "svc"},       {kVideoCodecGeneric, "default"},
      {kVideoCodecH265, "default"},  {kVideoCodecMultiplex, "default"},
  };
  for (const auto& c : kCases) {
    VideoCodec codec;
    codec.codecType = c.type;
    const std::unique_ptr<VideoBitrateAllocator> allocator =
        factory->CreateVideoBitrateAllocator(codec);
    // The casts classify the allocator by its concrete type; anything else reads as "none".
    const char* kind = dynamic_cast<SimulcastRateAllocator*>(allocator.get())         ? "simulcast"
                       : dynamic_cast<SvcRateAllocator*>(allocator.get())             ? "svc"
                       : dynamic_cast<DefaultVideoBitrateAllocator*>(allocator.get()) ? "default"
                                                                                      : "none";
    EXPECT_STREQ(kind, c.kind) << c.type;
  }
}

}  // namespace
}  // namespace vrtc
