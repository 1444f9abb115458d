/*
 * Tests AdaptedVideoTrackSource through a minimal subclass. They cover stats before and after a
 * first frame, and AdaptFrame refusing frames when there is no sink or after the last sink leaves.
 * They check that a 4:3 output request gives a centred crop within the sinks' pixel limit. They
 * also check that a frame the adapter drops is reported to sinks as discarded, and that I420
 * frames are turned upright for sinks that ask for applied rotation.
 */
#include "media/base/adapted_video_track_source.h"

#include <vector>

#include "api/video/i420_buffer.h"
#include "gtest/gtest.h"
#include "rtc_base/ref_counted_object.h"
#include "test/scoped_log_capture.h"

namespace rtc {
namespace {

// Gives fixed answers for the interface members the base leaves abstract, and makes the protected
// AdaptFrame and OnFrame callable from the tests.
class TestSource : public AdaptedVideoTrackSource {
 public:
  using AdaptedVideoTrackSource::AdaptFrame;
  using AdaptedVideoTrackSource::OnFrame;
  SourceState state() const override { return kLive; }
  bool remote() const override { return false; }
  bool is_screencast() const override { return false; }
  absl::optional<bool> needs_denoising() const override { return absl::nullopt; }
};

// Records the size and rotation of each delivered frame, and counts discarded ones.
class CountingSink : public VideoSinkInterface<vrtc::VideoFrame> {
 public:
  void OnFrame(const vrtc::VideoFrame& frame) override {
    sizes.push_back({frame.width(), frame.height()});
    rotations.push_back(frame.rotation());
  }
  void OnDiscardedFrame() override { ++discarded; }
  std::vector<std::pair<int, int>> sizes;
  std::vector<vrtc::VideoRotation> rotations;
  int discarded = 0;
};

struct Adapted {
  bool kept;
  int w, h, cw, ch, cx, cy;
};

Adapted Adapt(TestSource& source, int width, int height, int64_t time_us) {
  // Zero-initialised, so any output that AdaptFrame leaves unwritten reads as 0.
  Adapted a{};
  a.kept = source.AdaptFrame(width, height, time_us, &a.w, &a.h, &a.cw, &a.ch, &a.cx, &a.cy);
  return a;
}

TEST(AdaptedVideoTrackSourceTest, NoSinkMeansNoFrameAndUntouchedCounters) {
  // The destructor is protected, so the source can only live as a ref-counted object.
  auto source = rtc::make_ref_counted<TestSource>();
  vrtc::VideoTrackSourceInterface::Stats stats;
  // No frame has been adapted yet, so stats_ is still empty.
  EXPECT_FALSE(source->GetStats(&stats));
  // The frame is refused because there is no sink, but its size has already been stored for
  // GetStats.
  EXPECT_FALSE(Adapt(*source, 1280, 720, 0).kept);
  ASSERT_TRUE(source->GetStats(&stats));
  EXPECT_EQ(1280, stats.input_width);
  EXPECT_EQ(720, stats.input_height);

  // The adapter never saw that frame: its counters start with the next ones.
  test::ScopedLogCapture log(rtc::LS_INFO);
  CountingSink sink;
  source->AddOrUpdateSink(&sink, VideoSinkWants());
  EXPECT_TRUE(Adapt(*source, 1280, 720, 0).kept);
  VideoSinkWants smaller;
  smaller.max_pixel_count = 640 * 360;
  source->AddOrUpdateSink(&sink, smaller);
  // The same sink is updated with a pixel limit, 33 ms later, so the adapter now has to scale
  // down.
  EXPECT_TRUE(Adapt(*source, 1280, 720, 33000).kept);
  EXPECT_TRUE(log.Contains("Frame size changed: scaled 1 / out 2 / in 2 Changes: 1"));
}

TEST(AdaptedVideoTrackSourceTest, SinkWantsReachTheAdapterAndCropIsCentred) {
  auto source = rtc::make_ref_counted<TestSource>();
  CountingSink sink;
  VideoSinkWants wants;
  wants.max_pixel_count = 640 * 360;
  source->AddOrUpdateSink(&sink, wants);
  // With a 4:3 request the crop is 720 * 4 / 3 = 960 wide at full height, centred at x = (1280 -
  // 960) / 2 = 160.
  source->video_adapter()->OnOutputFormatRequest(std::make_pair(4, 3), absl::nullopt,
                                                 absl::nullopt);
  const Adapted a = Adapt(*source, 1280, 720, 0);
  ASSERT_TRUE(a.kept);
  EXPECT_EQ(960, a.cw);
  EXPECT_EQ(720, a.ch);
  EXPECT_EQ(160, a.cx);
  EXPECT_EQ(0, a.cy);
  EXPECT_LE(a.w * a.h, 640 * 360);
  source->RemoveSink(&sink);
  // With the only sink gone, frame_wanted is false and AdaptFrame returns before reaching the
  // adapter.
  EXPECT_FALSE(Adapt(*source, 1280, 720, 33000).kept);
}

TEST(AdaptedVideoTrackSourceTest, DroppedFrameIsReportedToSinks) {
  auto source = rtc::make_ref_counted<TestSource>();
  CountingSink sink;
  VideoSinkWants wants;
  // A zero pixel budget makes the adapter reject every frame.
  wants.max_pixel_count = 0;
  source->AddOrUpdateSink(&sink, wants);
  EXPECT_FALSE(Adapt(*source, 1280, 720, 0).kept);
  // The broadcaster forwards the drop to the sink's OnDiscardedFrame.
  EXPECT_EQ(1, sink.discarded);
}

TEST(AdaptedVideoTrackSourceTest, RotatesI420FramesForSinksThatWantItUpright) {
  auto source = rtc::make_ref_counted<TestSource>();
  CountingSink sink;
  VideoSinkWants wants;
  wants.rotation_applied = true;
  source->AddOrUpdateSink(&sink, wants);
  // A 64x32 I420 frame rotated 90 degrees should reach the sink as 32x64 with rotation 0.
  source->OnFrame(vrtc::VideoFrame::Builder()
                      .set_video_frame_buffer(vrtc::I420Buffer::Create(64, 32))
                      .set_rotation(vrtc::kVideoRotation_90)
                      .Build());
  ASSERT_EQ(1u, sink.sizes.size());
  EXPECT_EQ(32, sink.sizes[0].first);
  EXPECT_EQ(64, sink.sizes[0].second);
  EXPECT_EQ(vrtc::kVideoRotation_0, sink.rotations[0]);
  EXPECT_EQ(0, sink.discarded);
}

}  // namespace
}  // namespace rtc
