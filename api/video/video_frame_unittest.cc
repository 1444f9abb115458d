/*
 * Checks builder defaults and setters, how copies share and moves take the buffer, packet list and
 * SEI text, the fatal checks for a missing buffer, and table-driven cases for UpdateRect union and
 * intersection.
 */
#include "api/video/video_frame.h"

#include <utility>

#include "api/video/i420_buffer.h"
#include "gtest/gtest.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace {

using UpdateRect = VideoFrame::UpdateRect;

// A one-entry packet list tagged with the given ssrc, so a test can tell which list a frame holds.
RtpPacketInfos OnePacket(uint32_t ssrc) {
  RtpPacketInfo info;
  info.set_ssrc(ssrc);
  return RtpPacketInfos({info});
}

TEST(VideoFrameTest, BuilderDefaultsAndSetters) {
  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(320, 240);
  // Only the buffer is set here, so every other field shows its default.
  VideoFrame plain = VideoFrame::Builder().set_video_frame_buffer(buffer).Build();
  EXPECT_EQ(plain.id(), 0);
  EXPECT_EQ(plain.timestamp(), 0u);
  EXPECT_EQ(plain.timestamp_us(), 0);
  EXPECT_EQ(plain.rotation(), kVideoRotation_0);
  EXPECT_FALSE(plain.color_space());
  EXPECT_FALSE(plain.sei_message());
  EXPECT_EQ(plain.render_queue_time_ms(), 0);
  EXPECT_FALSE(plain.render_queue_timed());
  // Without an update rectangle the whole picture changed.
  EXPECT_EQ(plain.update_rect(), (UpdateRect{0, 0, 320, 240}));
  EXPECT_EQ(plain.width(), 320);
  EXPECT_EQ(plain.height(), 240);
  EXPECT_EQ(plain.size(), 320u * 240u);

  ColorSpace color;
  color.range = ColorSpace::RangeID::kFull;
  VideoFrame full = VideoFrame::Builder()
                        .set_video_frame_buffer(buffer)
                        .set_id(7)
                        .set_timestamp_ms(1234)
                        .set_timestamp_rtp(90000)
                        .set_ntp_time_ms(55)
                        .set_rotation(kVideoRotation_270)
                        .set_color_space(&color)
                        .set_update_rect(UpdateRect{2, 4, 6, 8})
                        .set_packet_infos(OnePacket(42))
                        .Build();
  EXPECT_EQ(full.id(), 7);
  // 1234 ms is stored as 1234000 us, and render_time_ms divides it back to 1234.
  EXPECT_EQ(full.timestamp_us(), 1234000);
  EXPECT_EQ(full.render_time_ms(), 1234);
  EXPECT_EQ(full.timestamp(), 90000u);
  EXPECT_EQ(full.ntp_time_ms(), 55);
  EXPECT_EQ(full.rotation(), kVideoRotation_270);
  // The builder copied the pointed-to color space, so its value compares equal to the local one.
  EXPECT_EQ(full.color_space(), color);
  EXPECT_EQ(full.update_rect(), (UpdateRect{2, 4, 6, 8}));
  ASSERT_EQ(full.packet_infos().size(), 1u);
  EXPECT_EQ(full.packet_infos()[0].ssrc(), 42u);
}

