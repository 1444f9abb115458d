/*
 * Implements the update-rectangle arithmetic, the builder that assembles a frame, and how frames
 * copy and move. The builder only collects values through chained setters; Build checks that a
 * buffer was given and hands every field to the private constructor, filling in the whole picture
 * as the update rectangle when none was set. Copies share the reference-counted buffer and packet
 * list, while moves hand over the buffer, packet list and SEI text and clear them in the source,
 * so a moved-from frame reports width and height 0.
 */
#include "api/video/video_frame.h"

#include <algorithm>
#include <utility>

#include "rtc_base/checks.h"

namespace vrtc {

// Worked example: {5,0,10,2} with {0,4,3,3} gives right = max(15,3) = 15 and bottom = max(2,7) =
// 7, then offsets (0,0), so the result is {0,0,15,7}.
void VideoFrame::UpdateRect::Union(const UpdateRect& other) {
  if (other.IsEmpty()) return;
  if (IsEmpty()) {
    *this = other;
    return;
  }
  // Right and bottom edges must be taken before the offsets below are overwritten, since they use
  // the old offset_x and offset_y.
  const int right = std::max(offset_x + width, other.offset_x + other.width);
  const int bottom = std::max(offset_y + height, other.offset_y + other.height);
  offset_x = std::min(offset_x, other.offset_x);
  offset_y = std::min(offset_y, other.offset_y);
  width = right - offset_x;
  height = bottom - offset_y;
}

// Worked example: {0,0,10,10} with {5,5,10,10} gives right = min(10,15) = 10, bottom = 10, offsets
// (5,5), so the overlap is {5,5,5,5}.
void VideoFrame::UpdateRect::Intersect(const UpdateRect& other) {
  if (IsEmpty() || other.IsEmpty()) {
    *this = UpdateRect();
    return;
  }
  const int right = std::min(offset_x + width, other.offset_x + other.width);
  const int bottom = std::min(offset_y + height, other.offset_y + other.height);
  offset_x = std::max(offset_x, other.offset_x);
  offset_y = std::max(offset_y, other.offset_y);
  width = right - offset_x;
  height = bottom - offset_y;
  // Disjoint or merely touching rectangles leave a width or height of 0 or less. For example,
  // {0,0,10,10} with {10,0,5,5} gives right 10 and offset_x 10, so width is 0 and the result
  // resets to all zeros.
  if (width <= 0 || height <= 0) *this = UpdateRect();
}

VideoFrame::Builder::Builder() = default;
VideoFrame::Builder::~Builder() = default;

// The check runs before the buffer's width and height are read for the default update rectangle.
VideoFrame VideoFrame::Builder::Build() {
  RTC_CHECK(video_frame_buffer_ != nullptr);
  const UpdateRect whole{0, 0, video_frame_buffer_->width(), video_frame_buffer_->height()};
  return VideoFrame(id_, video_frame_buffer_, timestamp_us_, timestamp_rtp_, ntp_time_ms_,
                    rotation_, color_space_, update_rect_.value_or(whole), packet_infos_);
}

VideoFrame::Builder& VideoFrame::Builder::set_video_frame_buffer(
    const rtc::scoped_refptr<VideoFrameBuffer>& buffer) {
  video_frame_buffer_ = buffer;
  return *this;
}
VideoFrame::Builder& VideoFrame::Builder::set_timestamp_ms(int64_t timestamp_ms) {
  // Both timestamp setters write the same field, so whichever is called last wins.
  timestamp_us_ = timestamp_ms * 1000;
  return *this;
}
VideoFrame::Builder& VideoFrame::Builder::set_timestamp_us(int64_t timestamp_us) {
  timestamp_us_ = timestamp_us;
  return *this;
}
VideoFrame::Builder& VideoFrame::Builder::set_timestamp_rtp(uint32_t timestamp_rtp) {
  timestamp_rtp_ = timestamp_rtp;
  return *this;
}
VideoFrame::Builder& VideoFrame::Builder::set_ntp_time_ms(int64_t ntp_time_ms) {
  ntp_time_ms_ = ntp_time_ms;
  return *this;
}
VideoFrame::Builder& VideoFrame::Builder::set_rotation(VideoRotation rotation) {
  rotation_ = rotation;
  return *this;
}
VideoFrame::Builder& VideoFrame::Builder::set_color_space(
    const absl::optional<ColorSpace>& color_space) {
  color_space_ = color_space;
  return *this;
}
// Null clears the color space; otherwise the pointed-to value is copied, so the caller's object
// need not outlive the builder.
VideoFrame::Builder& VideoFrame::Builder::set_color_space(const ColorSpace* color_space) {
  color_space_ = color_space ? absl::make_optional(*color_space) : absl::nullopt;
  return *this;
}
VideoFrame::Builder& VideoFrame::Builder::set_id(uint16_t id) {
  id_ = id;
  return *this;
}
VideoFrame::Builder& VideoFrame::Builder::set_update_rect(
    const absl::optional<UpdateRect>& update_rect) {
  update_rect_ = update_rect;
  return *this;
}
VideoFrame::Builder& VideoFrame::Builder::set_packet_infos(RtpPacketInfos packet_infos) {
  packet_infos_ = std::move(packet_infos);
  return *this;
}

// Reached through Builder::Build, which has already checked the buffer and settled the update
// rectangle.
VideoFrame::VideoFrame(uint16_t id, const rtc::scoped_refptr<VideoFrameBuffer>& buffer,
                       int64_t timestamp_us, uint32_t timestamp_rtp, int64_t ntp_time_ms,
                       VideoRotation rotation, const absl::optional<ColorSpace>& color_space,
                       const UpdateRect& update_rect, RtpPacketInfos packet_infos)
    : id_(id),
      video_frame_buffer_(buffer),
      timestamp_rtp_(timestamp_rtp),
      ntp_time_ms_(ntp_time_ms),
      timestamp_us_(timestamp_us),
      rotation_(rotation),
      color_space_(color_space),
      update_rect_(update_rect),
      packet_infos_(std::move(packet_infos)) {}

VideoFrame::VideoFrame(const VideoFrame&) = default;
VideoFrame& VideoFrame::operator=(const VideoFrame&) = default;
VideoFrame::~VideoFrame() = default;

// A move leaves the source without buffer, packet list and SEI text, so no
// two frames believe they own the same side data.
VideoFrame::VideoFrame(VideoFrame&& other)
    : id_(other.id_),
      video_frame_buffer_(std::move(other.video_frame_buffer_)),
      timestamp_rtp_(other.timestamp_rtp_),
      ntp_time_ms_(other.ntp_time_ms_),
      timestamp_us_(other.timestamp_us_),
      rotation_(other.rotation_),
      color_space_(other.color_space_),
      update_rect_(other.update_rect_),
      packet_infos_(std::move(other.packet_infos_)),
      sei_message_(std::move(other.sei_message_)),
      render_queue_time_ms_(other.render_queue_time_ms_),
      render_queue_timed_(other.render_queue_timed_) {
  // Resetting these explicitly fixes the moved-from state rather than leaving it to each member's
  // own move, and width() and height() then read 0.
  other.video_frame_buffer_ = nullptr;
  other.packet_infos_ = RtpPacketInfos();
  other.sei_message_.reset();
}

// Without this guard, the resets at the end would wipe this frame's own buffer, packet list and
// SEI text.
VideoFrame& VideoFrame::operator=(VideoFrame&& other) {
  if (this == &other) return *this;
  id_ = other.id_;
  video_frame_buffer_ = std::move(other.video_frame_buffer_);
  timestamp_rtp_ = other.timestamp_rtp_;
  ntp_time_ms_ = other.ntp_time_ms_;
  timestamp_us_ = other.timestamp_us_;
  rotation_ = other.rotation_;
  color_space_ = other.color_space_;
  update_rect_ = other.update_rect_;
  packet_infos_ = std::move(other.packet_infos_);
  sei_message_ = std::move(other.sei_message_);
  render_queue_time_ms_ = other.render_queue_time_ms_;
  render_queue_timed_ = other.render_queue_timed_;
  other.video_frame_buffer_ = nullptr;
  other.packet_infos_ = RtpPacketInfos();
  other.sei_message_.reset();
  return *this;
}

// A null buffer only arises in a moved-from frame, because Build and set_video_frame_buffer both
// reject null.
int VideoFrame::width() const { return video_frame_buffer_ ? video_frame_buffer_->width() : 0; }

int VideoFrame::height() const {
  return video_frame_buffer_ ? video_frame_buffer_->height() : 0;
}

// Computed in unsigned 32-bit, so 320 x 240 gives 76800.
uint32_t VideoFrame::size() const {
  return static_cast<uint32_t>(width()) * static_cast<uint32_t>(height());
}

rtc::scoped_refptr<VideoFrameBuffer> VideoFrame::video_frame_buffer() const {
  return video_frame_buffer_;
}

// Null aborts the program, so a frame keeps a buffer unless it is moved from.
void VideoFrame::set_video_frame_buffer(const rtc::scoped_refptr<VideoFrameBuffer>& buffer) {
  RTC_CHECK(buffer);
  video_frame_buffer_ = buffer;
}

}  // namespace vrtc
