/*
 * Tests the extrapolator and VCMTiming against a simulated clock, mostly through case tables with
 * one fresh timing per case. Configs come from VexoGlobalConfig::CreateForTesting with only the
 * smooth-render flag changed, so the expectations rely on its other values as the comments quote
 * them: jitter floor 100, pacing step limit 500, ratio threshold 0.7 and a source rate range of 2
 * to 20 fps.
 */
#include "modules/video_coding/timing.h"

#include <memory>

#include "gtest/gtest.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace {

// Large enough that local times never get near zero, the extrapolator's -1 or RenderTimeMs' 0.
constexpr int64_t kStartMs = 1000000;

// VCMTiming copies every config value in its constructor, so a temporary passed as
// PacingConfig(...).get() only has to live through construction.
std::unique_ptr<VexoGlobalConfig> PacingConfig(bool smooth) {
  std::unique_ptr<VexoGlobalConfig> config = VexoGlobalConfig::CreateForTesting();
  config->EnableVcmSmoothRenderTime = smooth;
  return config;
}

TEST(TimestampExtrapolatorTest, StartsAtTheNominalRateAndUnwraps) {
  TimestampExtrapolator extrapolator(kStartMs);
  // Before any Update the extrapolator answers -1.
  EXPECT_EQ(extrapolator.ExtrapolateLocalTime(90000), -1);  // nothing seen yet
  // 3000 ticks at 90 kHz is 33.3 ms, which the expectation takes as 33.
  extrapolator.Update(kStartMs + 40, 90000);
  // Below the start-up filter delay the 90 kHz rate is used directly.
  EXPECT_EQ(extrapolator.ExtrapolateLocalTime(93000), kStartMs + 40 + 33);

  TimestampExtrapolator wrapping(kStartMs);
  // Starts 256 ticks below the 32-bit wrap; 2970 ticks is 33 ms at 90 kHz.
  const uint32_t before_wrap = 0xFFFFFF00u;
  for (int i = 0; i < 10; ++i)
    wrapping.Update(kStartMs + i * 33, before_wrap + static_cast<uint32_t>(i) * 2970u);
  // 10 frames later, past the 32-bit wrap: still 33 ms per frame.
  const uint32_t after_wrap = before_wrap + 20u * 2970u;
  EXPECT_LT(after_wrap, before_wrap);
  EXPECT_NEAR(wrapping.ExtrapolateLocalTime(after_wrap), kStartMs + 20 * 33, 1);
}

TEST(TimingTest, RenderTimeFollowsBoundsAndCurrentDelay) {
  test::SimulatedClock clock(kStartMs);
  const struct {
    int min_playout;
    int max_playout;
    int jitter;
    int64_t expected_offset;  // render time - receive time
  } kCases[] = {
      {0, 0, 200, -kStartMs},  // both bounds 0: render at once (0)
      {0, 5000, 50, 100},      // floor 100
      {0, 5000, 300, 300},
      {400, 5000, 300, 400},   // raised to the minimum
      {0, 150, 300, 150},      // cut to the maximum
  };
  for (const auto& c : kCases) {
    VCMTiming timing(&clock, nullptr, PacingConfig(false).get());
    timing.set_min_playout_delay(c.min_playout);
    timing.set_max_playout_delay(c.max_playout);
    timing.SetJitterDelay(c.jitter);
    // Receiving the timestamp at kStartMs makes its extrapolated time exactly kStartMs.
    timing.IncomingTimestamp(90000, kStartMs);
    EXPECT_EQ(timing.RenderTimeMs(90000, kStartMs), kStartMs + c.expected_offset)
        << c.min_playout << "/" << c.max_playout << "/" << c.jitter;
  }
}

TEST(TimingTest, CurrentDelayClimbsToTargetAndNeverFalls) {
  test::SimulatedClock clock(kStartMs);
  VCMTiming timing(&clock, nullptr, PacingConfig(false).get());
  timing.SetJitterDelay(20);
  EXPECT_EQ(timing.CurrentDelayMs(), 100);  // floor, taken over as the first current delay
  // The current delay is no longer 0, so this only moves the jitter and target delays.
  timing.SetJitterDelay(300);
  EXPECT_EQ(timing.TargetVideoDelay(), 310);  // + render delay 10
  EXPECT_EQ(timing.CurrentDelayMs(), 100);
  const struct {
    int64_t render_ms;
    int64_t decode_ms;
    int expected_current;
  } kSteps[] = {
      {1000, 1000 - 10 + 50, 150},   // 50 ms late
      {1000, 1000 - 10 - 30, 150},   // early: unchanged
      {1000, 1000 - 10 + 500, 310},  // capped at the target
  };
  for (const auto& s : kSteps) {
    timing.UpdateCurrentDelay(s.render_ms, s.decode_ms);
    EXPECT_EQ(timing.CurrentDelayMs(), s.expected_current);
    EXPECT_LE(timing.CurrentDelayMs(), timing.TargetVideoDelay());
  }
}

