/*
 * Exercises VideoAdapter through two helpers: Adapt folds the out-parameters of
 * AdaptFrameResolution into one value, and Wants builds sink wants shaped like the broadcaster's
 * aggregate. Each test sets up a fresh adapter with OnSinkWants or OnOutputFormatRequest. It then
 * feeds frames, with rising timestamps wherever frame rate or repeated calls matter. Finally it
 * checks the kept flag, the crop and output sizes, or captured log lines. Field trials are
 * process-wide, so the one test that sets them clears them before leaving its block.
 */
#include "media/base/video_adapter.h"

#include <limits>
#include <string>

#include "gtest/gtest.h"
#include "system_wrappers/include/field_trial.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

// One frame at 30 fps in nanoseconds: 1e9 / 30, rounded down.
constexpr int64_t kFrameIntervalNs = 33333333;

// kept holds AdaptFrameResolution's return value; the sizes are whatever it wrote through its
// out-parameters, and zero if it wrote nothing, since Adapt value-initialises the struct.
struct Adapted {
  bool kept;
  int cropped_width, cropped_height, out_width, out_height;
};

Adapted Adapt(VideoAdapter& adapter, int width, int height, int64_t timestamp_ns = 0) {
  Adapted a{};
  a.kept = adapter.AdaptFrameResolution(width, height, timestamp_ns, &a.cropped_width,
                                        &a.cropped_height, &a.out_width, &a.out_height);
  return a;
}

// aggregates is emplaced because the adapter honours requested_resolution only from wants that
// carry it, as the broadcaster's always do; without it the adapter warns and keeps the input size,
// as the last block of the requested-resolution test shows. max_fps defaults to int max, which is
// the 2147483647 seen in logged output.
rtc::VideoSinkWants Wants(int max_pixels, absl::optional<int> target_pixels,
                          int max_fps = std::numeric_limits<int>::max()) {
  rtc::VideoSinkWants wants;
  wants.max_pixel_count = max_pixels;
  wants.target_pixel_count = target_pixels;
  wants.max_framerate_fps = max_fps;
  wants.aggregates.emplace();
  return wants;
}

TEST(VideoAdapterTest, ScalesTowardsTheTargetPixelCount) {
  struct Case {
    int width, height, max_pixels, target_pixels, out_width, out_height;
  };
  // 1280x720 is 921600 pixels. Each expected size is the scale whose pixel count lies nearest the
  // target without passing max_pixels; for example, 1920x1080 with target 518400 = 960*540 gives
  // scale 1/2.
  const Case cases[] = {
      {1280, 720, 921600, 230400, 640, 360},  // 1/2 exactly
      {1280, 720, 921600, 300000, 640, 360},  // 1/2 (69600 off) beats 3/4 (218400 off)
      {1920, 1080, 2073600, 518400, 960, 540},
      {1280, 720, 921600, 2000000, 1280, 720},  // target above the input
      {1280, 720, 500000, 500000, 640, 360},    // 3/4 would pass the maximum
      {1280, 720, 921600, -5, 1280, 720},       // a negative target ends at nothing left
  };
  for (const Case& c : cases) {
    VideoAdapter adapter;
    adapter.OnSinkWants(Wants(c.max_pixels, c.target_pixels));
    const Adapted a = Adapt(adapter, c.width, c.height);
    ASSERT_TRUE(a.kept);
    // A negative target has no exact expected size, only an upper bound of 16 pixels.
    if (c.target_pixels < 0) {
      EXPECT_LE(a.out_width * a.out_height, 16) << "negative target";
      continue;
    }
    EXPECT_EQ(c.out_width, a.out_width) << c.width << "x" << c.height << " " << c.target_pixels;
    EXPECT_EQ(c.out_height, a.out_height) << c.width << "x" << c.height << " " << c.target_pixels;
  }
}

