/*
 * Tests the simulcast helpers through their public functions and through
 * internal::InterpolateSimulcastFormat. The helpers checked are the layer-count limit by
 * resolution, interpolation between resolution rows, the per-codec bitrate tables, conference-mode
 * screenshare layers and the boost of the top layer's maximum. Field trials are switched with
 * ScopedTrials, and the calls they affect must run while that object is alive. Expected values are
 * checked in bits per second.
 */
#include "media/engine/simulcast.h"

#include <vector>

#include "gtest/gtest.h"
#include "media/engine/internal/simulcast_format.h"
#include "system_wrappers/include/field_trial.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

// Sets the process-wide field-trial string for its lifetime. The destructor always sets the empty
// string rather than the one in force before, so trials set outside the scope are not restored.
class ScopedTrials {
 public:
  explicit ScopedTrials(const char* trials) { vrtc::ReplaceFieldTrials(trials); }
  ~ScopedTrials() { vrtc::ReplaceFieldTrials(""); }
};

// Each case is either kept at the requested count, cut to the row's maximum, or held at
// `required`. For example, 480x270 with a count of 3 gives 2, but with 3 required it stays 3.
TEST(SimulcastLayerLimitTest, KeepsOrReducesByResolution) {
  struct Case {
    int width, height;
    int required;
    size_t count;
    size_t expected;
  };
  const Case cases[] = {
      {1280, 720, 1, 4, 4},   // the 1280x720 row allows 4
      {480, 270, 1, 3, 2},    // the 480x270 row allows 2
      {480, 270, 3, 3, 3},    // never below the required layers
      {1000, 560, 1, 4, 4},   // rate 0.897 > 0.1: the 960x540 row
      {600, 340, 1, 4, 2},    // rate 0.262 > 0.1: the 480x270 row
      {100, 60, 1, 3, 1},     // the catch-all row
      {3840, 2160, 1, 4, 4},  // top row unchanged
  };
  // Streaming the resolution into the failure message tells which case failed.
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected,
              LimitSimulcastLayerCount(c.required, c.count, c.width, c.height, vrtc::kVideoCodecVP8))
        << c.width << "x" << c.height;
  }
}

// The capture starts at info level, so it also holds the warning that names both the old and the
// new count.
TEST(SimulcastLayerLimitTest, LogsReduction) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  EXPECT_EQ(2u, LimitSimulcastLayerCount(1, 3, 480, 270, vrtc::kVideoCodecVP8));
  EXPECT_TRUE(log.Contains("Reducing simulcast layer count from 3 to 2", rtc::LS_WARNING));
}

TEST(SimulcastLayerLimitTest, RoundUpRatioAndDisabledLimit) {
  // The round-up ratio decides between the 480x270 row (2 layers) and the
  // 640x360 row (4) for 600x340, at rate 0.262.
  EXPECT_EQ(2u, internal::InterpolateSimulcastFormat(600, 340, absl::nullopt, false,
                                                     vrtc::kVideoCodecVP8)
                    .max_layers);
  // The default keeps 600x340 on the 480x270 row with 2 layers. A ratio of 0.3 moves it to the
  // 640x360 row with 4.
  EXPECT_EQ(4u, internal::InterpolateSimulcastFormat(600, 340, 0.3, false, vrtc::kVideoCodecVP8)
                    .max_layers);
  {
    // With this trial the 480x270 reduction seen in KeepsOrReducesByResolution does not happen,
    // and the requested 3 layers stand.
    ScopedTrials trials("VRTC-LegacySimulcastLayerLimit/Disabled/");
    EXPECT_EQ(3u, LimitSimulcastLayerCount(1, 3, 480, 270, vrtc::kVideoCodecVP8));
  }
}

TEST(SimulcastConfigTest, InterpolatesBetweenRows) {
  const std::vector<vrtc::VideoStream> streams =
      GetSimulcastConfig({{1000, 560}}, 1, false, true, vrtc::kVideoCodecVP8);
  ASSERT_EQ(1u, streams.size());
  // (1 - 0.897) * 2500 + 0.897 * 1200 kbps.
  EXPECT_EQ(1334000, streams[0].max_bitrate_bps);
  // With temporal layers allowed (fourth argument), a single non-screenshare layer reports exactly
  // one temporal layer.
  EXPECT_EQ(60, streams[0].max_framerate);
  EXPECT_EQ(1u, streams[0].num_temporal_layers.value_or(0));
}

// The 100x60 resolution falls in the catch-all row. Without the trial it takes that row's fixed
// 150/100/30 kbps.
TEST(SimulcastConfigTest, LowResolutionRatesWithAndWithoutInterpolation) {
  std::vector<vrtc::VideoStream> streams =
      GetSimulcastConfig({{100, 60}}, 1, false, true, vrtc::kVideoCodecVP8);
  ASSERT_EQ(1u, streams.size());
  EXPECT_EQ(150000, streams[0].max_bitrate_bps);
  EXPECT_EQ(100000, streams[0].target_bitrate_bps);
  EXPECT_EQ(30000, streams[0].min_bitrate_bps);

  // Lives to the end of the test, so only the second GetSimulcastConfig call sees it. That call
  // scales max and target down to 62 and 41 kbps, while the 30 kbps minimum is unchanged.
  ScopedTrials trials("VRTC-LowresSimulcastBitrateInterpolation/Enabled/");
  streams = GetSimulcastConfig({{100, 60}}, 1, false, true, vrtc::kVideoCodecVP8);
  ASSERT_EQ(1u, streams.size());
  EXPECT_EQ(62000, streams[0].max_bitrate_bps);
  EXPECT_EQ(41000, streams[0].target_bitrate_bps);
  EXPECT_EQ(30000, streams[0].min_bitrate_bps);
}

