/*
 * Checks the layers EncoderStreamFactory lays out from a frame size and a VideoEncoderConfig. It
 * covers the single-stream bitrate ladder, how layer minimum, target and maximum combine with the
 * config maximum, and when a two-layer config collapses to one stream. It also covers simulcast
 * resolutions and their rounding, the 16-pixel floor on scaling down, how source restrictions drop
 * or cap requested layers, and the simulcast bitrate overrides. Each test builds a fresh factory
 * through Create with default encoder info, so only the config and the optional restrictions vary.
 * The last test feeds misconfigured inputs and checks the notices they log.
 */
#include "media/engine/encoder_stream_factory.h"

#include <vector>

#include "api/scoped_refptr.h"
#include "gtest/gtest.h"
#include "rtc_base/ref_count.h"
#include "rtc_base/ref_counted_object.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

using Resolution = vrtc::VideoStream::Resolution;

// Sizes simulcast_layers to `streams` so every stream has a layer entry; a config whose
// number_of_streams exceeds its layer count is tested on its own further down.
vrtc::VideoEncoderConfig Config(size_t streams, vrtc::VideoCodecType type = vrtc::kVideoCodecVP8) {
  vrtc::VideoEncoderConfig config;
  config.codec_type = type;
  config.number_of_streams = streams;
  config.simulcast_layers.resize(streams);
  return config;
}

// Makes a new factory per call because the restrictions are a constructor argument and the factory
// is const afterwards; an empty `r` means no adaptation limits.
std::vector<vrtc::VideoStream> Create(int width, int height, const vrtc::VideoEncoderConfig& config,
                                      absl::optional<vrtc::VideoSourceRestrictions> r = {}) {
  auto factory = rtc::make_ref_counted<EncoderStreamFactory>(vrtc::VideoEncoder::EncoderInfo(), r);
  return factory->CreateEncoderStreams(width, height, config);
}

TEST(EncoderStreamFactoryTest, SingleStreamDefaultLadder) {
  struct Case {
    int width, height;
    bool screen;
    int max_bps;
  };
  // The 320x240 and 321x240 rows bracket a pixel-count step: one extra column moves the maximum
  // from 600000 to 1200000, and screen content at 320x240 gets the same 1200000; 1920x1088
  // likewise lands on the step above 1920x1080.
  const Case cases[] = {
      {320, 240, false, 600000},     {320, 240, true, 1200000},   {321, 240, false, 1200000},
      {960, 540, false, 1500000},    {1280, 720, false, 2500000}, {1920, 1080, false, 4500000},
      {1920, 1088, false, 8000000},  {3840, 2160, false, 14000000},
  };
  for (const Case& c : cases) {
    vrtc::VideoEncoderConfig config = Config(1, vrtc::kVideoCodecH264);
    if (c.screen) config.content_type = vrtc::VideoEncoderConfig::ContentType::kScreen;
    const std::vector<vrtc::VideoStream> s = Create(c.width, c.height, config);
    ASSERT_EQ(1u, s.size());
    EXPECT_EQ(c.max_bps, s[0].max_bitrate_bps) << c.width << "x" << c.height << " " << c.screen;
    // With no layer bitrates set, the target equals the maximum in every row, and the minimum
    // stays at 30000 whatever the size.
    EXPECT_EQ(c.max_bps, s[0].target_bitrate_bps);
    EXPECT_EQ(30000, s[0].min_bitrate_bps);
    EXPECT_EQ(60, s[0].max_framerate);
    EXPECT_EQ(51, s[0].max_qp);
    EXPECT_EQ(static_cast<size_t>(c.width), s[0].width);
    EXPECT_EQ(1.0, s[0].bitrate_priority.value_or(0));
  }
}