TEST(VideoAdapterTest, AlignmentRoundsDownWhenUpwardsPassesTheInput) {
  // With alignment 16, rounding 1000 up gives 1008, which passes the input, so it goes down to 992
  // (62*16); 562 becomes 560 (35*16). Crop and output both take the aligned size.
  VideoAdapter adapter(16);
  const Adapted a = Adapt(adapter, 1000, 562);
  ASSERT_TRUE(a.kept);
  EXPECT_EQ(992, a.cropped_width);
  EXPECT_EQ(560, a.cropped_height);
  EXPECT_EQ(992, a.out_width);
  EXPECT_EQ(560, a.out_height);
}

TEST(VideoAdapterTest, ZeroMaximumAndLowFrameRateDropEverything) {
  VideoAdapter zero;
  // A zero max_pixel_count admits no size at all, so the frame is dropped.
  zero.OnSinkWants(Wants(0, absl::nullopt));
  EXPECT_FALSE(Adapt(zero, 640, 480).kept);

  VideoAdapter slow;
  // With max fps 0, even frames one second (1e9 ns) apart are all dropped.
  slow.OnOutputFormatRequest(absl::nullopt, absl::nullopt, 0);
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(Adapt(slow, 640, 480, i * 1000000000LL).kept);
}

TEST(VideoAdapterTest, FrameRateLimitKeepsEveryOtherFrame) {
  VideoAdapter adapter;
  // Input arrives every kFrameIntervalNs (30 fps), so a 15 fps limit keeps about half of it.
  adapter.OnOutputFormatRequest(absl::nullopt, absl::nullopt, 15);
  int kept = 0;
  for (int i = 0; i < 30; ++i) kept += Adapt(adapter, 640, 480, i * kFrameIntervalNs).kept;
  // The schedule starts half an interval after the first frame, so the
  // first two frames pass and then every other one.
  EXPECT_EQ(16, kept);
}

TEST(VideoAdapterTest, AspectRatioCropsTheCentreInBothOrientations) {
  VideoAdapter adapter;
  // 4:3 keeps the full height of 1280x720 and crops the width to 720*4/3 = 960. The portrait
  // 720x1280 gets the swapped 3:4, keeping width 720 and height 960.
  adapter.OnOutputFormatRequest(std::make_pair(4, 3), absl::nullopt, absl::nullopt);
  Adapted a = Adapt(adapter, 1280, 720);
  EXPECT_EQ(960, a.cropped_width);
  EXPECT_EQ(720, a.cropped_height);
  a = Adapt(adapter, 720, 1280);
  EXPECT_EQ(720, a.cropped_width);
  EXPECT_EQ(960, a.cropped_height);
}

TEST(VideoAdapterTest, LogsSizeChanges) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  VideoAdapter adapter;
  // The first frame, with no wants, passes at full size. After the wants change, the second frame
  // is halved to 640x360, and that size change is what gets logged.
  Adapt(adapter, 1280, 720);
  adapter.OnSinkWants(Wants(921600, 230400));
  Adapt(adapter, 1280, 720, kFrameIntervalNs);
  EXPECT_TRUE(log.Contains("Frame size changed: scaled 1 / out 2 / in 2 Changes: 1 Input: 1280x720 "
                           "Scale: 1/2 Output: 640x360 fps: 2147483647/-1 alignment: 1"));
}