TEST(VideoFrameTest, CopiesShareAndMovesTakeBufferPacketsAndSei) {
  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(16, 16);
  VideoFrame frame = VideoFrame::Builder()
                         .set_video_frame_buffer(buffer)
                         .set_packet_infos(OnePacket(1))
                         .Build();
  frame.set_sei_message(std::string("sei payload"));
  frame.set_render_queue_timed(true);

  // A copy points at the same buffer and packet list data, and gets its own copy of the SEI text
  // and the timed flag.
  VideoFrame copy = frame;
  EXPECT_EQ(copy.video_frame_buffer().get(), buffer.get());
  EXPECT_TRUE(copy.packet_infos().SharesDataWith(frame.packet_infos()));
  EXPECT_EQ(copy.sei_message(), std::string("sei payload"));
  EXPECT_TRUE(copy.render_queue_timed());

  VideoFrame moved = std::move(frame);
  EXPECT_EQ(moved.video_frame_buffer().get(), buffer.get());
  EXPECT_EQ(moved.sei_message(), std::string("sei payload"));
  // The moved-from frame lost its buffer, packets and SEI text, and its null buffer makes width
  // read 0.
  EXPECT_EQ(frame.video_frame_buffer(), nullptr);  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(frame.packet_infos().empty());
  EXPECT_FALSE(frame.sei_message());
  EXPECT_EQ(frame.width(), 0);

  VideoFrame assigned = copy;
  // This exercises move assignment rather than the move constructor, and it clears the source in
  // the same way.
  assigned = std::move(copy);
  EXPECT_EQ(assigned.video_frame_buffer().get(), buffer.get());
  EXPECT_EQ(copy.video_frame_buffer(), nullptr);  // NOLINT(bugprone-use-after-move)
}

TEST(VideoFrameTest, MissingBufferIsFatal) {
  rtc::check_internal::SetFatalPauseMsForTesting(0);
  // The expected texts are the expressions inside the RTC_CHECK calls in Build and
  // set_video_frame_buffer.
  EXPECT_DEATH(VideoFrame::Builder().set_timestamp_ms(1).Build(),
               "Check failed: video_frame_buffer_ != nullptr");
  VideoFrame frame = VideoFrame::Builder().set_video_frame_buffer(I420Buffer::Create(2, 2)).Build();
  EXPECT_DEATH(frame.set_video_frame_buffer(nullptr), "Check failed: buffer");
}

// The cases cover an empty left side, an empty right side, disjoint rectangles, offsets taken from
// different sides, and one rectangle containing the other.
TEST(VideoFrameUpdateRectTest, UnionIsTheBoundingBoxAndIgnoresEmptyRects) {
  struct Case {
    UpdateRect a, b, expected;
  } cases[] = {
      {{0, 0, 0, 0}, {10, 10, 5, 5}, {10, 10, 5, 5}},
      {{10, 10, 5, 5}, {0, 0, 0, 0}, {10, 10, 5, 5}},
      {{0, 0, 10, 10}, {20, 20, 5, 5}, {0, 0, 25, 25}},
      {{5, 0, 10, 2}, {0, 4, 3, 3}, {0, 0, 15, 7}},
      {{2, 2, 4, 4}, {3, 3, 1, 1}, {2, 2, 4, 4}},
  };
  for (const Case& c : cases) {
    UpdateRect r = c.a;
    r.Union(c.b);
    EXPECT_EQ(r, c.expected) << c.a.offset_x << "," << c.a.offset_y << " u " << c.b.offset_x;
  }
}

// The cases cover disjoint rectangles, partial overlap, edges that only touch and so give zero
// width, an empty input, and containment, which yields the inner rectangle.
TEST(VideoFrameUpdateRectTest, IntersectIsTheOverlapOrNothing) {
  struct Case {
    UpdateRect a, b, expected;
  } cases[] = {
      {{0, 0, 10, 10}, {20, 20, 5, 5}, {0, 0, 0, 0}},
      {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
      {{0, 0, 10, 10}, {10, 0, 5, 5}, {0, 0, 0, 0}},  // touching edges
      {{0, 0, 0, 0}, {0, 0, 5, 5}, {0, 0, 0, 0}},
      {{2, 2, 4, 4}, {3, 3, 1, 1}, {3, 3, 1, 1}},
  };
  for (const Case& c : cases) {
    UpdateRect r = c.a;
    r.Intersect(c.b);
    EXPECT_EQ(r, c.expected) << c.a.offset_x << "," << c.a.offset_y << " n " << c.b.offset_x;
  }
}

}  // namespace
}  // namespace vrtc
