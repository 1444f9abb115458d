/*
 * Drives VideoSourceProxy through a source that keeps the last wants it was given and counts its
 * updates, with a sink that drops every frame. The fixture cases check the pixel and frame-rate
 * arithmetic and that requests which change nothing are refused. The parameterized case checks
 * which dimensions each degradation preference lets move.
 */
#include "video/internal/video_source_proxy.h"

#include <limits>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

constexpr int kIntMax = std::numeric_limits<int>::max();

// Keeps only the most recent wants, so each check reads what the proxy pushed last; updates shows
// whether a call pushed at all.
class RecordingSource : public rtc::VideoSourceInterface<VideoFrame> {
 public:
  void AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>*,
                       const rtc::VideoSinkWants& wants) override {
    last_wants = wants;
    ++updates;
  }
  void RemoveSink(rtc::VideoSinkInterface<VideoFrame>*) override {}
  rtc::VideoSinkWants last_wants;
  int updates = 0;
};

class NullSink : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  void OnFrame(const VideoFrame&) override {}
};

class VideoSourceProxyTest : public ::testing::Test {
 protected:
  VideoSourceProxyTest() : proxy_(&sink_) {}
  NullSink sink_;
  RecordingSource source_;
  VideoSourceProxy proxy_;
};

TEST_F(VideoSourceProxyTest, ResolutionDownIsThreeFifthsOnceUntilTheSizeChanges) {
  proxy_.SetSource(&source_, DegradationPreference::MAINTAIN_FRAMERATE);
  bool min_reached = false;
  // 1280*720 is 921600 pixels, and three fifths of that is 552960; a lowering request leaves no
  // target pixel count.
  EXPECT_TRUE(proxy_.RequestResolutionLowerThan(1280 * 720, 0, &min_reached));
  EXPECT_EQ(source_.last_wants.max_pixel_count, 552960);
  EXPECT_FALSE(source_.last_wants.target_pixel_count);
  // The same size again asks for nothing new.
  const int updates = source_.updates;
  // The same input gives the same 552960 cap, so the wants would not change: the request is
  // refused and the update count stays put.
  EXPECT_FALSE(proxy_.RequestResolutionLowerThan(1280 * 720, 0, &min_reached));
  EXPECT_EQ(source_.updates, updates);
  // Below the codec's minimum: refused and reported.
  EXPECT_FALSE(proxy_.RequestResolutionLowerThan(320 * 180, 320 * 180, &min_reached));
  EXPECT_TRUE(min_reached);
}

TEST_F(VideoSourceProxyTest, ResolutionUpAllowsFourTimesAndTargetsFiveThirds) {
  proxy_.SetSource(&source_, DegradationPreference::BALANCED);
  // 640*480 is 307200, so the lowering step caps at 184320, the value the next request starts
  // from.
  ASSERT_TRUE(proxy_.RequestResolutionLowerThan(640 * 480, 0, nullptr));
  // From 184320 the cap becomes 737280 (four times) and the target 307200 (five thirds), which is
  // back at the first size.
  EXPECT_TRUE(proxy_.RequestHigherResolutionThan(184320));
  EXPECT_EQ(source_.last_wants.max_pixel_count, 184320 * 4);
  EXPECT_EQ(source_.last_wants.target_pixel_count, 184320 * 5 / 3);
  // INT_MAX lifts the cap entirely and clears the target, so asking again changes nothing and is
  // refused.
  EXPECT_TRUE(proxy_.RequestHigherResolutionThan(kIntMax));
  EXPECT_EQ(source_.last_wants.max_pixel_count, kIntMax);
  EXPECT_FALSE(source_.last_wants.target_pixel_count);
  EXPECT_FALSE(proxy_.RequestHigherResolutionThan(kIntMax));
}

TEST_F(VideoSourceProxyTest, FramerateLimitsNeverGoBelowTwo) {
  proxy_.SetSource(&source_, DegradationPreference::MAINTAIN_RESOLUTION);
  EXPECT_TRUE(proxy_.RestrictFramerate(20));
  EXPECT_EQ(source_.last_wants.max_framerate_fps, 20);
  // Zero is raised to the two-frame floor, so a request for 1 then lands on the same 2 and is
  // refused.
  EXPECT_TRUE(proxy_.RestrictFramerate(0));
  EXPECT_EQ(source_.last_wants.max_framerate_fps, 2);
  EXPECT_FALSE(proxy_.RestrictFramerate(1));
  EXPECT_TRUE(proxy_.IncreaseFramerate(30));
  EXPECT_EQ(source_.last_wants.max_framerate_fps, 30);
  EXPECT_FALSE(proxy_.IncreaseFramerate(30));
}

struct PreferenceCase {
  DegradationPreference preference;
  bool resolution;
  bool framerate;
};

class VideoSourceProxyPreferenceTest : public ::testing::TestWithParam<PreferenceCase> {};

TEST_P(VideoSourceProxyPreferenceTest, OnlyTheScaledDimensionsMove) {
  NullSink sink;
  RecordingSource source;
  // Each case builds its own sink, source and proxy, so the parameter's preference is the only
  // setting that differs.
  VideoSourceProxy proxy(&sink);
  proxy.SetSource(&source, GetParam().preference);
  EXPECT_EQ(proxy.RequestResolutionLowerThan(1280 * 720, 0, nullptr), GetParam().resolution);
  EXPECT_EQ(proxy.RestrictFramerate(15), GetParam().framerate);
}

INSTANTIATE_TEST_SUITE_P(
    Preferences, VideoSourceProxyPreferenceTest,
    ::testing::Values(PreferenceCase{DegradationPreference::DISABLED, false, false},
                      PreferenceCase{DegradationPreference::MAINTAIN_FRAMERATE, true, false},
                      PreferenceCase{DegradationPreference::MAINTAIN_RESOLUTION, false, true},
                      PreferenceCase{DegradationPreference::BALANCED, true, true},
                      PreferenceCase{DegradationPreference::ADAPT_LAYERS, false, true}));

TEST_F(VideoSourceProxyTest, NoSourceRefusesAndResetClearsEveryLimit) {
  // No source is attached yet, so this request is refused whatever the preference.
  EXPECT_FALSE(proxy_.RestrictFramerate(10));
  proxy_.SetSource(&source_, DegradationPreference::BALANCED);
  ASSERT_TRUE(proxy_.RestrictFramerate(10));
  ASSERT_TRUE(proxy_.RequestResolutionLowerThan(1280 * 720, 0, nullptr));
  // Both limits set above must come back as INT_MAX and the target must be cleared.
  proxy_.ResetPixelFpsCount();
  EXPECT_EQ(source_.last_wants.max_pixel_count, kIntMax);
  EXPECT_EQ(source_.last_wants.max_framerate_fps, kIntMax);
  EXPECT_FALSE(source_.last_wants.target_pixel_count);
}

}  // namespace
}  // namespace vrtc
