/*
 * Drives VideoBroadcaster with RecordingSink, which keeps every frame's update rectangle and
 * counts discards, and with Frame, a 16x8 picture whose update covers only 4x4 at (2,2). A
 * recorded width of 16 shows the broadcaster widened the update; a width of 4 shows it passed it
 * on. The tests cover new sinks, black-frame sinks, rotation discards and the folding of wants.
 */
#include "media/base/video_broadcaster.h"

#include <limits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"

namespace rtc {
namespace {

using ::testing::ElementsAre;

class RecordingSink : public VideoSinkInterface<vrtc::VideoFrame> {
 public:
  void OnFrame(const vrtc::VideoFrame& frame) override { rects.push_back(frame.update_rect()); }
  void OnDiscardedFrame() override { ++discarded; }
  std::vector<vrtc::VideoFrame::UpdateRect> rects;
  int discarded = 0;
};

// The rotation parameter lets a test send a turned frame to sinks that want rotation applied.
vrtc::VideoFrame Frame(vrtc::VideoRotation rotation = vrtc::kVideoRotation_0) {
  vrtc::VideoFrame::UpdateRect partial;
  partial.offset_x = 2;
  partial.offset_y = 2;
  partial.width = 4;
  partial.height = 4;
  return vrtc::VideoFrame::Builder()
      .set_video_frame_buffer(vrtc::I420Buffer::Create(16, 8))
      .set_rotation(rotation)
      .set_update_rect(partial)
      .Build();
}

TEST(VideoBroadcasterTest, NewSinkMakesTheNextFrameAWholeUpdateAndBlackSinksGetNothing) {
  VideoBroadcaster broadcaster;
  EXPECT_FALSE(broadcaster.frame_wanted());
  RecordingSink a, b, muted;
  broadcaster.AddOrUpdateSink(&a, VideoSinkWants());
  VideoSinkWants black;
  black.black_frames = true;
  broadcaster.AddOrUpdateSink(&muted, black);
  EXPECT_TRUE(broadcaster.frame_wanted());
  broadcaster.OnFrame(Frame());  // first frame after new sinks: whole picture
  broadcaster.OnFrame(Frame());  // then partial updates pass as they are
  // Adding b clears the flag again, so the third frame is whole for a as well as for b.
  broadcaster.AddOrUpdateSink(&b, VideoSinkWants());
  broadcaster.OnFrame(Frame());
  ASSERT_EQ(a.rects.size(), 3u);
  EXPECT_EQ(a.rects[0].width, 16);
  EXPECT_EQ(a.rects[0].height, 8);
  EXPECT_EQ(a.rects[1].width, 4);
  EXPECT_EQ(a.rects[2].width, 16);
  ASSERT_EQ(b.rects.size(), 1u);
  EXPECT_EQ(b.rects[0].offset_x, 0);
  // The muted sink never receives a frame, and its presence did not stop a's second frame from
  // being partial.
  EXPECT_TRUE(muted.rects.empty());
  broadcaster.RemoveSink(&a);
  broadcaster.RemoveSink(&b);
  broadcaster.RemoveSink(&muted);
  EXPECT_FALSE(broadcaster.frame_wanted());
}

TEST(VideoBroadcasterTest, TurnedFrameIsDiscardedForSinksWantingRotationApplied) {
  VideoBroadcaster broadcaster;
  RecordingSink upright, any;
  VideoSinkWants rotated;
  rotated.rotation_applied = true;
  broadcaster.AddOrUpdateSink(&upright, rotated);
  broadcaster.AddOrUpdateSink(&any, VideoSinkWants());
  // The 90-degree frame is discarded for upright and delivered to any. The discard clears the
  // flag, so the next frame is whole.
  broadcaster.OnFrame(Frame(vrtc::kVideoRotation_90));
  broadcaster.OnFrame(Frame(vrtc::kVideoRotation_0));
  EXPECT_EQ(upright.discarded, 1);
  EXPECT_EQ(upright.rects.size(), 1u);
  EXPECT_EQ(any.rects.size(), 2u);
  // The discard left someone behind: the next frame is whole for all.
  EXPECT_EQ(any.rects[1].width, 16);
  // A broadcast discard goes to every sink, so any's count goes from 0 to 1.
  broadcaster.OnDiscardedFrame();
  EXPECT_EQ(any.discarded, 1);
}

TEST(VideoBroadcasterTest, WantsAreFoldedAcrossSinks) {
  VideoBroadcaster broadcaster;
  RecordingSink a, b;
  VideoSinkWants wa;
  wa.max_pixel_count = 1280 * 720;
  wa.target_pixel_count = 640 * 360;
  wa.max_framerate_fps = 30;
  wa.requested_resolution = VideoSinkWants::FrameSize{640, 480};
  VideoSinkWants wb;
  wb.max_pixel_count = 320 * 240;
  wb.rotation_applied = true;
  wb.is_active = true;
  wb.requested_resolution = VideoSinkWants::FrameSize{800, 200};
  broadcaster.AddOrUpdateSink(&a, wa);
  broadcaster.AddOrUpdateSink(&b, wb);
  VideoSinkWants all = broadcaster.wants();
  // The smallest maximum wins: 76800 from b.
  EXPECT_EQ(all.max_pixel_count, 320 * 240);
  EXPECT_EQ(all.target_pixel_count, 320 * 240);  // lowered to the maximum
  EXPECT_EQ(all.max_framerate_fps, 30);
  EXPECT_TRUE(all.rotation_applied);
  EXPECT_TRUE(all.is_active);
  ASSERT_TRUE(all.requested_resolution);
  // The width of 800 comes from b and the height of 480 from a, each the larger of the two.
  EXPECT_EQ(all.requested_resolution->width, 800);
  EXPECT_EQ(all.requested_resolution->height, 480);

  broadcaster.RemoveSink(&b);
  all = broadcaster.wants();
  // Once b leaves, the aggregate is recomputed from a alone.
  EXPECT_EQ(all.max_pixel_count, 1280 * 720);
  EXPECT_EQ(all.target_pixel_count, 640 * 360);
  EXPECT_FALSE(all.rotation_applied);
  broadcaster.RemoveSink(&a);
  // With no sinks left, the aggregate falls back to the defaults.
  EXPECT_EQ(broadcaster.wants().max_pixel_count, std::numeric_limits<int>::max());
  EXPECT_FALSE(broadcaster.wants().target_pixel_count);
}

}  // namespace
}  // namespace rtc