TEST(EncoderStreamFactoryTest, SingleStreamMinimumAndMaximumInterplay) {
  struct Case {
    int config_max, layer_min, layer_max, layer_target;
    int min_bps, target_bps, max_bps;
  };
  // Each row holds the config maximum, layer minimum, layer maximum and layer target (0 means
  // unset), then the expected minimum, target and maximum. In the second row the layer maximum
  // 500000 is below the layer minimum 900000, so the minimum is lowered to 500000 rather than the
  // maximum raised. In the last row the target 700000 is cut to the layer maximum 400000.
  const Case cases[] = {
      {0, 900000, 0, 0, 900000, 900000, 900000},        // minimum raises the default max
      {0, 900000, 500000, 0, 500000, 500000, 500000},   // set maximum lowers the minimum
      {800000, 0, 500000, 0, 30000, 500000, 500000},    // the smaller maximum wins
      {800000, 0, 900000, 0, 30000, 800000, 800000},
      {0, 0, 0, 300000, 30000, 300000, 600000},         // target within the default
      {0, 0, 400000, 700000, 30000, 400000, 400000},    // target capped
  };
  for (const Case& c : cases) {
    vrtc::VideoEncoderConfig config = Config(1);
    config.max_bitrate_bps = c.config_max;
    // Unset layer bitrates are written as -1, so a 0 in the table never reaches the factory as a
    // real value.
    config.simulcast_layers[0].min_bitrate_bps = c.layer_min > 0 ? c.layer_min : -1;
    config.simulcast_layers[0].max_bitrate_bps = c.layer_max > 0 ? c.layer_max : -1;
    config.simulcast_layers[0].target_bitrate_bps = c.layer_target > 0 ? c.layer_target : -1;
    const std::vector<vrtc::VideoStream> s = Create(320, 240, config);
    ASSERT_EQ(1u, s.size());
    EXPECT_EQ(c.min_bps, s[0].min_bitrate_bps) << c.config_max << "/" << c.layer_max;
    EXPECT_EQ(c.target_bps, s[0].target_bitrate_bps) << c.config_max << "/" << c.layer_max;
    EXPECT_EQ(c.max_bps, s[0].max_bitrate_bps) << c.config_max << "/" << c.layer_max;
  }
}

TEST(EncoderStreamFactoryTest, ScalabilityModeWithInactiveSecondLayerIsSingleStream) {
  vrtc::VideoEncoderConfig config = Config(2);
  // With carried_option on the first layer, the stream count follows the second layer's active
  // flag: one stream while it is inactive, two once it is active.
  config.simulcast_layers[0].carried_option = true;
  config.simulcast_layers[1].active = false;
  EXPECT_EQ(1u, Create(1280, 720, config).size());
  config.simulcast_layers[1].active = true;
  EXPECT_EQ(2u, Create(1280, 720, config).size());
}

TEST(EncoderStreamFactoryTest, SimulcastResolutionsAndNormalisation) {
  vrtc::VideoEncoderConfig config = Config(3);
  // At 1280x720 the three streams come out at quarter, half and full size, each keeping 16:9.
  std::vector<vrtc::VideoStream> s = Create(1280, 720, config);
  ASSERT_EQ(3u, s.size());
  EXPECT_EQ(320u, s[0].width);
  EXPECT_EQ(180u, s[0].height);
  EXPECT_EQ(640u, s[1].width);
  EXPECT_EQ(1280u, s[2].width);
  EXPECT_EQ(720u, s[2].height);
  EXPECT_EQ(30000, s[0].min_bitrate_bps);
  EXPECT_EQ(56, s[2].max_qp);

  // With two pixels off each dimension, the top layer becomes 1276x716, a multiple of 4, and the
  // lowest becomes 319x179, exactly a quarter of that top layer.
  s = Create(1278, 718, config);
  ASSERT_EQ(3u, s.size());
  EXPECT_EQ(1276u, s[2].width);
  EXPECT_EQ(716u, s[2].height);
  EXPECT_EQ(319u, s[0].width);
  EXPECT_EQ(179u, s[0].height);
}

TEST(EncoderStreamFactoryTest, ScaleFactorsDecideTheRounding) {
  vrtc::VideoEncoderConfig config = Config(3);
  config.simulcast_layers[0].scale_resolution_down_by = 1;
  config.simulcast_layers[1].scale_resolution_down_by = 2;
  config.simulcast_layers[2].scale_resolution_down_by = 3;
  // 1283x721 is odd in both dimensions, so any rounding would show in the full-size layer.
  std::vector<vrtc::VideoStream> s = Create(1283, 721, config);
  ASSERT_EQ(3u, s.size());
  EXPECT_EQ(1283u, s[0].width);  // factors 1, 2, 3: no rounding
  EXPECT_EQ(721u, s[0].height);

  config.simulcast_layers[2].scale_resolution_down_by = 4;
  // Changing only the last factor from 3 to 4 changes the full-size layer too, so the rounding
  // depends on the whole set of factors; the quarter layer then divides evenly into 320x180.
  s = Create(1283, 721, config);
  ASSERT_EQ(3u, s.size());
  EXPECT_EQ(1280u, s[0].width);  // factors 1, 2, 4: multiples of 4
  EXPECT_EQ(720u, s[0].height);
  EXPECT_EQ(320u, s[2].width);
  EXPECT_EQ(180u, s[2].height);
}

