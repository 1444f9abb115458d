/*
 * Tests the stall and loss statistics against a manual clock, so each frame and read happens at a
 * chosen millisecond. Helpers build packet lists and test configurations. The fixtures wrap a
 * RenderBlockStat with a 600 ms threshold or an AudioRenderBlockStat with an 80 ms one, and set
 * the clock before each call. The cases cover the wrap-around loss arithmetic, the video
 * threshold, frame-rate check, empty periods, pauses and configured thresholds. On the audio side
 * they cover the stall threshold, open stalls, interval digits and values reported once.
 */
#include "rtc_base/render_block_stat.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/vexo_global_config.h"

namespace rtc {
namespace {

// A call with no numbers yields only the unnumbered packet and leaves the sequence set empty, as
// in the second period of GapOfTheThresholdIsOneStall.
vrtc::RtpPacketInfos Packets(std::vector<uint16_t> sequence_numbers) {
  std::vector<vrtc::RtpPacketInfo> infos;
  for (uint16_t sequence_number : sequence_numbers) {
    vrtc::RtpPacketInfo info;
    info.set_sequence_number(sequence_number);
    infos.push_back(info);
  }
  // One packet without a sequence number is ignored.
  infos.emplace_back();
  return vrtc::RtpPacketInfos(std::move(infos));
}

// The hook answers each key from `keys`, or with an empty string for other keys. It is removed
// right after CreateForTesting, so the tests rely on the values read during creation.
std::unique_ptr<VexoGlobalConfig> ConfigWith(const std::map<std::string, std::string>& keys) {
  SetConfigValueHook([keys](const std::string& key) {
    auto it = keys.find(key);
    return it == keys.end() ? std::string() : it->second;
  });
  std::unique_ptr<VexoGlobalConfig> config = VexoGlobalConfig::CreateForTesting();
  SetConfigValueHook(nullptr);
  return config;
}

struct VideoStats {
  uint32_t elapsed_ms = 0;
  uint32_t block_time_ms = 0;
  uint16_t block_count = 0;
  // Starts at -1 so a written 0 can be told from the initial value.
  float loss = -1.0f;
};

TEST(SequenceLossFractionTest, SixteenBitWrapAround) {
  struct Case {
    std::set<uint16_t> numbers;
    float expected;
  };
  // {10, 11, 13} spans 4 with three seen, giving 0.25. In {65535, 0, 3} the gap 3 to 65535 is
  // 65532, giving span 5 and 1 - 3/5 = 0.4. For {100, 200} the wrap gap of 65436 beats 100, giving
  // span 101.
  const Case cases[] = {
      {{10, 11, 13}, 0.25f},
      {{}, 0.0f},
      {{500}, 0.0f},
      {{0, 65535}, 0.0f},                   // neighbours across the wrap
      {{65534, 65535, 0, 2}, 0.2f},         // five wide, one missing
      {{65535, 0, 3}, 0.4f},                // 65535..3 is five wide
      {{0, 32768}, 1.0f - 2.0f / 32769.0f}, // two equal gaps: either arc
      {{100, 200}, 1.0f - 2.0f / 101.0f},
  };
  for (const Case& c : cases) {
    std::set<uint16_t> numbers = c.numbers;
    EXPECT_FLOAT_EQ(ComputeSequenceLossFraction(&numbers), c.expected) << c.numbers.size();
    // Every path, fewer than two numbers included, leaves the set empty.
    EXPECT_TRUE(numbers.empty());
  }
  std::set<uint16_t> all;
  for (uint32_t n = 0; n < 65536; ++n) all.insert(static_cast<uint16_t>(n));
  // With all 65536 numbers every gap is 1, so the span is 65536 and there is no loss.
  EXPECT_FLOAT_EQ(ComputeSequenceLossFraction(&all), 0.0f);
}

class RenderBlockStatTest : public ::testing::Test {
 protected:
  // stat_ is built after config_ and clock_ because members initialise in declaration order, and
  // it uses both.
  RenderBlockStatTest()
      : config_(ConfigWith({})), stat_(1234, 600, &clock_, config_.get()) {}

