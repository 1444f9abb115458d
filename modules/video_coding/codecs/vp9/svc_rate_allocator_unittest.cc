/*
 * Tests the VP9 layer layout and the rate allocator. Each test builds a codec from GetSvcConfig
 * and checks splits, start rates, enabled layers and temporal shares against worked numbers. Each
 * allocator test builds its own SvcRateAllocator, and the hysteresis test depends on the order of
 * its calls because the allocator keeps the layer count from the previous call.
 */
#include "modules/video_coding/codecs/vp9/svc_rate_allocator.h"

#include <vector>

#include "gtest/gtest.h"
#include "modules/video_coding/codecs/vp9/svc_config.h"
#include "modules/video_coding/svc/scalability_modes.h"
#include "test/map_key_value_config.h"

namespace vrtc {
namespace {

// The spatial count is the number GetSvcConfig returned, which can be less than `spatial_layers`;
// the temporal count is set as asked.
VideoCodec Vp9Codec(size_t width, size_t height, size_t spatial_layers, size_t temporal_layers,
                    bool screenshare) {
  VideoCodec codec;
  codec.codecType = kVideoCodecVP9;
  codec.width = static_cast<unsigned short>(width);
  codec.height = static_cast<unsigned short>(height);
  codec.mode = screenshare ? VideoCodecMode::kScreensharing : VideoCodecMode::kRealtimeVideo;
  const std::vector<SpatialLayer> layers =
      GetSvcConfig(width, height, spatial_layers, temporal_layers, screenshare, 30.f);
  for (size_t i = 0; i < layers.size(); ++i) codec.spatialLayers[i] = layers[i];
  codec.VP9()->numberOfSpatialLayers = static_cast<unsigned char>(layers.size());
  codec.VP9()->numberOfTemporalLayers = static_cast<unsigned char>(temporal_layers);
  return codec;
}

TEST(SvcRateAllocatorTest, SplitBitrateWeightsAndAddsUpExactly) {
  const struct {
    size_t layers;
    int64_t bps;
    std::vector<int64_t> expected_bps;
  } kCases[] = {
      {0, 1000000, {}},
      {1, 1000000, {1000000}},
      {2, 1000000, {354839, 645161}},
      {3, 1000000, {163293, 296896, 539811}},
      {3, 7, {1, 2, 4}},
      {5, 123456789, {}},  // only the sum is checked
  };
  // For 2 layers the 0.55 weights give 550000 / 1.55 = 354839 and 1000000 / 1.55 = 645161. For 7
  // bps over 3 layers the rounded parts 1, 2 and 4 already add up. Zero layers gives no parts and
  // skips the sum check, and the 5-layer case checks only the sum.
  for (const auto& c : kCases) {
    const std::vector<DataRate> parts =
        SvcRateAllocator::SplitBitrate(c.layers, DataRate::BitsPerSec(c.bps));
    ASSERT_EQ(parts.size(), c.layers);
    int64_t sum = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      sum += parts[i].bps();
      if (!c.expected_bps.empty()) {
        EXPECT_EQ(parts[i].bps(), c.expected_bps[i]) << c.layers;
      }
    }
    if (c.layers > 0) {
      EXPECT_EQ(sum, c.bps);
    }
  }
}

TEST(SvcRateAllocatorTest, ScreenshareFillsLayersToTheirTargets) {
  const VideoCodec codec = Vp9Codec(1280, 720, 3, 1, /*screenshare=*/true);
  const SvcRateAllocator::LayerRates starts = SvcRateAllocator::GetLayerStartBitrates(codec);
  ASSERT_EQ(starts.size(), 3u);
  // Each start rate is the new layer's minimum plus the lower layers' targets: 30, 150 + 200 and
  // 150 + 350 + 500 kbps.
  EXPECT_EQ(starts[0], DataRate::KilobitsPerSec(30));
  EXPECT_EQ(starts[1], DataRate::KilobitsPerSec(350));
  EXPECT_EQ(starts[2], DataRate::KilobitsPerSec(1000));

  SvcRateAllocator allocator(codec);
  // 600 kbps is below the third start rate of 1000 kbps, so only two layers are enabled and the
  // result is marked limited.
  VideoBitrateAllocation allocation = allocator.GetAllocation(600000, 30);
  EXPECT_EQ(allocation.GetBitrate(0, 0), 150000u);
  EXPECT_EQ(allocation.GetBitrate(1, 0), 450000u);  // 350 plus the 100 left
  EXPECT_FALSE(allocation.IsSpatialLayerUsed(2));
  EXPECT_TRUE(allocation.is_bw_limited());

  allocation = allocator.GetAllocation(20000, 30);  // below the first minimum
  EXPECT_EQ(allocation.GetBitrate(0, 0), 20000u);
  allocation = allocator.GetAllocation(5000000, 30);  // top layer capped at its maximum
  // Layer 2's target and maximum are both 950 kbps, so none of the 3550 kbps left over is added.
  EXPECT_EQ(allocation.GetBitrate(2, 0), 950000u);
  EXPECT_FALSE(allocation.is_bw_limited());
}

TEST(SvcRateAllocatorTest, UnconfiguredLayersTakeEverythingOnBase) {
  VideoCodec codec = Vp9Codec(1280, 720, 3, 3, false);
  // A zero target on layer 0 sends the whole rate to layer 0, capped at the codec's 800 kbps
  // maximum.
  codec.spatialLayers[0].targetBitrate = 0;
  codec.maxBitrate = 800;
  SvcRateAllocator allocator(codec);
  const VideoBitrateAllocation allocation = allocator.GetAllocation(1234567, 30);
  EXPECT_EQ(allocation.GetBitrate(0, 0), 800000u);
  EXPECT_EQ(allocation.get_sum_bps(), 800000u);
}

TEST(SvcRateAllocatorTest, VideoEnablesLayersFromTheirStartRates) {
  const VideoCodec codec = Vp9Codec(1280, 720, 3, 3, false);
  // The padding rate is the third layer's start rate, the least total that enables all three.
  const DataRate padding = SvcRateAllocator::GetPaddingBitrate(codec);
  SvcRateAllocator allocator(codec);
  const uint32_t padding_bps = static_cast<uint32_t>(padding.bps());
  VideoBitrateAllocation allocation = allocator.GetAllocation(padding_bps, 30);
  EXPECT_TRUE(allocation.IsSpatialLayerUsed(2));
  EXPECT_FALSE(allocation.is_bw_limited());
  // The sum check expects that no excess above the top layer's maximum is dropped at this rate.
  EXPECT_EQ(allocation.get_sum_bps(), padding_bps);
  // Temporal layers: the base carries most, the top the middle part.
  const std::vector<uint32_t> temporal = allocation.GetTemporalLayerAllocation(2);
  ASSERT_EQ(temporal.size(), 3u);
  EXPECT_GT(temporal[0], temporal[2]);
  EXPECT_GT(temporal[2], temporal[1]);

  // One bit per second below the third start rate enables only two layers.
  allocation = allocator.GetAllocation(padding_bps - 1, 30);
  EXPECT_FALSE(allocation.IsSpatialLayerUsed(2));
  EXPECT_TRUE(allocation.is_bw_limited());

  // The maxima are those of the 1280x720 layout checked below, and a codec maximum of 1000 kbps
  // caps their sum.
  EXPECT_EQ(SvcRateAllocator::GetMaxBitrate(codec), DataRate::KilobitsPerSec(142 + 418 + 1524));
  VideoCodec capped = codec;
  capped.maxBitrate = 1000;
  EXPECT_EQ(SvcRateAllocator::GetMaxBitrate(capped), DataRate::KilobitsPerSec(1000));
}

TEST(SvcRateAllocatorTest, InactiveLayersAreSkipped) {
  VideoCodec codec = Vp9Codec(1280, 720, 3, 1, false);
  // With layer 0 inactive the first active layer is 1, so layer 0 gets nothing.
  codec.spatialLayers[0].active = false;
  SvcRateAllocator allocator(codec);
  VideoBitrateAllocation allocation = allocator.GetAllocation(3000000, 30);
  EXPECT_FALSE(allocation.IsSpatialLayerUsed(0));
  EXPECT_TRUE(allocation.IsSpatialLayerUsed(1));
  EXPECT_TRUE(allocation.IsSpatialLayerUsed(2));
  // With every layer inactive there are no start rates, so the allocation is empty and the padding
  // rate is zero.
  for (auto& layer : codec.spatialLayers) layer.active = false;
  SvcRateAllocator none(codec);
  EXPECT_EQ(none.GetAllocation(3000000, 30).get_sum_bps(), 0u);
  EXPECT_EQ(SvcRateAllocator::GetPaddingBitrate(codec), DataRate::Zero());
}

TEST(SvcRateAllocatorTest, StableRateHysteresisHoldsLayerCount) {
  const VideoCodec codec = Vp9Codec(1280, 720, 3, 1, false);
  const test::MapKeyValueConfig trials(
      {{"VRTC-StableTargetRate", "enabled:true,video_hysteresis_factor:1.5"}});
  // Read from a separate call; the allocator finds the same start rates for the same codec.
  const int64_t start3 = SvcRateAllocator::GetLayerStartBitrates(codec)[2].bps();
  SvcRateAllocator allocator(codec, &trials);
  // The total stays at 3 Mbps and only the stable rate varies. Each call sets the count the next
  // call starts from.
  auto allocate = [&](int64_t stable_bps) {
    return allocator.Allocate(VideoBitrateAllocationParameters(
        DataRate::BitsPerSec(3000000), DataRate::BitsPerSec(stable_bps), 30));
  };
  // Going up needs 1.5 times the start rate of the third layer.
  EXPECT_FALSE(allocate(start3).IsSpatialLayerUsed(2));
  EXPECT_TRUE(allocate(start3 * 3 / 2).IsSpatialLayerUsed(2));
  // Staying up needs only the start rate itself.
  EXPECT_TRUE(allocate(start3).IsSpatialLayerUsed(2));
  // S / 1.5 alone would give two layers, but the previous count of three is kept while the plain
  // stable rate still reaches S. At S - 1 it no longer does, so the count drops to two.
  EXPECT_FALSE(allocate(start3 - 1).IsSpatialLayerUsed(2));
}

TEST(SvcRateAllocatorTest, TemporalLayerCountOutsideOneToThreeIsClamped) {
  VideoCodec codec = Vp9Codec(640, 360, 1, 3, false);
  // Five is clamped to three and zero to one, as the sizes of the temporal allocations show.
  codec.VP9()->numberOfTemporalLayers = 5;
  SvcRateAllocator allocator(codec);
  EXPECT_EQ(allocator.GetAllocation(500000, 30).GetTemporalLayerAllocation(0).size(), 3u);
  codec.VP9()->numberOfTemporalLayers = 0;
  SvcRateAllocator zero(codec);
  EXPECT_EQ(zero.GetAllocation(500000, 30).GetTemporalLayerAllocation(0).size(), 1u);
}

TEST(SvcConfigTest, Layouts) {
  const struct {
    size_t width, height, spatial;
    bool screenshare;
    std::vector<std::vector<unsigned>> expected;  // width, height, min, target, max
  } kCases[] = {
      {1280,
       720,
       3,
       false,
       {{320, 180, 49, 95, 142}, {640, 360, 193, 305, 418}, {1280, 720, 481, 1002, 1524}}},
      {640, 360, 3, false, {{320, 180, 49, 95, 142}, {640, 360, 193, 305, 418}}},
      {1280, 720, 0, false, {{1280, 720, 481, 1002, 1524}}},  // at least one layer
      {160, 90, 2, false, {{160, 90, 30, 51, 73}}},
      {1920,
       1080,
       5,
       true,
       {{1920, 1080, 30, 150, 250}, {1920, 1080, 200, 350, 500}, {1920, 1080, 500, 950, 950}}},
  };
  // For 1280x720, the 921600 pixels give max (1474560 + 50000) / 1000 = 1524, min (576000 - 95000)
  // / 1000 = 481 and target 1002. 640x360 fits only two layers, zero asked gives one full-size
  // layer, 160x90 hits the 30 kbps floor, and screen content is held to three full-size layers.
  for (const auto& c : kCases) {
    const std::vector<SpatialLayer> layers =
        GetSvcConfig(c.width, c.height, c.spatial, 2, c.screenshare, 30.f);
    ASSERT_EQ(layers.size(), c.expected.size()) << c.width << "x" << c.height;
    for (size_t i = 0; i < layers.size(); ++i) {
      EXPECT_EQ((std::vector<unsigned>{layers[i].width, layers[i].height, layers[i].minBitrate,
                                       layers[i].targetBitrate, layers[i].maxBitrate}),
                c.expected[i])
          << c.width << "x" << c.height << " layer " << i;
      EXPECT_TRUE(layers[i].active);
    }
  }
  // The caller's 8 fps cap lowers only layers whose table cap is higher: layer 0 keeps 5 and layer
  // 2 drops from 30 to 8.
  EXPECT_EQ(GetSvcConfig(1280, 720, 3, 1, true, 8.f)[0].maxFramerate, 5.f);
  EXPECT_EQ(GetSvcConfig(1280, 720, 3, 1, true, 8.f)[2].maxFramerate, 8.f);
}

TEST(ScalabilityModesTest, NamesAndLayerCounts) {
  EXPECT_EQ(ScalabilityModeToNumTemporalLayers(*ScalabilityModeFromString("L3T3_KEY")), 3);
  EXPECT_EQ(ScalabilityModeToNumSpatialLayers(*ScalabilityModeFromString("S2T1h")), 2);
  EXPECT_EQ(GetScalabilityModeInfo(ScalabilityMode::kS3T2).inter_layer_pred,
            InterLayerPredMode::kOff);
  EXPECT_EQ(GetScalabilityModeInfo(ScalabilityMode::kL2T2_KEY).inter_layer_pred,
            InterLayerPredMode::kOnKeyPic);
  EXPECT_TRUE(GetScalabilityModeInfo(ScalabilityMode::kL2T2_KEY_SHIFT).key_shift);
  // "L4T1" is expected not to parse, and every mode index below kNumScalabilityModes must survive
  // a round trip through its string.
  EXPECT_FALSE(ScalabilityModeFromString("L4T1"));
  for (int i = 0; i < kNumScalabilityModes; ++i) {
    const auto mode = static_cast<ScalabilityMode>(i);
    EXPECT_EQ(ScalabilityModeFromString(ScalabilityModeToString(mode)), mode);
  }
}

}  // namespace
}  // namespace vrtc