TEST(SimulcastConfigTest, ThreeLayerLadderUsesTheCodecTable) {
  // Listed lowest first, and stream 0 keeps that order, with a width of 320.
  const std::vector<SimulcastResolution> resolutions = {{320, 180}, {640, 360}, {1280, 720}};
  std::vector<vrtc::VideoStream> vp8 =
      GetSimulcastConfig(resolutions, 3, false, true, vrtc::kVideoCodecVP8);
  ASSERT_EQ(3u, vp8.size());
  EXPECT_EQ(320u, vp8[0].width);
  EXPECT_EQ(200000, vp8[0].max_bitrate_bps);
  EXPECT_EQ(700000, vp8[1].max_bitrate_bps);
  EXPECT_EQ(2500000, vp8[2].max_bitrate_bps);
  EXPECT_EQ(600000, vp8[2].min_bitrate_bps);
  // The same ladder under the H265 table gives a lower top layer: 1524 kbps max and 481 kbps min,
  // against VP8's 2500 and 600.
  std::vector<vrtc::VideoStream> h265 =
      GetSimulcastConfig(resolutions, 3, false, true, vrtc::kVideoCodecH265);
  ASSERT_EQ(3u, h265.size());
  EXPECT_EQ(1524000, h265[2].max_bitrate_bps);
  EXPECT_EQ(481000, h265[2].min_bitrate_bps);
}

// Multiplex has no table of its own. It gets the first table's 2500 kbps for 1280x720, plus a
// warning naming the numeric codec type.
TEST(SimulcastConfigTest, UnknownCodecTypeUsesTheFirstTable) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  std::vector<vrtc::VideoStream> streams =
      GetSimulcastConfig({{1280, 720}}, 1, false, false, vrtc::kVideoCodecMultiplex);
  ASSERT_EQ(1u, streams.size());
  EXPECT_EQ(2500000, streams[0].max_bitrate_bps);
  EXPECT_TRUE(log.Contains("No simulcast table for codec type 6", rtc::LS_WARNING));
}

// Three layers requested in conference-mode screenshare yield two streams. Stream 0 runs at 5 fps
// with a 30 kbps minimum, and stream 1 runs at 60 fps with target equal to max. The rates grow
// with resolution.
TEST(SimulcastConfigTest, ConferenceModeScreenshare) {
  struct Case {
    int width, height;
    bool temporal;
    int s0_target, s0_max, s1_min, s1_max;
    size_t s0_tl, s1_tl;
  };
  const Case cases[] = {
      {1920, 1080, true, 200000, 1000000, 600000, 1250000, 2, 2},
      {2560, 1440, true, 350000, 2000000, 2500000, 8000000, 2, 2},
      {3840, 2160, true, 350000, 2000000, 4000000, 15000000, 2, 2},
      {1920, 1080, false, 200000, 1000000, 400000, 750000, 0, 1},
  };
  for (const Case& c : cases) {
    std::vector<vrtc::VideoStream> s =
        GetSimulcastConfig({{c.width, c.height}}, 3, true, c.temporal, vrtc::kVideoCodecVP8);
    ASSERT_EQ(2u, s.size());
    EXPECT_EQ(5, s[0].max_framerate);
    EXPECT_EQ(30000, s[0].min_bitrate_bps);
    EXPECT_EQ(c.s0_target, s[0].target_bitrate_bps);
    EXPECT_EQ(c.s0_max, s[0].max_bitrate_bps);
    // value_or(99) tells an unset count apart from 0. Without temporal layers, stream 0 reports 0
    // and stream 1 reports 1.
    EXPECT_EQ(c.s0_tl, s[0].num_temporal_layers.value_or(99));
    EXPECT_EQ(60, s[1].max_framerate);
    EXPECT_EQ(c.s1_min, s[1].min_bitrate_bps) << c.width;
    EXPECT_EQ(c.s1_max, s[1].target_bitrate_bps);
    EXPECT_EQ(c.s1_max, s[1].max_bitrate_bps);
    EXPECT_EQ(c.s1_tl, s[1].num_temporal_layers.value_or(99));
  }
  // Requesting one layer in screenshare gives a single stream, not two.
  EXPECT_EQ(1u, GetSimulcastConfig({{1920, 1080}}, 1, true, true, vrtc::kVideoCodecVP8).size());
}

TEST(SimulcastBoostTest, HandsTheRestToTheTopLayer) {
  std::vector<vrtc::VideoStream> streams(3);
  streams[0].target_bitrate_bps = 150000;
  streams[1].target_bitrate_bps = 500000;
  streams[2].max_bitrate_bps = 2500000;
  // Lower layers count at their targets. The call returns 150000 + 500000 + 2500000 = 3150000, and
  // the top max becomes 4000000 − 650000 = 3350000.
  EXPECT_EQ(3150000, BoostMaxSimulcastLayer(4000000, &streams));
  EXPECT_EQ(3350000, streams[2].max_bitrate_bps);
  // Already above: unchanged.
  EXPECT_EQ(4000000, BoostMaxSimulcastLayer(1000000, &streams));
  EXPECT_EQ(3350000, streams[2].max_bitrate_bps);
  std::vector<vrtc::VideoStream> none;
  // With no streams the requested value comes back unchanged, and the total max is 0.
  EXPECT_EQ(777, BoostMaxSimulcastLayer(777, &none));
  EXPECT_EQ(0, GetTotalMaxBitrate(none));
}

}  // namespace
}  // namespace rtcmedia
