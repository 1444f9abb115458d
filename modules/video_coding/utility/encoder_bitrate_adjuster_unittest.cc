#include "modules/video_coding/utility/encoder_bitrate_adjuster.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/transport/vrtc_key_value_config.h"
#include "system_wrappers/include/field_trial.h"
#include "test/map_key_value_config.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace {

using MapConfig = ::test::MapKeyValueConfig;

struct Layer {
  bool active;
  unsigned int min_kbps;
};

VideoCodec MakeCodec(VideoCodecType type, unsigned int codec_min_kbps, const std::vector<Layer>& spatial,
                     const std::vector<Layer>& simulcast) {
  VideoCodec codec;
  codec.codecType = type;
  codec.minBitrate = codec_min_kbps;
  if (type == kVideoCodecVP9) codec.VP9()->numberOfSpatialLayers = static_cast<unsigned char>(spatial.size());
  for (size_t i = 0; i < spatial.size() && i < kMaxSpatialLayers; ++i) {
    codec.spatialLayers[i].active = spatial[i].active;
    codec.spatialLayers[i].minBitrate = spatial[i].min_kbps;
  }
  codec.numberOfSimulcastStreams = static_cast<unsigned char>(simulcast.size());
  for (size_t i = 0; i < simulcast.size() && i < kMaxSimulcastStreams; ++i) {
    codec.simulcastStream[i].active = simulcast[i].active;
    codec.simulcastStream[i].minBitrate = simulcast[i].min_kbps;
  }
  return codec;
}

TEST(EncoderBitrateAdjusterTest, MinimumBitratesPerLayer) {
  struct Case {
    const char* name;
    VideoCodec codec;
    std::vector<uint32_t> expected;
  };
  const std::vector<Layer> other = {{true, 900}, {true, 900}};
  const Case cases[] = {
      {"vp9 three layers, middle inactive",
       MakeCodec(kVideoCodecVP9, 30, {{true, 50}, {false, 150}, {true, 400}}, other),
       {50000, 0, 400000, 0, 0}},
      {"codec minimum wins", MakeCodec(kVideoCodecVP8, 300, {}, {{true, 100}}), {300000, 0, 0, 0, 0}},
      {"vp8 without simulcast streams", MakeCodec(kVideoCodecVP8, 300, {{true, 100}}, {}), {0, 0, 0, 0, 0}},
      {"h264 reads simulcast streams only",
       MakeCodec(kVideoCodecH264, 0, {{true, 700}, {true, 700}, {true, 700}}, {{true, 100}, {false, 200}, {true, 300}}),
       {100000, 0, 300000, 0, 0}},
      {"vp9 reads spatial layers only", MakeCodec(kVideoCodecVP9, 0, {{true, 10}}, {{true, 500}, {true, 600}}),
       {10000, 0, 0, 0, 0}},
      {"vp9 five layers", MakeCodec(kVideoCodecVP9, 0, {{true, 1}, {true, 2}, {true, 3}, {true, 4}, {true, 5}}, {}),
       {1000, 2000, 3000, 4000, 5000}},
  };
  ::test::SimulatedClock clock(1000);
  for (const Case& c : cases) {
    EncoderBitrateAdjuster adjuster(c.codec, &clock);
    std::vector<uint32_t> actual;
    for (size_t i = 0; i < EncoderBitrateAdjuster::kMaxSpatialLayers; ++i) {
      actual.push_back(adjuster.min_bitrate_bps(i));
    }
    EXPECT_EQ(actual, c.expected) << c.name;
  }
}

TEST(EncoderBitrateAdjusterTest, CountsBeyondTheArraysAreBounded) {
  VideoCodec codec = MakeCodec(kVideoCodecVP9, 20, {{true, 1}, {true, 2}, {true, 3}, {true, 4}, {true, 5}}, {});
  codec.VP9()->numberOfSpatialLayers = 255;
  ::test::SimulatedClock clock(1000);
  EncoderBitrateAdjuster vp9(codec, &clock);
  EXPECT_EQ(vp9.min_bitrate_bps(4), 20000u);
  VideoCodec vp8 = MakeCodec(kVideoCodecVP8, 20, {}, {{true, 1}, {true, 2}, {true, 3}, {true, 40}});
  vp8.numberOfSimulcastStreams = 255;
  EncoderBitrateAdjuster streams(vp8, &clock);
  EXPECT_EQ(streams.min_bitrate_bps(3), 40000u);
  EXPECT_EQ(streams.min_bitrate_bps(4), 0u);
}

TEST(EncoderBitrateAdjusterTest, SwitchesAndStartingState) {
  struct Case {
    std::map<std::string, std::string> trials;
    bool use_headroom;
    bool newfangled;
  };
  const Case cases[] = {
      {{}, false, true},
      {{{"VRTC-BitrateAdjusterUseNewfangledHeadroomAdjustment", "Enabled"}}, false, true},
      {{{"VRTC-BitrateAdjusterUseNewfangledHeadroomAdjustment", "Disabled"}}, false, false},
      {{{"VRTC-VideoRateControl", "adjuster_use_headroom:true"}}, true, true},
      {{{"VRTC-VideoRateControl", "bitrate_adjuster:true"}}, false, true},
  };
  ::test::SimulatedClock clock(1000);
  const VideoCodec codec = MakeCodec(kVideoCodecVP8, 0, {}, {});
  for (const Case& c : cases) {
    MapConfig trials(c.trials);
    EncoderBitrateAdjuster adjuster(codec, &clock, &trials);
    EXPECT_EQ(adjuster.use_headroom(), c.use_headroom);
    EXPECT_EQ(adjuster.use_newfangled_headroom_adjustment(), c.newfangled);
    EXPECT_EQ(adjuster.frames_since_layer_change(), 0u);
    EXPECT_EQ(adjuster.rate_control_parameters(), VideoEncoder::RateControlParameters());
    for (size_t i = 0; i < EncoderBitrateAdjuster::kMaxSpatialLayers; ++i) {
      EXPECT_TRUE(adjuster.fps_allocation(i).empty());
    }
    EXPECT_EQ(adjuster.clock(), &clock);
  }
}

TEST(EncoderBitrateAdjusterTest, ProcessFieldTrialsByDefault) {
  ::test::SimulatedClock clock(1000);
  const VideoCodec codec = MakeCodec(kVideoCodecVP8, 0, {}, {});
  ReplaceFieldTrials("VRTC-BitrateAdjusterUseNewfangledHeadroomAdjustment/Disabled/");
  EXPECT_FALSE(EncoderBitrateAdjuster(codec, &clock).use_newfangled_headroom_adjustment());
  ReplaceFieldTrials("VRTC-BitrateAdjusterUseNewfangledHeadroomAdjustment/Enabled/");
  EXPECT_TRUE(EncoderBitrateAdjuster(codec, &clock).use_newfangled_headroom_adjustment());
  ReplaceFieldTrials("");
  EXPECT_TRUE(EncoderBitrateAdjuster(codec, &clock).use_newfangled_headroom_adjustment());
  EXPECT_FALSE(EncoderBitrateAdjuster(codec, &clock).use_headroom());
}

}  // namespace
}  // namespace vrtc