TEST(EncoderStreamFactoryTest, ScaleDownKeepsTheSmallestSideAtSixteen) {
  vrtc::VideoEncoderConfig config = Config(1);
  config.simulcast_layers[0].scale_resolution_down_by = 4;
  // Scaling 100x20 down by 4 would give 25x5; instead the height stops at 16 and the width keeps
  // the 5:1 aspect, so the result is 80x16.
  std::vector<vrtc::VideoStream> s = Create(100, 20, config);
  EXPECT_EQ(80u, s[0].width);
  EXPECT_EQ(16u, s[0].height);
  // A frame whose smaller side is already 16 is not scaled at all, so 16x1000 comes back
  // unchanged.
  s = Create(16, 1000, config);
  EXPECT_EQ(16u, s[0].width);
  EXPECT_EQ(1000u, s[0].height);
}

TEST(EncoderStreamFactoryTest, RestrictionsDropLayersOnlyForAscendingRequests) {
  vrtc::VideoSourceRestrictions restrictions;
  // 230400 pixels is 640x360, so only the 1280x720 request goes over the limit.
  restrictions.max_pixels_per_frame = 230400;
  vrtc::VideoEncoderConfig config = Config(3);
  config.simulcast_layers[0].scale_down_to = Resolution{320, 180};
  config.simulcast_layers[1].scale_down_to = Resolution{640, 360};
  config.simulcast_layers[2].scale_down_to = Resolution{1280, 720};
  // With the requests ascending from the lowest layer to the highest, the layer above the limit is
  // dropped and two streams remain.
  std::vector<vrtc::VideoStream> s = Create(1280, 720, config, restrictions);
  ASSERT_EQ(2u, s.size());
  EXPECT_EQ(320u, s[0].width);
  EXPECT_EQ(640u, s[1].width);

  config.simulcast_layers[0].scale_down_to = Resolution{1280, 720};
  config.simulcast_layers[2].scale_down_to = Resolution{320, 180};
  // In descending order nothing is dropped and three streams still come out, but the first layer's
  // 1280x720 request ends up 640 wide.
  s = Create(1280, 720, config, restrictions);
  ASSERT_EQ(3u, s.size());
  // The restriction still caps what each layer gets.
  EXPECT_EQ(640u, s[0].width);
  EXPECT_EQ(320u, s[2].width);
}

TEST(EncoderStreamFactoryTest, PortraitRequestOnALandscapeFrame) {
  auto factory = rtc::make_ref_counted<EncoderStreamFactory>(vrtc::VideoEncoder::EncoderInfo());
  // A portrait request is turned to the landscape frame's orientation: 720x1280 becomes 1280x720
  // and 360x640 becomes 640x360.
  const Resolution r = factory->GetLayerResolutionFromRequestedResolution(1280, 720, {720, 1280});
  EXPECT_EQ(1280, r.width);
  EXPECT_EQ(720, r.height);
  const Resolution half = factory->GetLayerResolutionFromRequestedResolution(1280, 720, {360, 640});
  EXPECT_EQ(640, half.width);
  EXPECT_EQ(360, half.height);
}

TEST(EncoderStreamFactoryTest, LowestInactiveStreamHandsItsMinimumOn) {
  vrtc::VideoEncoderConfig config = Config(3);
  config.simulcast_layers[0].active = false;
  config.simulcast_layers[1].active = false;
  // Only the top layer is active. The top stream's minimum comes out at 30000, the same as the
  // lowest stream's, while the middle stream keeps 150000.
  std::vector<vrtc::VideoStream> s = Create(1280, 720, config);
  ASSERT_EQ(3u, s.size());
  EXPECT_EQ(30000, s[0].min_bitrate_bps);
  EXPECT_EQ(30000, s[2].min_bitrate_bps);
  EXPECT_EQ(150000, s[1].min_bitrate_bps);
}

