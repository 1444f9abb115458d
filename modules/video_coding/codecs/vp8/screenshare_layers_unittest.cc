/*
 * Drives a two-layer ScreenshareLayers on a simulated clock with 200/1000 kbps rates. It checks
 * the frame-rate limit, the codec target bitrate, the maximum debt boundary, key frame accounting,
 * the forced return to the base layer, re-encodes with the boosted QP, empty frames and the
 * statistics samples.
 */
#include "modules/video_coding/codecs/vp8/screenshare_layers.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/video_coding/include/video_codec_interface.h"
#include "test/scoped_log_capture.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace {

constexpr int kMinQp = 12;
constexpr int kMaxQp = 56;
constexpr int kQp = 30;

class ScreenshareLayersTest : public ::testing::Test {
 protected:
  // TL0 200 kbps, TL1 800 kbps.
  void Configure(int fps, bool set_qp_limits = true) {
    if (set_qp_limits) layers_.SetQpLimits(0, kMinQp, kMaxQp);
    layers_.OnRatesUpdated(0, {200000, 800000}, fps);
    config_ = layers_.UpdateConfiguration(0);
  }

  // Moves time to `ms` and asks for a configuration there.
  Vp8FrameConfig Next(int64_t ms) {
    // The clock is moved to an absolute time, so calls must use non-decreasing ms.
    clock_.AdvanceMs(ms - clock_.NowMs());
    return layers_.NextFrameConfig(0, Timestamp(ms));
  }

  CodecSpecificInfo Done(int64_t ms, size_t size, bool key = false) {
    CodecSpecificInfo info;
    layers_.OnEncodeDone(0, Timestamp(ms), size, key, kQp, &info);
    return info;
  }

  // Converts milliseconds to 90 kHz RTP ticks.
  static uint32_t Timestamp(int64_t ms) { return static_cast<uint32_t>(ms * 90); }

  test::SimulatedClock clock_{0};
  ScreenshareLayers layers_{2, &clock_};
  Vp8EncoderConfig config_;
};

// At 5 fps, frames 100 ms apart are 9000 ticks, under 85 % of 18000 ticks. Each odd frame is
// rejected, and the next one is measured from the last accepted frame, 200 ms back.
TEST_F(ScreenshareLayersTest, FrameRateLimitDropsEverySecondFrameAtTwiceTheTarget) {
  Configure(/*fps=*/5);
  for (int i = 0; i < 20; ++i) {
    const Vp8FrameConfig config = Next(i * 100);
    EXPECT_EQ(config.drop_frame, i % 2 == 1) << "frame " << i;
    if (!config.drop_frame) Done(i * 100, 100);
  }
}

TEST_F(ScreenshareLayersTest, TargetBitrateAndEnhancedQps) {
  Configure(/*fps=*/5);
  EXPECT_EQ(config_.rc_target_bitrate, 500u);  // max(200, min(1000 / 2, 200 * 2.5))
  // The enhanced maximum QP shows once after a drop, in the layer that
  // dropped: 12 + 44 * 80 % for TL0 (TL1's 49 in the next test).
  ASSERT_FALSE(Next(0).drop_frame);
  Done(0, 100);
  ASSERT_EQ(Next(200).packetizer_temporal_idx, 0);
  layers_.OnFrameDropped(0, Timestamp(200));
  // Right after the drop the layer is only marked dropped, so no boost applies yet.
  EXPECT_EQ(layers_.UpdateConfiguration(0).rc_max_quantizer, static_cast<uint32_t>(kMaxQp));
  EXPECT_EQ(layers_.NextFrameConfig(0, Timestamp(200)).packetizer_temporal_idx, 0);
  Done(200, 100);
  // OnEncodeDone turned the drop mark into a boost, which this call consumes.
  EXPECT_EQ(layers_.UpdateConfiguration(0).rc_max_quantizer, 47u);  // once
  EXPECT_EQ(layers_.UpdateConfiguration(0).rc_max_quantizer, static_cast<uint32_t>(kMaxQp));
}

