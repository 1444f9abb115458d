/*
 * Tests SetupCodec end to end. The Stream helper builds streams at 30 fps and qp 56 from a pixel
 * size and bps rates, and Config sets only the codec type. Each test checks the resulting
 * VideoCodec fields, which are in kbps. Several tests run a table of cases through one stream
 * layout, varying active flags, content type or field trials.
 */
#include "modules/video_coding/encoder_codec_settings.h"

#include <vector>

#include "gtest/gtest.h"
#include "test/map_key_value_config.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {
namespace {

// Rates are given in bps; SetupCodec divides by 1000, so 30000 reads back as 30.
VideoStream Stream(size_t width, size_t height, int min_bps, int target_bps, int max_bps,
                   bool active = true) {
  VideoStream stream;
  stream.width = width;
  stream.height = height;
  stream.max_framerate = 30;
  stream.min_bitrate_bps = min_bps;
  stream.target_bitrate_bps = target_bps;
  stream.max_bitrate_bps = max_bps;
  stream.max_qp = 56;
  stream.active = active;
  return stream;
}

VideoEncoderConfig Config(VideoCodecType type) {
  VideoEncoderConfig config;
  config.codec_type = type;
  return config;
}

TEST(SetupCodecTest, SingleActiveStream) {
  VideoCodec codec;
  ASSERT_TRUE(
      SetupCodec(Config(kVideoCodecVP8), {Stream(640, 360, 30000, 500000, 800000)}, &codec));
  // The start bitrate is the summed minimum of the active streams, not the 500 kbps target.
  EXPECT_EQ(codec.startBitrate, 30u);
  EXPECT_EQ(codec.minBitrate, 30u);
  EXPECT_EQ(codec.maxBitrate, 800u);
  EXPECT_EQ(codec.numberOfSimulcastStreams, 1);
  EXPECT_EQ(codec.simulcastStream[0].targetBitrate, 500u);
  // A stream that leaves num_temporal_layers unset yields one temporal layer.
  EXPECT_EQ(codec.simulcastStream[0].numberOfTemporalLayers, 1);
  EXPECT_EQ(codec.width, 640);
  EXPECT_EQ(codec.maxFramerate, 30u);
  EXPECT_EQ(codec.qpMax, 56u);
  EXPECT_EQ(codec.timing_frame_thresholds.delay_ms, 200);
  EXPECT_EQ(codec.timing_frame_thresholds.outlier_ratio_percent, 500);
  EXPECT_TRUE(codec.active);
  // VP8 defaults without encoder-specific settings.
  EXPECT_TRUE(codec.VP8()->denoisingOn);
  EXPECT_TRUE(codec.VP8()->frameDroppingOn);
  EXPECT_FALSE(codec.VP8()->automaticResizeOn);
  EXPECT_EQ(codec.VP8()->keyFrameInterval, 3000);
}

// The minimum is always 50 because it is taken over inactive streams too, while start and max sum
// only the active ones.
TEST(SetupCodecTest, BitratesOverActiveStreams) {
  const struct {
    std::vector<bool> active;
    unsigned int start_kbps, max_kbps;
    bool codec_active;
  } kCases[] = {
      {{false, true, true}, 150 + 300, 700 + 2500, true},
      {{true, true, true}, 50 + 150 + 300, 200 + 700 + 2500, true},
      // No active maximum: width x height x frame rate / 1000.
      {{false, false, false}, 0, 1280 * 720 * 30 / 1000, false},
  };
  for (const auto& c : kCases) {
    const std::vector<VideoStream> streams = {
        Stream(320, 180, 50000, 150000, 200000, c.active[0]),
        Stream(640, 360, 150000, 500000, 700000, c.active[1]),
        Stream(1280, 720, 300000, 1200000, 2500000, c.active[2])};
    VideoCodec codec;
    ASSERT_TRUE(SetupCodec(Config(kVideoCodecVP8), streams, &codec));
    EXPECT_EQ(codec.startBitrate, c.start_kbps);
    EXPECT_EQ(codec.maxBitrate, c.max_kbps);
    EXPECT_EQ(codec.minBitrate, 50u);  // smallest of all streams
    EXPECT_EQ(codec.width, 1280);
    EXPECT_EQ(codec.height, 720);
    EXPECT_EQ(codec.active, c.codec_active);
  }
  // Tiny inactive stream: the maximum is at least 30 kbps.
  VideoCodec codec;
  // 16*16*30/1000 = 7 kbps, which is raised to the 30 kbps floor.
  ASSERT_TRUE(SetupCodec(Config(kVideoCodecVP8), {Stream(16, 16, 0, 0, 0, false)}, &codec));
  EXPECT_EQ(codec.maxBitrate, 30u);
}

// Legacy conference mode survives only for screen content, while frame_drop_enabled is copied to
// carried_flag_2 in every case.
TEST(SetupCodecTest, ContentTypeAndConferenceMode) {
  const struct {
    VideoEncoderConfig::ContentType content;
    bool legacy;
    VideoCodecMode mode;
    bool codec_legacy;
  } kCases[] = {
      {VideoEncoderConfig::ContentType::kScreen, false, VideoCodecMode::kScreensharing, false},
      {VideoEncoderConfig::ContentType::kScreen, true, VideoCodecMode::kScreensharing, true},
      {VideoEncoderConfig::ContentType::kRealtimeVideo, true, VideoCodecMode::kRealtimeVideo,
       false},
  };
  for (const auto& c : kCases) {
    VideoEncoderConfig config = Config(kVideoCodecH264);
    config.content_type = c.content;
    config.legacy_conference_mode = c.legacy;
    config.frame_drop_enabled = true;
    VideoCodec codec;
    ASSERT_TRUE(SetupCodec(config, {Stream(640, 360, 30000, 500000, 800000)}, &codec));
    EXPECT_EQ(codec.mode, c.mode);
    EXPECT_EQ(codec.legacy_conference_mode, c.codec_legacy);
    EXPECT_TRUE(codec.carried_flag_2);
  }
}

// Multiplex gets the VP9 defaults. With one spatial layer, that layer takes the codec's min of 30
// and max of 800, and its target equals the max.
TEST(SetupCodecTest, MultiplexGetsVp9Settings) {
  VideoCodec codec;
  ASSERT_TRUE(
      SetupCodec(Config(kVideoCodecMultiplex), {Stream(640, 360, 30000, 500000, 800000)}, &codec));
  EXPECT_EQ(codec.codecType, kVideoCodecMultiplex);
  const VideoCodecVP9& vp9 = codec.codec_specific().VP9;
  EXPECT_EQ(vp9.numberOfSpatialLayers, 1);
  EXPECT_TRUE(vp9.adaptiveQpMode);
  EXPECT_EQ(vp9.interLayerPred, InterLayerPredMode::kOn);
  // One spatial layer carries the stream's bitrates.
  EXPECT_EQ(codec.spatialLayers[0].minBitrate, 30u);
  EXPECT_EQ(codec.spatialLayers[0].maxBitrate, 800u);
  EXPECT_EQ(codec.spatialLayers[0].targetBitrate, 800u);
}

// Two spatial layers over a 1280x720 stream. The simulcast flags map in reverse: the first
// (active) goes to top layer 1 and the second (inactive) to layer 0.
TEST(SetupCodecTest, Vp9SpatialLayersFromSvcLayoutTakeSimulcastActiveFlagsTopDown) {
  VideoEncoderConfig config = Config(kVideoCodecVP9);
  VideoCodecVP9 vp9 = {};
  vp9.numberOfSpatialLayers = 2;
  vp9.numberOfTemporalLayers = 2;
  config.encoder_specific_settings =
      new rtc::RefCountedObject<VideoEncoderConfig::Vp9EncoderSpecificSettings>(vp9);
  config.simulcast_layers = {Stream(0, 0, 0, 0, 0, true), Stream(0, 0, 0, 0, 0, false)};
  VideoCodec codec;
  ASSERT_TRUE(SetupCodec(config, {Stream(1280, 720, 30000, 1000000, 1500000)}, &codec));
  EXPECT_EQ(codec.VP9()->numberOfSpatialLayers, 2);
  EXPECT_EQ(codec.VP9()->numberOfTemporalLayers, 2);
  EXPECT_EQ(codec.spatialLayers[0].width, 640);
  EXPECT_FALSE(codec.spatialLayers[0].active);
  EXPECT_EQ(codec.spatialLayers[1].width, 1280);
  EXPECT_TRUE(codec.spatialLayers[1].active);

  // Configured spatial layers are taken as they are, five at most.
  config.spatial_layers.assign(6, codec.spatialLayers[1]);
  // Index 4 is the last of the five layers kept, so its 3 temporal layers become the codec's
  // count; the sixth layer is dropped.
  config.spatial_layers[4].numberOfTemporalLayers = 3;
  ASSERT_TRUE(SetupCodec(config, {Stream(1280, 720, 30000, 1000000, 1500000)}, &codec));
  EXPECT_EQ(codec.VP9()->numberOfSpatialLayers, 5);
  EXPECT_EQ(codec.VP9()->numberOfTemporalLayers, 3);
}

// The trial bitrate is rounded to the nearest kbps and replaces the 30 kbps stream minimum in the
// codec, the first simulcast stream and, for VP9 and multiplex, the first spatial layer.
TEST(SetupCodecTest, ExperimentalMinBitrateRoundsToKbps) {
  const struct {
    const char* trial;
    VideoCodecType type;
    unsigned int min_kbps;
  } kCases[] = {
      {"Enabled,br:95500bps", kVideoCodecVP8, 96},
      {"Enabled,br:95499bps", kVideoCodecVP8, 95},
      {"Enabled,vp9_br:95500bps", kVideoCodecVP9, 96},
      {"Enabled,vp9_br:95500bps", kVideoCodecMultiplex, 96},
      {"Enabled,vp9_br:95500bps", kVideoCodecH264, 30},  // not for this codec
  };
  for (const auto& c : kCases) {
    // Each case passes its own trial store, so the process-wide trials are not consulted.
    const test::MapKeyValueConfig trials({{"VRTC-Video-MinVideoBitrate", c.trial}});
    VideoCodec codec;
    ASSERT_TRUE(
        SetupCodec(Config(c.type), {Stream(640, 360, 30000, 500000, 800000)}, &codec, &trials));
    EXPECT_EQ(codec.minBitrate, c.min_kbps) << c.trial << " " << c.type;
    EXPECT_EQ(codec.simulcastStream[0].minBitrate, c.min_kbps);
    if (c.type == kVideoCodecVP9 || c.type == kVideoCodecMultiplex) {
      EXPECT_EQ(codec.spatialLayers[0].minBitrate, c.min_kbps);
    }
  }
}

// With specific settings present, the VP8 defaults are skipped. The zero-initialized struct leaves
// denoising off and keeps the interval of 100, while the last stream's 3 temporal layers replace
// the settings' 1.
TEST(SetupCodecTest, LastStreamTemporalLayersWinOverSpecificSettings) {
  VideoEncoderConfig config = Config(kVideoCodecVP8);
  VideoCodecVP8 vp8 = {};
  vp8.numberOfTemporalLayers = 1;
  vp8.keyFrameInterval = 100;
  config.encoder_specific_settings =
      new rtc::RefCountedObject<VideoEncoderConfig::Vp8EncoderSpecificSettings>(vp8);
  VideoStream last = Stream(640, 360, 30000, 500000, 800000);
  last.num_temporal_layers = 3;
  VideoCodec codec;
  ASSERT_TRUE(SetupCodec(config, {Stream(320, 180, 30000, 150000, 200000), last}, &codec));
  EXPECT_EQ(codec.VP8()->numberOfTemporalLayers, 3);
  EXPECT_EQ(codec.VP8()->keyFrameInterval, 100);
  EXPECT_FALSE(codec.VP8()->denoisingOn);
}

// An empty list fails and leaves the codec as it was, with width still 99. Six streams are trimmed
// to four, so the max bitrate is 4 x 200 = 800 kbps.
TEST(SetupCodecTest, StreamCountLimits) {
  VideoCodec codec;
  codec.width = 99;
  EXPECT_FALSE(SetupCodec(Config(kVideoCodecVP8), {}, &codec));
  EXPECT_EQ(codec.width, 99);
  std::vector<VideoStream> streams(6, Stream(320, 180, 30000, 100000, 200000));
  ASSERT_TRUE(SetupCodec(Config(kVideoCodecVP8), streams, &codec));
  EXPECT_EQ(codec.numberOfSimulcastStreams, 4);
  EXPECT_EQ(codec.maxBitrate, 800u);
}

}  // namespace
}  // namespace vrtc
