/*
 * Checks the encoder bitrate adjuster from outside. It covers the per-layer minimum bitrates read
 * from VP9 spatial layers or simulcast streams, the field-trial switches, the starting state, and
 * how rates are scaled once encoded frames arrive. Rate tests go through AdjusterRun, which owns
 * its trials, a simulated clock and the adjuster. Each run must call Adjust before Feed, because
 * frame sizes come from the rate last returned. Expected rates are the input divided by a factor,
 * e.g. 300000 / 1.2 = 250000.
 */
#include "modules/video_coding/utility/encoder_bitrate_adjuster.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/transport/vrtc_key_value_config.h"
#include "system_wrappers/include/field_trial.h"
#include "test/map_key_value_config.h"
#include "test/scoped_log_capture.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace {

using MapConfig = ::test::MapKeyValueConfig;

struct Layer {
  bool active;
  unsigned int min_kbps;
};

// Copies the layer and stream lists only up to the fixed array sizes. The VP9 layer count is set
// for VP9 alone, while the simulcast count is set for every type. Minimums are in kbps, so the
// expected floors are a thousand times larger.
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
  // Each expected row has one floor per spatial index. A larger codec minimum raises a layer (300
  // over 100 gives 300000, while 50 over 30 stays 50000), inactive entries give 0, and the codec
  // type decides which list is read.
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
  // A fresh adjuster per case, since the floors are taken from the settings given to the
  // constructor.
  for (const Case& c : cases) {
    EncoderBitrateAdjuster adjuster(c.codec, &clock);
    std::vector<uint32_t> actual;
    for (size_t i = 0; i < EncoderBitrateAdjuster::kMaxSpatialLayers; ++i) {
      actual.push_back(adjuster.min_bitrate_bps(i));
    }
    EXPECT_EQ(actual, c.expected) << c.name;
  }
}

// With both counts forced to 255 at most five floors are read. The 20 kbps codec minimum lifts the
// fifth VP9 layer to 20000, the fourth stream keeps its 40000, and index 4, never filled by
// MakeCodec, is expected to stay 0.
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
  // Newfangled adjustment is on unless its trial says Disabled. Headroom turns on only through the
  // adjuster_use_headroom key; bitrate_adjuster alone leaves it off.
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
  // Without a trials argument the process-wide string is read, so each ReplaceFieldTrials must
  // come before the adjuster it should affect.
  ReplaceFieldTrials("VRTC-BitrateAdjusterUseNewfangledHeadroomAdjustment/Disabled/");
  EXPECT_FALSE(EncoderBitrateAdjuster(codec, &clock).use_newfangled_headroom_adjustment());
  ReplaceFieldTrials("VRTC-BitrateAdjusterUseNewfangledHeadroomAdjustment/Enabled/");
  EXPECT_TRUE(EncoderBitrateAdjuster(codec, &clock).use_newfangled_headroom_adjustment());
  // The empty string shows the default (enabled) and also leaves the process trials cleared for
  // later tests.
  ReplaceFieldTrials("");
  EXPECT_TRUE(EncoderBitrateAdjuster(codec, &clock).use_newfangled_headroom_adjustment());
  EXPECT_FALSE(EncoderBitrateAdjuster(codec, &clock).use_headroom());
}

// One simulcast stream with one temporal layer at 25 fps (40 ms frames), fed
// frames of a repeating size pattern in units of the ideal frame size at the
// rate the adjuster last handed out, as an encoder would produce them.
class AdjusterRun {
 public:
  // Members are built in declaration order, so trials_ and clock_ exist before adjuster_ receives
  // their addresses; moving adjuster_ above them would break that.
  AdjusterRun(const std::map<std::string, std::string>& trials, unsigned int min_kbps,
              uint32_t bitrate_bps, int64_t bandwidth_bps = 0)
      : trials_(trials),
        clock_(1000000),
        adjuster_(MakeCodec(kVideoCodecVP8, 0, {}, {{true, min_kbps}}), &clock_, &trials_) {
    rates_.bitrate.SetBitrate(0, 0, bitrate_bps);
    rates_.framerate_fps = 25.0;
    rates_.bandwidth_allocation = DataRate::BitsPerSec(bandwidth_bps);
    VideoEncoder::EncoderInfo info;  // one temporal layer at full rate
    adjuster_.OnEncoderInfo(info);
  }
  uint32_t Adjust() {
    handed_out_bps_ = adjuster_.AdjustRateAllocation(rates_).GetBitrate(0, 0);
    return handed_out_bps_;
  }
  // `frames` frames cycling through `pattern` (multiples of the ideal size).
  void Feed(int frames, const std::vector<double>& pattern) {
    // Computed once per call. Feeding before any Adjust gives zero-byte frames; at 250000 bps and
    // 25 fps the ideal frame is 1250 bytes.
    const double ideal_bytes = handed_out_bps_ / rates_.framerate_fps / 8;
    for (int i = 0; i < frames; ++i) {
      // 40 ms per frame matches the 25 fps in rates_, so each frame interval drains exactly one
      // ideal frame.
      clock_.AdvanceMs(40);
      adjuster_.OnEncodedFrame(static_cast<size_t>(pattern[i % pattern.size()] * ideal_bytes), 0, 0);
    }
  }

  MapConfig trials_;
  ::test::SimulatedClock clock_;
  EncoderBitrateAdjuster adjuster_;
  VideoEncoder::RateControlParameters rates_;
  uint32_t handed_out_bps_ = 0;
};