// The maximum debt is one frame at the target: 500 kbps / (5 fps * 8) =
// 12,500 bytes. A TL0 frame leaves its size as debt, 200 ms leak 5,000 bytes.
TEST_F(ScreenshareLayersTest, MaximumDebtIsOneFrameAtTheTargetRate) {
  struct Case {
    size_t size;
    int next_layer;
  };
  // After the 5000-byte leak, 17500 bytes leave exactly the 12500-byte maximum and still fit TL0.
  // One byte more sends the frame to TL1, whose 1000 kbps leak clears its debt.
  for (const Case& c : {Case{17500, 0}, Case{17501, 1}}) {
    test::SimulatedClock clock(0);
    ScreenshareLayers layers(2, &clock);
    layers.SetQpLimits(0, kMinQp, kMaxQp);
    layers.OnRatesUpdated(0, {200000, 800000}, 5);
    layers.UpdateConfiguration(0);
    ASSERT_EQ(layers.NextFrameConfig(0, 0).packetizer_temporal_idx, 0);
    CodecSpecificInfo info;
    layers.OnEncodeDone(0, 0, c.size, false, kQp, &info);
    clock.AdvanceMs(200);
    EXPECT_EQ(layers.NextFrameConfig(0, 200 * 90).packetizer_temporal_idx, c.next_layer) << c.size;
  }
}

TEST_F(ScreenshareLayersTest, KeyFrameIsChargedToTl1AndTheNextFrameGoesToTl0) {
  Configure(/*fps=*/5);
  Next(0);
  // The 20000-byte key frame is charged to TL1 only, so TL0 has no debt at 200 ms.
  const CodecSpecificInfo key = Done(0, 20000, /*key=*/true);
  EXPECT_EQ(key.codecSpecific.VP8.temporalIdx, 0);
  EXPECT_TRUE(key.codecSpecific.VP8.layerSync);
  ASSERT_TRUE(key.template_structure);
  EXPECT_EQ(key.template_structure->num_decode_targets, 2);
  EXPECT_EQ(Next(200).packetizer_temporal_idx, 0);
}

// At 30 fps the maximum debt is 2,083 bytes. A 100,000-byte TL0 frame keeps
// TL0 over it for 3.9 s; TL1 (1,000 kbps) is under it after 0.8 s.
TEST_F(ScreenshareLayersTest, BaseLayerReturnsAfter2750MsWhateverItsDebt) {
  // 500 kbps at 30 fps gives 500000 / 240 = 2083 bytes. TL0 leaks 25 bytes/ms and TL1 125
  // bytes/ms.
  Configure(/*fps=*/30);
  ASSERT_EQ(Next(0).packetizer_temporal_idx, 0);
  Done(0, 100000);
  bool first_tl1 = true;
  for (int64_t ms = 200; ms <= 2800; ms += 200) {
    const Vp8FrameConfig config = Next(ms);
    // The frames at 200 to 600 ms are rejected by the debts, yet the leak still runs for them.
    if (ms < 800) {
      EXPECT_TRUE(config.drop_frame) << ms;
      continue;
    }
    if (ms < 2800) {
      ASSERT_EQ(config.packetizer_temporal_idx, 1) << ms;
      const CodecSpecificInfo info = Done(ms, 100);
      // The first TL1 frame is a sync frame: it reads only the base layer.
      EXPECT_EQ(info.codecSpecific.VP8.layerSync, first_tl1) << ms;
      EXPECT_EQ(config.layer_sync, first_tl1) << ms;
      if (first_tl1) {
        EXPECT_FALSE(config.References(Vp8FrameConfig::Buffer::kGolden));
      }
      first_tl1 = false;
    } else {
      EXPECT_EQ(config.packetizer_temporal_idx, 0) << ms;
    }
  }
}