TEST(VideoAdapterTest, RequestedResolutionOverridesAndRestoresTheOutputFormat) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  VideoAdapter adapter;
  // The application asks for 16:9 with at most 1280*720 = 921600 pixels.
  adapter.OnOutputFormatRequest(std::make_pair(16, 9), 1280 * 720, absl::nullopt);
  rtc::VideoSinkWants wants = Wants(std::numeric_limits<int>::max(), absl::nullopt);
  wants.requested_resolution = rtc::VideoSinkWants::FrameSize{640, 360};
  // A requested resolution of 640x360 stashes the application request and replaces it with one
  // capped at 640*360 = 230400 pixels, so 1920x1080 comes out 640 wide.
  adapter.OnSinkWants(wants);
  EXPECT_TRUE(log.Contains("Stashing OnOutputFormatRequest: [ 16x9 max_pixel_count: 921600 "
                           "max_fps: unset ]"));
  EXPECT_TRUE(log.Contains("Setting output_format_request_ based on sink_wants: [ 640x360 "
                           "max_pixel_count: 230400 max_fps: 2147483647 ]"));
  EXPECT_EQ(640, Adapt(adapter, 1920, 1080).out_width);

  // While stashed, a new application request replaces the stash only.
  adapter.OnOutputFormatRequest(std::make_pair(16, 9), 960 * 540, absl::nullopt);
  EXPECT_EQ(640, Adapt(adapter, 1920, 1080, kFrameIntervalNs).out_width);

  // Wants without requested_resolution bring the stash back. It now holds the replacement 960*540
  // = 518400 request, so output is 960 wide.
  adapter.OnSinkWants(Wants(std::numeric_limits<int>::max(), absl::nullopt));
  EXPECT_TRUE(log.Contains("Unstashing OnOutputFormatRequest: [ 16x9 max_pixel_count: 518400"));
  EXPECT_EQ(960, Adapt(adapter, 1920, 1080, 2 * kFrameIntervalNs).out_width);
}

TEST(VideoAdapterTest, RequestedResolutionIgnoredWhenDisabledOrAnActiveSinkWantsAll) {
  rtc::VideoSinkWants wants = Wants(std::numeric_limits<int>::max(), absl::nullopt);
  wants.requested_resolution = rtc::VideoSinkWants::FrameSize{640, 360};
  {
    // With the trial disabled, the requested resolution is ignored and 1920x1080 passes unscaled.
    vrtc::ReplaceFieldTrials("VRTC-Video-RequestedResolutionOverrideOutputFormatRequest/Disabled/");
    VideoAdapter adapter;
    adapter.OnSinkWants(wants);
    EXPECT_EQ(1920, Adapt(adapter, 1920, 1080).out_width);
    // Clears the process-wide trial string so later blocks and tests run without it.
    vrtc::ReplaceFieldTrials("");
  }
  {
    rtc::VideoSinkWants mixed = wants;
    // One active sink without a requested resolution keeps the application's format in force, so
    // 640x360 is ignored.
    mixed.aggregates->any_active_without_requested_resolution = true;
    VideoAdapter adapter;
    adapter.OnSinkWants(mixed);
    EXPECT_EQ(1920, Adapt(adapter, 1920, 1080).out_width);
  }
  {
    test::ScopedLogCapture log(rtc::LS_INFO);
    rtc::VideoSinkWants not_aggregated = wants;
    // Wants lacking aggregates, unlike the broadcaster's, log a warning and are not used for the
    // requested resolution.
    not_aggregated.aggregates.reset();
    VideoAdapter adapter;
    adapter.OnSinkWants(not_aggregated);
    EXPECT_TRUE(log.Contains("These should always be created by VideoBroadcaster!", rtc::LS_WARNING));
    EXPECT_EQ(1920, Adapt(adapter, 1920, 1080).out_width);
  }
}

TEST(VideoAdapterTest, OutputFormatRequestText) {
  VideoAdapter::OutputFormatRequest request;
  EXPECT_EQ("[ unset-resolution max_fps: unset ]", request.ToString());
  request.target_landscape_aspect_ratio = std::make_pair(16, 9);
  request.max_landscape_pixel_count = 100;
  request.max_fps = 30;
  // Landscape fields set without portrait ones still print an empty portrait bracket.
  EXPECT_EQ("[ [ landscape: 16x9 max_pixel_count: 100 ] [ portrait:  ] max_fps: 30 ]",
            request.ToString());
}

}  // namespace
}  // namespace rtcmedia
