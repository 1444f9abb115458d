#include "modules/video_coding/utility/framerate_controller.h"

#include <string>

#include "gtest/gtest.h"
#include "modules/video_coding/utility/frame_rate_limiter.h"

namespace vrtc {
namespace {

// Frames at `input_fps` through the controller; 'k' kept, 'D' dropped.
std::string ControllerPattern(FramerateController* controller, double input_fps, int frames,
                              uint32_t start_ms = 0) {
  std::string pattern;
  for (int i = 0; i < frames; ++i) {
    const uint32_t t = start_ms + static_cast<uint32_t>(i * 1000 / input_fps);
    if (controller->DropFrame(t)) {
      pattern += 'D';
    } else {
      pattern += 'k';
      controller->AddFrame(t);
    }
  }
  return pattern;
}

TEST(FramerateControllerTest, HalvesThirtyToFifteen) {
  FramerateController controller(15);
  std::string expected;
  for (int i = 0; i < 90; ++i) expected += i % 2 == 0 ? 'k' : 'D';
  EXPECT_EQ(ControllerPattern(&controller, 30, 90), expected);
  EXPECT_NEAR(*controller.Rate(3000), 15.0f, 1.0f);
}

TEST(FramerateControllerTest, MinimumSpacingDropsEarlyFrames) {
  FramerateController controller(15);  // 66 ms interval, 56 ms minimum spacing
  controller.AddFrame(1000);
  EXPECT_TRUE(controller.DropFrame(1010));
  EXPECT_TRUE(controller.DropFrame(1055));
  EXPECT_FALSE(controller.DropFrame(1056));
  // Time running backwards: kept, and the history starts again.
  EXPECT_FALSE(controller.DropFrame(500));
  controller.AddFrame(500);
  EXPECT_TRUE(controller.DropFrame(510));
}

TEST(FramerateControllerTest, NonPositiveAndTinyTargetsAreSafe) {
  for (float fps : {0.0f, -5.0f}) {
    FramerateController controller(fps);
    controller.AddFrame(0);
    EXPECT_FALSE(controller.DropFrame(1)) << fps;  // no minimum spacing
  }
  FramerateController tiny(1e-30f);
  tiny.AddFrame(0);
  EXPECT_TRUE(tiny.DropFrame(1000000));
}

TEST(FramerateControllerTest, NewTargetKeepsLastFrame) {
  FramerateController controller(30);
  controller.AddFrame(0);
  controller.SetTargetRate(10);  // 100 ms interval, 85 ms minimum spacing
  EXPECT_TRUE(controller.DropFrame(84));
  EXPECT_FALSE(controller.DropFrame(85));
}

std::string LimiterPattern(FrameRateLimiter* limiter, int64_t step_ms, int frames) {
  std::string pattern;
  for (int i = 0; i < frames; ++i) {
    const int64_t t = 1000 + i * step_ms;
    if (limiter->ShouldDropFrame(t)) {
      pattern += 'D';
    } else {
      pattern += 'k';
      limiter->OnFrame(t);
    }
  }
  return pattern;
}

TEST(FrameRateLimiterTest, Modes) {
  const struct {
    int mode;
    double fps;
    int64_t step_ms;
    std::string pattern;
  } kCases[] = {
      // A grid starting half an interval on: every second frame of 30 fps.
      {1, 15, 33, "kkDkDkDkDkDk"}, {0, 15, 33, "kDkDkDkDkDkD"}, {1, 0.4, 33, "DDDD"},
      {2, 0.4, 33, "DDDD"},        {2, 15, 33, "kkkk"},  // only frames before the last kept one are
                                                         // dropped
      {7, 15, 1, "kkkk"},                                // unknown mode
  };
  for (const auto& c : kCases) {
    FrameRateLimiter limiter(c.mode, c.fps);
    EXPECT_EQ(LimiterPattern(&limiter, c.step_ms, static_cast<int>(c.pattern.size())), c.pattern)
        << c.mode << " " << c.fps;
  }
}

TEST(FrameRateLimiterTest, ModeTwoFirstFrameStartsTheSpacing) {
  FrameRateLimiter limiter(2, 15);
  EXPECT_FALSE(limiter.ShouldDropFrame(1000));  // next frame due at 1066
  EXPECT_TRUE(limiter.ShouldDropFrame(1000));
  EXPECT_FALSE(limiter.ShouldDropFrame(1001));  // due at 1067 now
  // Long after (three intervals or more): due half an interval on, at 2033.
  EXPECT_FALSE(limiter.ShouldDropFrame(2000));
  EXPECT_TRUE(limiter.ShouldDropFrame(1967));
  EXPECT_FALSE(limiter.ShouldDropFrame(1968));
  limiter.SetTargetRate(0.2);
  EXPECT_TRUE(limiter.ShouldDropFrame(3000));
}

}  // namespace
}  // namespace vrtc