TEST(TimingTest, DecodeTimeIgnoresFiveSamplesAfterReset) {
  test::SimulatedClock clock(kStartMs);
  VCMTiming timing(&clock, nullptr, PacingConfig(false).get());
  int decode, current, target, jitter, min_playout, render;
  EXPECT_FALSE(timing.GetTimings(&decode, &current, &target, &jitter, &min_playout, &render));
  // The first five samples do not count, so the required decode time stays 0, yet GetTimings turns
  // true.
  for (int i = 0; i < 5; ++i) timing.StopDecodeTimer(40, clock.NowMs());
  EXPECT_TRUE(timing.GetTimings(&decode, &current, &target, &jitter, &min_playout, &render));
  EXPECT_EQ(decode, 0);
  timing.StopDecodeTimer(17, clock.NowMs());
  timing.GetTimings(&decode, &current, &target, &jitter, &min_playout, &render);
  EXPECT_EQ(decode, 17);
  EXPECT_EQ(render, 10);
  EXPECT_EQ(timing.MaxWaitingTime(kStartMs + 100, kStartMs), 100 - 17 - 10);

  // Samples older than 10 s leave the percentile.
  clock.AdvanceMs(10001);
  timing.StopDecodeTimer(5, clock.NowMs());
  timing.GetTimings(&decode, &current, &target, &jitter, &min_playout, &render);
  EXPECT_EQ(decode, 5);

  // Reset replaces the codec timer, so the warm-up starts over and the 80 ms sample is ignored.
  timing.Reset();
  timing.StopDecodeTimer(80, clock.NowMs());
  timing.GetTimings(&decode, &current, &target, &jitter, &min_playout, &render);
  EXPECT_EQ(decode, 0);
}

TEST(TimingTest, PacingSpreadsRenderTimesOfAThinBuffer) {
  test::SimulatedClock clock(kStartMs);
  const struct {
    int jitter;
    bool screen;
    bool smooth;
    // The plain render time lies 10 ms after the last delivery, so 10 means no pacing and any
    // other value is last delivery plus the step.
    int64_t expected_after_delivery;  // 10: left at the plain render time
  } kCases[] = {
      {200, false, true, 100},   // ratio (2 * 1000 / 20) / 200 = 0.5: step 200 / 2
      {2000, false, true, 500},  // step cut to 500
      {200, true, true, 10},     // screen content is not paced
      {200, false, false, 10},   // switch off
      {100, false, true, 10},    // ratio 1.0 above the 0.7 threshold
  };
  for (const auto& c : kCases) {
    auto config = PacingConfig(c.smooth);
    VCMTiming timing(&clock, nullptr, config.get());
    timing.SetScreenContent(c.screen);
    timing.set_min_playout_delay(0);
    timing.set_max_playout_delay(5000);
    // Two frames 50 ms apart give 20 fps after rounding (and the 20 fps cap).
    timing.IncomingTimestamp(90000, kStartMs);
    // 4500 ticks at 90 kHz is 50 ms after the first frame.
    timing.IncomingTimestamp(90000 + 4500, kStartMs + 50);
    timing.SetJitterDelay(c.jitter);
    // Two frames with picture span 1: (1 + 1) * 1000 / 50 + 0.5 = 40.5, clamped to 20 fps.
    timing.UpdateSourceFrameRate(2, 1, 90000 + 4500, 90000);
    const int64_t render_plain = timing.RenderTimeMs(90000 + 4500, kStartMs);
    // A delivery 10 ms before the plain render time gives the step room to move it.
    const int64_t last_delivery = render_plain - 10;
    timing.SetLastDeliveryTime(last_delivery);
    EXPECT_EQ(timing.RenderTimeMs(90000 + 4500, kStartMs),
              last_delivery + c.expected_after_delivery)
        << c.jitter << " " << c.screen << " " << c.smooth;
  }
}

TEST(TimingTest, SourceRateIsClampedToConfiguredRange) {
  test::SimulatedClock clock(kStartMs);
  auto config = PacingConfig(true);
  const struct {
    int64_t span_ms;
    int jitter;
    bool paced;
  } kCases[] = {
      {10, 100, true},     // 100 fps cut to 20: ratio (1000 / 20) / 100 = 0.5
      {2000, 400, false},  // 1 fps raised to 2: ratio (1000 / 2) / 400 = 1.25
      {2000, 800, true},   // 2 fps: ratio 0.625
  };
  for (const auto& c : kCases) {
    VCMTiming timing(&clock, nullptr, config.get());
    timing.IncomingTimestamp(90000, kStartMs);
    // span_ms * 90 ticks is span_ms milliseconds at 90 kHz.
    timing.IncomingTimestamp(90000 + static_cast<uint32_t>(c.span_ms * 90), kStartMs + c.span_ms);
    timing.SetJitterDelay(c.jitter);
    timing.UpdateSourceFrameRate(1, 0, 90000 + static_cast<uint32_t>(c.span_ms * 90), 90000);
    const int64_t plain = timing.RenderTimeMs(90000, kStartMs);
    // Any paced step is longer than 1 ms, so pacing always moves the render time away from plain.
    timing.SetLastDeliveryTime(plain - 1);
    const int64_t paced = timing.RenderTimeMs(90000, kStartMs);
    EXPECT_EQ(paced != plain, c.paced) << c.span_ms << " " << c.jitter;
  }
}

TEST(TimingTest, SlaveTimingSharesTheMasterExtrapolator) {
  test::SimulatedClock clock(kStartMs);
  auto config = PacingConfig(false);
  VCMTiming master(&clock, nullptr, config.get());
  // The slave shares the master's extrapolator, so only the master is fed timestamps.
  VCMTiming slave(&clock, &master, config.get());
  master.IncomingTimestamp(90000, kStartMs + 40);
  slave.set_max_playout_delay(0);
  slave.set_min_playout_delay(0);
  // Both bounds 0: render at once, whatever the extrapolator knows.
  EXPECT_EQ(slave.RenderTimeMs(93000, 0), 0);
  slave.set_max_playout_delay(5000);
  // The master's single update maps 93000 to 33 ms after kStartMs + 40.
  EXPECT_EQ(slave.RenderTimeMs(93000, 0), kStartMs + 40 + 33);
}

}  // namespace
}  // namespace vrtc