  void RenderAt(int64_t ms, std::vector<uint16_t> sequence_numbers = {}) {
    clock_.SetMs(ms);
    stat_.OnFrameRendered(Packets(std::move(sequence_numbers)));
  }
  VideoStats StatsAt(int64_t ms, bool reset) {
    clock_.SetMs(ms);
    VideoStats stats;
    stat_.GetStats(&stats.elapsed_ms, &stats.block_time_ms, &stats.block_count, &stats.loss,
                   reset);
    return stats;
  }

  ManualMonotonicClock clock_{0};
  std::unique_ptr<VexoGlobalConfig> config_;
  RenderBlockStat stat_;
};

TEST_F(RenderBlockStatTest, GapOfTheThresholdIsOneStall) {
  // The frame at 1000 starts the period, and the 700 ms gap up to 1800 reaches the 600 ms
  // threshold. Elapsed is 800 from 1000, and numbers 10, 11 and 13 span 4 with one missing.
  RenderAt(1000, {10});
  RenderAt(1100, {11});
  RenderAt(1800, {13});
  const VideoStats stats = StatsAt(1800, true);
  EXPECT_EQ(stats.elapsed_ms, 800u);
  EXPECT_EQ(stats.block_time_ms, 700u);
  EXPECT_EQ(stats.block_count, 1);
  EXPECT_FLOAT_EQ(stats.loss, 0.25f);
  // A new period begins.
  RenderAt(2300);  // 500 ms: below the threshold
  // The reset at 1800 began this period. Its frame carried no numbers, so the loss is 0.
  const VideoStats next = StatsAt(2300, true);
  EXPECT_EQ(next.elapsed_ms, 500u);
  EXPECT_EQ(next.block_count, 0);
  EXPECT_EQ(next.block_time_ms, 0u);
  EXPECT_FLOAT_EQ(next.loss, 0.0f);
}

TEST_F(RenderBlockStatTest, TooFewFramesPerSecondReportsNoStall) {
  RenderAt(1000);
  RenderAt(3000);  // one stall of 2000 ms, but one frame in 5 s
  // frames_rendered_ is 1, because the first frame only starts the period. The test relies on the
  // default rate needing more than one frame in 5000 ms, so the 2000 ms stall is hidden.
  const VideoStats stats = StatsAt(6000, false);
  EXPECT_EQ(stats.elapsed_ms, 5000u);
  EXPECT_EQ(stats.block_time_ms, 0u);
  EXPECT_EQ(stats.block_count, 0);
  EXPECT_EQ(stats.loss, 0.0f);  // only computed with reset
}

TEST_F(RenderBlockStatTest, PeriodWithoutFramesIsOneStallCountedOnce) {
  RenderAt(1000);
  RenderAt(1100);
  // The reset at 1200 starts a period that gets no frames.
  StatsAt(1200, true);
  // The whole 1000 ms is one stall, and stall_reported_until_ms_ becomes 2200.
  const VideoStats empty = StatsAt(2200, true);
  EXPECT_EQ(empty.elapsed_ms, 1000u);
  EXPECT_EQ(empty.block_time_ms, 1000u);
  EXPECT_EQ(empty.block_count, 1);
  // The frame ending the stall adds only the time after that report.
  RenderAt(2500);
  // The 1400 ms gap since 1100 is a stall already counted, so only 2200 to 2500 is added, with no
  // new count.
  const VideoStats after = StatsAt(2500, true);
  EXPECT_EQ(after.elapsed_ms, 300u);
  EXPECT_EQ(after.block_time_ms, 300u);
  EXPECT_EQ(after.block_count, 0);
}

TEST_F(RenderBlockStatTest, PausedTimeIsLeftOut) {
  RenderAt(1000);
  RenderAt(1100);
  // Frames at 1000 and 1100 and a pause at 1500, read at 2000: the 500 ms paused is taken out of
  // 1000 elapsed.
  clock_.SetMs(1500);
  stat_.SetPaused(true);
  VideoStats stats = StatsAt(2000, true);
  EXPECT_EQ(stats.elapsed_ms, 500u);
  EXPECT_EQ(stats.block_time_ms, 0u);
  // The next period begins paused; with no frame and the pause begun at its
  // start, nothing elapsed.
  stats = StatsAt(3000, true);
  EXPECT_EQ(stats.elapsed_ms, 0u);
  EXPECT_EQ(stats.block_count, 0);
}

TEST_F(RenderBlockStatTest, NothingBeforeTheFirstFrame) {
  // No frame yet means no period and all zeros. The reset leaves the period unstarted.
  VideoStats stats = StatsAt(500, true);
  EXPECT_EQ(stats.elapsed_ms, 0u);
  EXPECT_EQ(stats.block_time_ms, 0u);
  EXPECT_EQ(stats.block_count, 0);
  // A reset before the first frame does not start a period, so the first
  // frames are no stall.
  RenderAt(1000);
  RenderAt(1100);
  stats = StatsAt(1100, true);
  EXPECT_EQ(stats.block_count, 0);
  EXPECT_EQ(stats.elapsed_ms, 100u);
}

TEST_F(RenderBlockStatTest, ScreenThresholdFromConfiguration) {
  // 600 comes from the constructor. SetBlockThreshold replaces it with the configuration's value,
  // the default here and the key's 900 below.
  EXPECT_EQ(stat_.block_threshold_ms(), 600);
  stat_.SetBlockThreshold();
  EXPECT_EQ(stat_.block_threshold_ms(), 1500);
  std::unique_ptr<VexoGlobalConfig> config = ConfigWith({{"screen_block_report_threshold", "900"}});
  RenderBlockStat screen(1, 600, &clock_, config.get());
  screen.SetBlockThreshold();
  EXPECT_EQ(screen.block_threshold_ms(), 900);
}

TEST(RenderBlockStatConfigTest, FpsThresholdFromConfiguration) {
  ManualMonotonicClock clock(1000);
  std::unique_ptr<VexoGlobalConfig> config = ConfigWith({{"video_fps_block_threshold", "10"}});
  RenderBlockStat stat(1, 600, &clock, config.get());
  // The frame at 1000 starts the period and is not counted. Nine more follow, eight 30 ms apart
  // and one after 700 ms, ending at 1940.
  stat.OnFrameRendered(vrtc::RtpPacketInfos());
  for (int i = 1; i <= 9; ++i) {
    clock.AdvanceMs(i == 5 ? 700 : 30);
    stat.OnFrameRendered(vrtc::RtpPacketInfos());
  }
  uint32_t elapsed = 0, block = 0;
  uint16_t count = 0;
  float loss = 0;
  // 9 frames in 940 ms: at least 10 per second x 0.94 s = 9.4 needed.
  stat.GetStats(&elapsed, &block, &count, &loss, false);
  EXPECT_EQ(elapsed, 940u);
  EXPECT_EQ(count, 0);
  clock.AdvanceMs(30);
  // Ten frames in 970 ms meet the 9.7 needed, so the 700 ms gap, over the 600 ms threshold, is now
  // reported.
  stat.OnFrameRendered(vrtc::RtpPacketInfos());
  stat.GetStats(&elapsed, &block, &count, &loss, false);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(block, 700u);
}

class AudioRenderBlockStatTest : public ::testing::Test {
 protected:
  // An 80 ms threshold, with frames fed 10 ms apart.
  AudioRenderBlockStatTest() : stat_(&clock_) { stat_.set_block_threshold_ms(80); }