// After 29 frames the layout-change divisor still holds (300000 / 1.2 = 250000). Past 30 frames of
// on-target sizes the full rate comes back.
TEST(EncoderBitrateAdjusterTest, LayoutChangeLowersByTheDefaultFactorFor30Frames) {
  AdjusterRun run({}, 0, 300000);
  EXPECT_EQ(run.Adjust(), 250000u);
  run.Feed(29, {1.0});
  EXPECT_EQ(run.Adjust(), 250000u);
  run.Feed(100, {1.0});
  // Frames on the rate handed out: nothing to take off.
  EXPECT_EQ(run.Adjust(), 300000u);
}

TEST(EncoderBitrateAdjusterTest, LinkFactorIsCappedAtTwo) {
  // Frames of 2.5 times the ideal size keep the network bucket's factor at 2.5.
  AdjusterRun run({{"VRTC-BitrateAdjusterUseNewfangledHeadroomAdjustment", "Disabled"}}, 0, 300000);
  run.Adjust();
  run.Feed(200, {2.5});
  // The measured 2.5 is limited to 2: 300000 / 2 = 150000.
  EXPECT_EQ(run.Adjust(), 150000u);
}

TEST(EncoderBitrateAdjusterTest, HeadroomIsGrantedToTheOvershoot) {
  // A burst of four ideal frames every four frames: the network bucket sees
  // 1.5 on average while the media rate is on target. 250 kbps of headroom
  // against a wanted overshoot of about 500 kbps: 1.5 x 1000 / 1250 = 1.2.
  AdjusterRun run({{"VRTC-VideoRateControl", "adjuster_use_headroom:true"}}, 0, 1000000, 1250000);
  run.Adjust();
  run.Feed(200, {4.0, 0.0, 0.0, 0.0});
  // Whole-byte frames keep the measured link factor a hair under 1.5.
  EXPECT_NEAR(run.Adjust(), 833333u, 100);
  // Without the headroom switch the whole link factor applies.
  AdjusterRun without({}, 0, 1000000, 1250000);
  without.Adjust();
  without.Feed(200, {4.0, 0.0, 0.0, 0.0});
  // 1000000 / 1.5 = 666667, within the 100 bps tolerance needed for the truncated frame sizes.
  EXPECT_NEAR(without.Adjust(), 666667u, 100);
}

TEST(EncoderBitrateAdjusterTest, MinimumBitrateLimitsTheFactor) {
  // The 300 kbps floor limits the divisor to 400 / 300, so frames 2.5 times ideal still leave
  // 300000.
  AdjusterRun run({}, 300, 400000);
  run.Adjust();
  run.Feed(200, {2.5});
  EXPECT_EQ(run.Adjust(), 300000u);  // 400 / (400 / 300)
}

// Frames a fifth of the ideal size must not lift the rate above the input, and the
// bandwidth-limited flag set on the input must survive.
TEST(EncoderBitrateAdjusterTest, NeverRaisesARateAndKeepsTheBandwidthFlag) {
  AdjusterRun run({}, 0, 300000);
  run.rates_.bitrate.set_bw_limited(true);
  run.Adjust();
  run.Feed(200, {0.2});
  VideoBitrateAllocation adjusted = run.adjuster_.AdjustRateAllocation(run.rates_);
  EXPECT_EQ(adjusted.GetBitrate(0, 0), 300000u);
  EXPECT_TRUE(adjusted.is_bw_limited());
}

TEST(EncoderBitrateAdjusterTest, ZeroFramerateFractionOnlyWarns) {
  // Captures warnings for the line asserted below. The upper layer's cumulative share equals the
  // lower one's, so only the layout-change divisor acts on its 100000.
  test::ScopedLogCapture log(rtc::LS_WARNING);
  MapConfig trials;
  ::test::SimulatedClock clock(1000000);
  EncoderBitrateAdjuster adjuster(MakeCodec(kVideoCodecVP8, 0, {}, {{true, 0}}), &clock, &trials);
  VideoEncoder::EncoderInfo info;
  info.fps_allocation[0] = {255, 255};  // the upper layer adds no frames
  adjuster.OnEncoderInfo(info);
  VideoEncoder::RateControlParameters rates;
  rates.bitrate.SetBitrate(0, 0, 200000);
  rates.bitrate.SetBitrate(0, 1, 100000);
  rates.framerate_fps = 30;
  VideoBitrateAllocation adjusted = adjuster.AdjustRateAllocation(rates);
  EXPECT_EQ(adjusted.GetBitrate(0, 1), 83333u);  // still divided by 1.2
  EXPECT_TRUE(log.Contains("Encoder config has temporal layer with non-zero bitrate allocation "
                           "but zero framerate allocation."));
}

TEST(EncoderBitrateAdjusterTest, OutOfRangeLayerIndicesAreIgnored) {
  AdjusterRun run({}, 0, 300000);
  run.Adjust();
  run.adjuster_.OnEncodedFrame(1000, 7, 0);
  run.adjuster_.OnEncodedFrame(1000, 0, 9);
  run.adjuster_.OnEncodedFrame(1000, -1, -1);
  // All three calls are counted since the layout change, even though 7, 9 and -1 lie outside the
  // five spatial and four temporal layers.
  EXPECT_EQ(run.adjuster_.frames_since_layer_change(), 3u);
}

}  // namespace
}  // namespace vrtc