TEST(EncoderStreamFactoryTest, SimulcastOverridesAndTopLayerBoost) {
  vrtc::VideoEncoderConfig config = Config(3);
  // The config maximum of 5000000 bounds the sum of the layer maximums; the top layer's maximum is
  // whatever remains after the lower layers take their share.
  config.max_bitrate_bps = 5000000;
  config.simulcast_layers[0].min_bitrate_bps = 50000;
  config.simulcast_layers[0].max_bitrate_bps = 400000;
  config.simulcast_layers[1].max_bitrate_bps = 100000;  // below the table minimum
  config.simulcast_layers[1].max_qp = 40;
  config.simulcast_layers[1].num_temporal_layers = 3;
  std::vector<vrtc::VideoStream> s = Create(1280, 720, config);
  ASSERT_EQ(3u, s.size());
  EXPECT_EQ(50000, s[0].min_bitrate_bps);
  EXPECT_EQ(300000, s[0].target_bitrate_bps);  // 3/4 of the maximum
  EXPECT_EQ(400000, s[0].max_bitrate_bps);
  // The minimum and the target both follow the 100000 maximum down, and this layer's max QP and
  // temporal-layer overrides are kept.
  EXPECT_EQ(100000, s[1].min_bitrate_bps);
  EXPECT_EQ(100000, s[1].target_bitrate_bps);
  EXPECT_EQ(40, s[1].max_qp);
  EXPECT_EQ(3u, s[1].num_temporal_layers.value_or(0));
  // 300000 + 100000 + top maximum = 5000000.
  EXPECT_EQ(4600000, s[2].max_bitrate_bps);
}

TEST(EncoderStreamFactoryTest, ConferenceModeScreenshareMakesTwoStreams) {
  // Two screen-content streams with legacy_conference_mode take the conference-mode screenshare
  // layout: the first stays at the full 1920 width and is limited to 5 frames per second, and the
  // second is capped at 1250000 despite the 9000000 config maximum.
  vrtc::VideoEncoderConfig config = Config(2);
  config.content_type = vrtc::VideoEncoderConfig::ContentType::kScreen;
  config.legacy_conference_mode = true;
  config.max_bitrate_bps = 9000000;  // no boost for screen content
  std::vector<vrtc::VideoStream> s = Create(1920, 1080, config);
  ASSERT_EQ(2u, s.size());
  EXPECT_EQ(5, s[0].max_framerate);
  EXPECT_EQ(1920u, s[0].width);
  EXPECT_EQ(1250000, s[1].max_bitrate_bps);
}

TEST(EncoderStreamFactoryTest, MisconfiguredInputsAreLaidOutSafely) {
  // Captures info lines and above for the whole test, so the later checks can see the notices from
  // all three configs.
  test::ScopedLogCapture log(rtc::LS_INFO);
  vrtc::VideoEncoderConfig config = Config(2);
  // Two layer entries but three streams asked for: the factory logs the mismatch and lays out two.
  config.number_of_streams = 3;  // more streams than layers
  std::vector<vrtc::VideoStream> s = Create(1280, 720, config);
  EXPECT_EQ(2u, s.size());
  EXPECT_TRUE(log.Contains("streams with 2 layers, using 2"));

  vrtc::VideoEncoderConfig vp9 = Config(1, vrtc::kVideoCodecVP9);
  // VP9 without codec-specific settings still gives one stream, with one temporal layer, and logs
  // that the settings were missing.
  s = Create(1280, 720, vp9);
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ(1u, s[0].num_temporal_layers.value_or(0));
  EXPECT_TRUE(log.Contains("VP9 config without codec settings"));

  vrtc::VideoEncoderConfig multiplex = Config(1, vrtc::kVideoCodecMultiplex);
  // The multiplex codec type gets a max QP of 56, the value the simulcast streams got above, not
  // the 51 the single H.264 streams got.
  s = Create(640, 360, multiplex);
  EXPECT_EQ(56, s[0].max_qp);
}

}  // namespace
}  // namespace rtcmedia