TEST_F(ScreenshareLayersTest, ReencodedFrameGetsTheSameConfigurationAndOneBoostedQp) {
  Configure(/*fps=*/30);
  Next(0);
  Done(0, 100);
  const Vp8FrameConfig first = Next(100);
  layers_.UpdateConfiguration(0);
  layers_.OnFrameDropped(0, Timestamp(100));
  // The pending configuration is returned for the same timestamp after the drop.
  const Vp8FrameConfig again = layers_.NextFrameConfig(0, Timestamp(100));
  EXPECT_EQ(again.packetizer_temporal_idx, first.packetizer_temporal_idx);
  EXPECT_EQ(again.last_buffer_flags, first.last_buffer_flags);
  EXPECT_EQ(again.golden_buffer_flags, first.golden_buffer_flags);
  Done(100, 100);
  Next(200);
  // The frame at 200 ms is chosen anew because the layer is boosted rather than marked dropped,
  // and its configuration carries the single 47.
  EXPECT_EQ(layers_.UpdateConfiguration(0).rc_max_quantizer, 47u);
  Done(200, 100);
  Next(300);
  EXPECT_EQ(layers_.UpdateConfiguration(0).rc_max_quantizer, static_cast<uint32_t>(kMaxQp));
}

TEST_F(ScreenshareLayersTest, WithoutQpLimitsNoMaximumQuantizerIsSet) {
  Configure(/*fps=*/30, /*set_qp_limits=*/false);
  Next(0);
  layers_.OnFrameDropped(0, Timestamp(0));
  layers_.NextFrameConfig(0, Timestamp(0));
  Done(0, 100);
  Next(100);
  // Without QP limits, max_qp_ stays unset, so UpdateConfiguration never writes the field.
  EXPECT_FALSE(layers_.UpdateConfiguration(0).rc_max_quantizer);
}

TEST_F(ScreenshareLayersTest, EmptyFrameCountsAsAnOvershoot) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  Configure(/*fps=*/30);
  const Vp8FrameConfig first = Next(0);
  Done(0, 0);
  // Exactly one warning, from the empty-frame path in OnEncodeDone.
  EXPECT_EQ(log.lines().size(), 1u);
  // Still pending: the retry gets the same configuration.
  EXPECT_EQ(layers_.NextFrameConfig(0, 0).packetizer_temporal_idx, first.packetizer_temporal_idx);
}

TEST(ScreenshareLayersStatisticsTest, SamplesAfterTenSecondsOfBaseLayerFrames) {
  test::SimulatedClock clock(0);
  ScreenshareLayers layers(2, &clock);
  layers.SetQpLimits(0, kMinQp, kMaxQp);
  layers.OnRatesUpdated(0, {200000, 800000}, 5);
  layers.UpdateConfiguration(0);
  // 200 ms spacing matches 5 fps, and the 100-byte frames keep TL0 debt at zero, so every frame is
  // TL0.
  for (int64_t ms = 0; ms <= 10000; ms += 200) {
    clock.AdvanceMs(ms - clock.NowMs());
    ASSERT_EQ(layers.NextFrameConfig(0, static_cast<uint32_t>(ms * 90)).packetizer_temporal_idx, 0);
    CodecSpecificInfo info;
    layers.OnEncodeDone(0, static_cast<uint32_t>(ms * 90), 100, false, kQp, &info);
  }
  const auto samples = layers.StatisticsSamples();
  const std::map<std::string, int> got(samples.begin(), samples.end());
  // 51 frames in 10 s.
  const std::map<std::string, int> expected = {
      {"VRTC.Video.Screenshare.Layer0.FrameRate", 5},
      {"VRTC.Video.Screenshare.Layer1.FrameRate", 0},
      {"VRTC.Video.Screenshare.FramesPerDrop", 0},
      {"VRTC.Video.Screenshare.FramesPerOvershoot", 0},
      {"VRTC.Video.Screenshare.Layer0.Qp", kQp},
      {"VRTC.Video.Screenshare.Layer0.TargetBitrate", 200},
  };
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace vrtc
