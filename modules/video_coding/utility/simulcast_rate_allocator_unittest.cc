/*
 * Tests for SimulcastRateAllocator: the lowest-first and proportional stream splits, hysteresis on
 * the stable rate, inactive streams, the no-simulcast bounds, the temporal-layer tables and the
 * conference-mode screen split, clamping of stream and layer counts, and the stream records it
 * reports. A final test checks the answers of the SimulcastUtility helpers on the same codec
 * shape. Most expectations are traced from the kbps triples in kThreeStreams.
 */
#include "modules/video_coding/utility/simulcast_rate_allocator.h"

#include <vector>

#include "gtest/gtest.h"
#include "test/map_key_value_config.h"
#include "modules/video_coding/utility/simulcast_utility.h"

namespace vrtc {
namespace {

// Per-stream rates in kbps, copied into the codec's stream records as they are.
struct StreamRates {
  unsigned int min_kbps;
  unsigned int target_kbps;
  unsigned int max_kbps;
  bool active;
};

// Stream i is 320×180 shifted left by i, so each stream doubles the one below. The codec takes the
// top stream's size. The temporal count is set both in the VP8 settings and in each stream, so
// NumTemporalStreams finds it with or without simulcast.
VideoCodec Vp8Codec(const std::vector<StreamRates>& streams, int temporal_layers = 1) {
  VideoCodec codec;
  codec.codecType = kVideoCodecVP8;
  codec.VP8()->numberOfTemporalLayers = static_cast<unsigned char>(temporal_layers);
  codec.numberOfSimulcastStreams = static_cast<unsigned char>(streams.size());
  for (size_t i = 0; i < streams.size(); ++i) {
    SimulcastStream& s = codec.simulcastStream[i];
    s.width = static_cast<unsigned short>(320 << i);
    s.height = static_cast<unsigned short>(180 << i);
    s.maxFramerate = 30;
    s.numberOfTemporalLayers = static_cast<unsigned char>(temporal_layers);
    s.minBitrate = streams[i].min_kbps;
    s.targetBitrate = streams[i].target_kbps;
    s.maxBitrate = streams[i].max_kbps;
    s.active = streams[i].active;
  }
  if (!streams.empty()) {
    codec.width = codec.simulcastStream[streams.size() - 1].width;
    codec.height = codec.simulcastStream[streams.size() - 1].height;
  }
  return codec;
}

// Min, target and max in kbps. The traced numbers in the tests below come from these values.
const std::vector<StreamRates> kThreeStreams = {
    {50, 150, 200, true}, {150, 500, 700, true}, {300, 1200, 2500, true}};

// A stable rate of 0 means "same as the total". The 30 is the frame rate.
VideoBitrateAllocationParameters Params(uint32_t total_kbps, uint32_t stable_kbps = 0,
                                        bool proportional = false) {
  return VideoBitrateAllocationParameters(
      DataRate::KilobitsPerSec(total_kbps),
      DataRate::KilobitsPerSec(stable_kbps == 0 ? total_kbps : stable_kbps), 30.0, proportional);
}

// Integer division, so each sum is truncated to whole kbps.
std::vector<uint32_t> StreamKbps(const VideoBitrateAllocation& allocation, size_t streams) {
  std::vector<uint32_t> kbps;
  for (size_t i = 0; i < streams; ++i) kbps.push_back(allocation.GetSpatialLayerSum(i) / 1000);
  return kbps;
}

TEST(SimulcastRateAllocatorTest, ClassicSplitFillsLowStreamsFirst) {
  const struct {
    uint32_t total_kbps;
    std::vector<uint32_t> expected_kbps;
    bool bw_limited;
  } kCases[] = {
      {1000, {150, 500, 350}, false},   // the top stream gets what is left
      {2000, {150, 500, 1350}, false},  // its target plus the 150 left over
      {50, {50, 0, 0}, true},           // exactly the first minimum
      {10, {50, 0, 0}, true},           // raised to the first minimum
      {5000, {150, 500, 2500}, false},  // capped at the top maximum
  };
  for (const auto& c : kCases) {
    // A fresh allocator per case, so every case is a first allocation and no hysteresis applies.
    SimulcastRateAllocator allocator(Vp8Codec(kThreeStreams));
    const VideoBitrateAllocation allocation = allocator.Allocate(Params(c.total_kbps));
    EXPECT_EQ(StreamKbps(allocation, 3), c.expected_kbps) << c.total_kbps;
    EXPECT_EQ(allocation.is_bw_limited(), c.bw_limited) << c.total_kbps;
  }
}

TEST(SimulcastRateAllocatorTest, StreamComingBackNeedsHysteresisOnStableRate) {
  const struct {
    const char* trial;
    uint32_t stable_kbps;  // second allocation
    bool third_enabled;
  } kCases[] = {
      // Factor 1.0 (the default): exactly the minimum brings it back.
      {"enabled:true", 150 + 500 + 300, true},
      {"enabled:true", 150 + 500 + 299, false},
      // Factor 1.5: round(1.5 x 300) = 450 kbps.
      {"enabled:true,video_hysteresis_factor:1.5", 150 + 500 + 450, true},
      {"enabled:true,video_hysteresis_factor:1.5", 150 + 500 + 449, false},
      // Capped at the target: 5 x 300 is above the 1200 target.
      {"enabled:true,video_hysteresis_factor:5", 150 + 500 + 1200, true},
  };
  for (const auto& c : kCases) {
    const test::MapKeyValueConfig trials({{"VRTC-StableTargetRate", c.trial}});
    SimulcastRateAllocator allocator(Vp8Codec(kThreeStreams), &trials);
    // 150 + 500 use 650 of 700, and the 50 left are below the third stream's 300 kbps minimum, so
    // it is recorded as off.
    allocator.Allocate(Params(700));  // only two streams fit: the third goes off
    // The total is ample; only the stable rate, which the trial turns on, decides whether the
    // third stream comes back after the first two take 650.
    const VideoBitrateAllocation allocation = allocator.Allocate(Params(3000, c.stable_kbps));
    EXPECT_EQ(allocation.IsSpatialLayerUsed(2), c.third_enabled) << c.trial << " " << c.stable_kbps;
  }
}

TEST(SimulcastRateAllocatorTest, FirstAllocationSkipsHysteresis) {
  const test::MapKeyValueConfig trials(
      {{"VRTC-StableTargetRate", "enabled:true,video_hysteresis_factor:2"}});
  SimulcastRateAllocator allocator(Vp8Codec(kThreeStreams), &trials);
  // With factor 2 a returning stream would need 600 kbps, but on the first call only the 300
  // minimum counts: 950 − 650 = 300 is enough.
  EXPECT_TRUE(allocator.Allocate(Params(950)).IsSpatialLayerUsed(2));
}

TEST(SimulcastRateAllocatorTest, ProportionalSplitSharesHeadroom) {
  // Headrooms 150 and 550 kbps; 700 kbps left after the minima.
  const std::vector<StreamRates> streams = {{50, 150, 200, true}, {150, 500, 700, true}};
  SimulcastRateAllocator allocator(Vp8Codec(streams));
  // Minimums 50 + 150 leave 700, exactly the summed headroom, so each stream reaches its maximum.
  VideoBitrateAllocation allocation = allocator.Allocate(Params(900, 0, true));
  EXPECT_EQ(StreamKbps(allocation, 2), (std::vector<uint32_t>{50 + 150, 150 + 550}));
  // Less left: shared 150/700 and 550/700 (to the bps, up to rounding).
  allocation = allocator.Allocate(Params(200 + 350, 0, true));
  EXPECT_NEAR(allocation.GetSpatialLayerSum(0), 50000 + 75000, 1);
  EXPECT_NEAR(allocation.GetSpatialLayerSum(1), 150000 + 275000, 1);
  // More than the headroom: each capped at its own.
  allocation = allocator.Allocate(Params(5000, 0, true));
  // The one allocator is reused across calls; the proportional path applies no hysteresis, so
  // earlier calls do not change these results.
  EXPECT_EQ(StreamKbps(allocation, 2), (std::vector<uint32_t>{200, 700}));
  // Not enough for the second minimum.
  allocation = allocator.Allocate(Params(100, 0, true));
  // The first stream's 50 kbps minimum, then the 50 left within its headroom.
  EXPECT_EQ(StreamKbps(allocation, 2), (std::vector<uint32_t>{100, 0}));
  // The second stream's minimum did not fit, which sets the bandwidth-limited flag.
  EXPECT_TRUE(allocation.is_bw_limited());
}

TEST(SimulcastRateAllocatorTest, AllInactiveGivesNothing) {
  for (bool proportional : {false, true}) {
    std::vector<StreamRates> streams = kThreeStreams;
    for (auto& s : streams) s.active = false;
    SimulcastRateAllocator allocator(Vp8Codec(streams));
    // Both paths return before setting any bitrate or the bandwidth-limited flag.
    const VideoBitrateAllocation allocation = allocator.Allocate(Params(2000, 0, proportional));
    EXPECT_EQ(allocation.get_sum_bps(), 0u);
    EXPECT_FALSE(allocation.is_bw_limited());
  }
}

TEST(SimulcastRateAllocatorTest, InactiveStreamIsSkipped) {
  std::vector<StreamRates> streams = kThreeStreams;
  streams[1].active = false;
  SimulcastRateAllocator allocator(Vp8Codec(streams));
  // Stream 1 is skipped, not a stopping point. Stream 0 gets 150 and stream 2 its 1200 target, and
  // the 650 left go to stream 2 as the top stream: 1850, below its 2500 maximum.
  EXPECT_EQ(StreamKbps(allocator.Allocate(Params(2000)), 3), (std::vector<uint32_t>{150, 0, 1850}));
}

TEST(SimulcastRateAllocatorTest, NoSimulcastUsesCodecBounds) {
  VideoCodec codec = Vp8Codec({});
  codec.minBitrate = 100;
  codec.maxBitrate = 1000;
  SimulcastRateAllocator allocator(codec);
  // GetAllocation takes bps. 50 kbps is raised to the 100 kbps minimum, and 3000 kbps is cut to
  // the 1000 kbps maximum.
  EXPECT_EQ(allocator.GetAllocation(50000, 30).GetSpatialLayerSum(0), 100000u);
  EXPECT_EQ(allocator.GetAllocation(800000, 30).GetSpatialLayerSum(0), 800000u);
  EXPECT_EQ(allocator.GetAllocation(3000000, 30).GetSpatialLayerSum(0), 1000000u);
  // An inactive codec without simulcast gets nothing at all.
  codec.active = false;
  SimulcastRateAllocator inactive(codec);
  EXPECT_EQ(inactive.GetAllocation(800000, 30).get_sum_bps(), 0u);
}

TEST(SimulcastRateAllocatorTest, TemporalLayersSplitByTable) {
  const struct {
    int layers;
    uint32_t kbps;
    const char* base_heavy;
    std::vector<uint32_t> expected_kbps;
  } kCases[] = {
      {1, 300, "", {300}},
      {2, 300, "", {180, 120}},
      {3, 300, "", {120, 60, 120}},
      {4, 300, "", {75, 45, 60, 120}},
      {3, 300, "Enabled", {180, 60, 60}},
      {2, 300, "Enabled", {180, 120}},  // only the three-layer row changes
      {3, 1, "", {0, 1}},               // stops once the target is reached
  };
  for (const auto& c : kCases) {
    // The empty value leaves the base-heavy row off; only a value starting with "Enabled" turns it
    // on.
    const test::MapKeyValueConfig trials({{"VRTC-UseBaseHeavyVP8TL3RateAllocation", c.base_heavy}});
    VideoCodec codec = Vp8Codec({}, c.layers);
    SimulcastRateAllocator allocator(codec, &trials);
    const VideoBitrateAllocation allocation = allocator.GetAllocation(c.kbps * 1000, 30);
    std::vector<uint32_t> kbps;
    for (uint32_t bps : allocation.GetTemporalLayerAllocation(0)) kbps.push_back(bps / 1000);
    EXPECT_EQ(kbps, c.expected_kbps) << c.layers << " " << c.base_heavy;
    // Layers past the expected ones must be unset, not merely zero.
    if (c.expected_kbps.size() < kMaxTemporalStreams) {
      EXPECT_FALSE(allocation.HasBitrate(0, c.expected_kbps.size()));
    }
  }
}

TEST(SimulcastRateAllocatorTest, LegacyScreenshareSplitsBaseAt200Kbps) {
  VideoCodec codec = Vp8Codec({}, 2);
  codec.mode = VideoCodecMode::kScreensharing;
  SimulcastRateAllocator allocator(codec);
  allocator.SetLegacyConferenceMode(true);
  const struct {
    uint32_t kbps;
    std::vector<uint32_t> expected;
  } kCases[] = {{150, {150000}}, {600, {200000, 400000}}, {1500, {200000, 800000}}};
  for (const auto& c : kCases)
    EXPECT_EQ(allocator.GetAllocation(c.kbps * 1000, 5).GetTemporalLayerAllocation(0), c.expected);
}

TEST(SimulcastRateAllocatorTest, StreamsBeyondFourAndLayersBeyondFourAreClamped) {
  VideoCodec codec = Vp8Codec(kThreeStreams, 6);
  // Seven streams are clamped to four and six temporal layers to four, each with a warning.
  codec.numberOfSimulcastStreams = 7;
  SimulcastRateAllocator allocator(codec);
  const VideoBitrateAllocation allocation = allocator.GetAllocation(2000000, 30);
  // Each stream's share is in whole kbps, and the last cumulative share is 1.0, so the four-layer
  // split loses nothing and the total survives exactly.
  EXPECT_EQ(allocation.get_sum_bps(), 2000000u);
  EXPECT_EQ(allocation.GetTemporalLayerAllocation(2).size(), 4u);
}

TEST(SimulcastRateAllocatorTest, SimulcastStreamsAreTheCodecs) {
  const VideoCodec codec = Vp8Codec(kThreeStreams);
  SimulcastRateAllocator allocator(codec);
  // Four records even though the codec declares three streams.
  const std::vector<SimulcastStream> streams = allocator.GetSimulcastStreams();
  ASSERT_EQ(streams.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(streams[i], codec.simulcastStream[i]);
}

TEST(SimulcastUtilityTest, Questions) {
  VideoCodec codec = Vp8Codec(kThreeStreams, 2);
  // The sum of the first three streams' maxima.
  EXPECT_EQ(SimulcastUtility::SumStreamMaxBitrate(3, codec), 200u + 700u + 2500u);
  EXPECT_EQ(SimulcastUtility::NumberOfSimulcastStreams(codec), 3);
  EXPECT_TRUE(SimulcastUtility::ValidSimulcastParameters(codec, 3));
  EXPECT_EQ(SimulcastUtility::NumberOfTemporalLayers(codec, 1), 2);
  // A scalability mode with three temporal layers takes precedence over the streams' count of 2.
  codec.scalability_mode = ScalabilityMode::kL1T3;
  EXPECT_EQ(SimulcastUtility::NumberOfTemporalLayers(codec, 1), 3);

  VideoCodec bad = codec;
  // A stream whose frame rate differs from the others makes the parameters invalid.
  bad.simulcastStream[1].maxFramerate = 15;
  EXPECT_FALSE(SimulcastUtility::ValidSimulcastParameters(bad, 3));
  bad = codec;
  bad.simulcastStream[2].height = 700;  // aspect ratio
  EXPECT_FALSE(SimulcastUtility::ValidSimulcastParameters(bad, 3));
  // 960x540 between 320x180 and 1280x720: VP8 takes any rising width, other
  // codecs need each stream twice as wide as the one below.
  VideoCodec uneven = codec;
  uneven.simulcastStream[1].width = 960;
  uneven.simulcastStream[1].height = 540;
  EXPECT_TRUE(SimulcastUtility::ValidSimulcastParameters(uneven, 3));
  uneven.codecType = kVideoCodecH264;
  *uneven.H264() = VideoCodecH264();
  EXPECT_FALSE(SimulcastUtility::ValidSimulcastParameters(uneven, 3));

  VideoCodec no_max = codec;
  for (auto& s : no_max.simulcastStream) s.maxBitrate = 0;
  // With every maximum at 0 the codec counts as a single stream.
  EXPECT_EQ(SimulcastUtility::NumberOfSimulcastStreams(no_max), 1);

  codec.mode = VideoCodecMode::kScreensharing;
  codec.legacy_conference_mode = true;
  EXPECT_TRUE(SimulcastUtility::IsConferenceModeScreenshare(codec));
  codec.codecType = kVideoCodecVP9;
  EXPECT_FALSE(SimulcastUtility::IsConferenceModeScreenshare(codec));
}

}  // namespace
}  // namespace vrtc