  // One 10 ms frame every 10 ms in [from, to).
  void Feed(int64_t from_ms, int64_t to_ms, bool blocked) {
    for (int64_t t = from_ms; t < to_ms; t += 10) {
      clock_.SetMs(t);
      stat_.OnAudioFrame(blocked, vrtc::RtpPacketInfos());
    }
  }
  struct Stats {
    uint32_t elapsed_ms = 0, block_time_ms = 0, registration_delay_ms = 0;
    uint16_t block_count = 0;
    std::string text;
    float loss = -1;
  };
  Stats StatsAt(int64_t ms, bool reset) {
    clock_.SetMs(ms);
    Stats s;
    stat_.GetStats(&s.elapsed_ms, &s.block_time_ms, &s.block_count, &s.text,
                   &s.registration_delay_ms, &s.loss, reset);
    return s;
  }

  ManualMonotonicClock clock_{0};
  AudioRenderBlockStat stat_;
};

TEST_F(AudioRenderBlockStatTest, StallsShorterThanTheThresholdDoNotCount) {
  struct Case {
    int64_t stall_ms;
    uint32_t block_time;
    uint16_t count;
  };
  // 80 ms equals the threshold and does not count; a stall must be strictly longer.
  for (const Case& c : {Case{50, 0, 0}, Case{80, 0, 0}, Case{90, 90, 1}, Case{400, 400, 1}}) {
    SCOPED_TRACE(c.stall_ms);
    // A fresh stat per case shares the fixture clock. The loop includes the closing frame, so each
    // stall lasts exactly stall_ms.
    AudioRenderBlockStat stat(&clock_);
    stat.set_block_threshold_ms(80);
    // Blocked frames from 1010 on; the first normal one ends the stall.
    for (int64_t t = 1000; t <= 1010 + c.stall_ms; t += 10) {
      clock_.SetMs(t);
      stat.OnAudioFrame(t > 1000 && t < 1010 + c.stall_ms, vrtc::RtpPacketInfos());
    }
    uint32_t elapsed, block, delay;
    uint16_t count;
    std::string text;
    float loss;
    stat.GetStats(&elapsed, &block, &count, &text, &delay, &loss, true);
    EXPECT_EQ(block, c.block_time);
    EXPECT_EQ(count, c.count);
  }
}

TEST_F(AudioRenderBlockStatTest, OpenStallIsCountedOnceAcrossReads) {
  Feed(1000, 1010, false);
  Feed(1010, 1400, true);  // a stall from 1010 on
  // Open since 1010, the stall is read at 1210 with 200 ms and is not closed.
  Stats s = StatsAt(1210, false);
  EXPECT_EQ(s.block_time_ms, 200u);
  EXPECT_EQ(s.block_count, 1);
  // This reads 300, not 500, because the first read worked on a copy.
  s = StatsAt(1310, false);
  EXPECT_EQ(s.block_time_ms, 300u);
  EXPECT_EQ(s.block_count, 1);
  Feed(1400, 1500, false);  // closes at 1400 after 390 ms
  s = StatsAt(1500, true);
  EXPECT_EQ(s.block_time_ms, 390u);
  EXPECT_EQ(s.block_count, 1);
  // 1500 minus the first interval's start at 1000.
  EXPECT_EQ(s.elapsed_ms, 500u);
  // Reset discarded the intervals.
  s = StatsAt(1600, true);
  EXPECT_EQ(s.elapsed_ms, 0u);
  EXPECT_EQ(s.text, "");
}

TEST_F(AudioRenderBlockStatTest, IntervalsOfThreeSecondsWithPercentDigits) {
  Feed(1000, 4020, true);   // the first interval closes at 4010 fully stalled
  Feed(4020, 4510, true);   // a new stall opened at 4010 by the blocked frame
  Feed(4510, 7010, false);  // ... and closed at 4510 after 500 ms
  ASSERT_EQ(stat_.intervals().size(), 2u);
  // Interval 1 ran from 1000 to 4010 fully stalled: 3010 ms, 100 %. Interval 2 began at 4010 and
  // is exactly 3000 ms old at 7010, not more, so it is still open and read as 500 of 3000.
  const Stats s = StatsAt(7010, true);
  EXPECT_EQ(s.text, "91");  // 100 % -> "9", 500 / 3000 = 16 % -> "1"
  EXPECT_EQ(s.elapsed_ms, 6010u);
  EXPECT_EQ(s.block_time_ms, 3010u + 500u);
  EXPECT_EQ(s.block_count, 2);
}

TEST_F(AudioRenderBlockStatTest, RegistrationDelayAndLossAreReportedOnce) {
  // Before any frame there are no intervals, so elapsed is 0 and there are no digits.
  Stats s = StatsAt(100, false);
  EXPECT_EQ(s.elapsed_ms, 0u);
  EXPECT_EQ(s.text, "");
  stat_.AddRegistrationDelay(120);
  stat_.AddRegistrationDelay(30);
  clock_.SetMs(1000);
  // The set now holds {65534, 65535, 0, 2}: span 5 with one missing.
  stat_.OnAudioFrame(false, Packets({65534, 65535}));
  stat_.OnAudioFrame(false, Packets({0, 2}));
  s = StatsAt(1000, false);
  EXPECT_EQ(s.registration_delay_ms, 150u);
  EXPECT_FLOAT_EQ(s.loss, 0.2f);
  // Both were cleared by the previous read, though it did not reset.
  s = StatsAt(1000, false);
  EXPECT_EQ(s.registration_delay_ms, 0u);
  EXPECT_FLOAT_EQ(s.loss, 0.0f);
}

}  // namespace
}  // namespace rtc
