// vrtc::VideoFrame: one raw picture on its way from capture to encoder or
// from decoder to renderer, with its timing, rotation and side records.
//
// A frame is a value: copying it shares the picture buffer and the packet
// list, never the pixels. Frames are made with the builder, which requires a
// buffer.
//
//   vrtc::VideoFrame frame = vrtc::VideoFrame::Builder()
//                                .set_video_frame_buffer(vrtc::I420Buffer::Create(640, 480))
//                                .set_timestamp_ms(capture_ms)
//                                .set_rotation(vrtc::kVideoRotation_90)
//                                .Build();
//   // update_rect() is the whole picture unless the builder was given one.
#ifndef API_VIDEO_VIDEO_FRAME_H_
#define API_VIDEO_VIDEO_FRAME_H_

#include <stdint.h>

#include <string>

#include "absl/types/optional.h"
#include "api/rtp_packet_infos.h"
#include "api/scoped_refptr.h"
#include "api/video/color_space.h"
#include "api/video/video_frame_buffer.h"
#include "api/video/video_rotation.h"

namespace vrtc {

class VideoFrame {
 public:
  // The part of the picture that changed since the previous frame.
  struct UpdateRect {
    int offset_x = 0;
    int offset_y = 0;
    int width = 0;
    int height = 0;

    // Empty when width and height are both 0.
    bool IsEmpty() const { return width == 0 && height == 0; }
    // Grows to the bounding box of both; an empty side leaves the other.
    void Union(const UpdateRect& other);
    // Shrinks to the overlap; all zeros when either is empty or they do not
    // overlap.
    void Intersect(const UpdateRect& other);

    bool operator==(const UpdateRect& o) const {
      return offset_x == o.offset_x && offset_y == o.offset_y && width == o.width &&
             height == o.height;
    }
    bool operator!=(const UpdateRect& o) const { return !(*this == o); }
  };

  class Builder {
   public:
    Builder();
    ~Builder();

    // Stops the program with "video_frame_buffer_ != nullptr" when no buffer
    // was set.
    VideoFrame Build();

    Builder& set_video_frame_buffer(const rtc::scoped_refptr<VideoFrameBuffer>& buffer);
    Builder& set_timestamp_ms(int64_t timestamp_ms);  // stored as ms x 1000 us
    Builder& set_timestamp_us(int64_t timestamp_us);
    Builder& set_timestamp_rtp(uint32_t timestamp_rtp);
    Builder& set_ntp_time_ms(int64_t ntp_time_ms);
    Builder& set_rotation(VideoRotation rotation);
    Builder& set_color_space(const absl::optional<ColorSpace>& color_space);
    Builder& set_color_space(const ColorSpace* color_space);
    Builder& set_id(uint16_t id);
    Builder& set_update_rect(const absl::optional<UpdateRect>& update_rect);
    Builder& set_packet_infos(RtpPacketInfos packet_infos);

   private:
    uint16_t id_ = 0;
    rtc::scoped_refptr<VideoFrameBuffer> video_frame_buffer_;
    int64_t timestamp_us_ = 0;
    uint32_t timestamp_rtp_ = 0;
    int64_t ntp_time_ms_ = 0;
    VideoRotation rotation_ = kVideoRotation_0;
    absl::optional<ColorSpace> color_space_;
    absl::optional<UpdateRect> update_rect_;
    RtpPacketInfos packet_infos_;
  };

  VideoFrame(const VideoFrame&);
  VideoFrame(VideoFrame&&);
  VideoFrame& operator=(const VideoFrame&);
  VideoFrame& operator=(VideoFrame&&);
  ~VideoFrame();

  // The buffer's size; 0 without a buffer (a moved-from frame).
  int width() const;
  int height() const;
  uint32_t size() const;

  uint16_t id() const { return id_; }
  void set_id(uint16_t id) { id_ = id; }

  int64_t timestamp_us() const { return timestamp_us_; }
  void set_timestamp_us(int64_t timestamp_us) { timestamp_us_ = timestamp_us; }
  int64_t render_time_ms() const { return timestamp_us_ / 1000; }

  uint32_t timestamp() const { return timestamp_rtp_; }
  void set_timestamp(uint32_t timestamp) { timestamp_rtp_ = timestamp; }

  int64_t ntp_time_ms() const { return ntp_time_ms_; }
  void set_ntp_time_ms(int64_t ntp_time_ms) { ntp_time_ms_ = ntp_time_ms; }

  VideoRotation rotation() const { return rotation_; }
  void set_rotation(VideoRotation rotation) { rotation_ = rotation; }

  const absl::optional<ColorSpace>& color_space() const { return color_space_; }
  void set_color_space(const absl::optional<ColorSpace>& color_space) {
    color_space_ = color_space;
  }

  const UpdateRect& update_rect() const { return update_rect_; }
  void set_update_rect(const UpdateRect& update_rect) { update_rect_ = update_rect; }

  const RtpPacketInfos& packet_infos() const { return packet_infos_; }
  void set_packet_infos(RtpPacketInfos value) { packet_infos_ = std::move(value); }

  // The SEI payload the H.264 decoder wrapper parsed from this frame.
  const absl::optional<std::string>& sei_message() const { return sei_message_; }
  void set_sei_message(absl::optional<std::string> message) { sei_message_ = std::move(message); }

  // When the render queue accepted the frame (monotonic ms) and whether it is
  // being timed there.
  int64_t render_queue_time_ms() const { return render_queue_time_ms_; }
  void set_render_queue_time_ms(int64_t ms) { render_queue_time_ms_ = ms; }
  bool render_queue_timed() const { return render_queue_timed_; }
  void set_render_queue_timed(bool timed) { render_queue_timed_ = timed; }

  // A new reference to the buffer.
  rtc::scoped_refptr<VideoFrameBuffer> video_frame_buffer() const;
  // Replaces the buffer; null stops the program with "buffer".
  void set_video_frame_buffer(const rtc::scoped_refptr<VideoFrameBuffer>& buffer);

 private:
  VideoFrame(uint16_t id, const rtc::scoped_refptr<VideoFrameBuffer>& buffer,
             int64_t timestamp_us, uint32_t timestamp_rtp, int64_t ntp_time_ms,
             VideoRotation rotation, const absl::optional<ColorSpace>& color_space,
             const UpdateRect& update_rect, RtpPacketInfos packet_infos);

  uint16_t id_ = 0;
  rtc::scoped_refptr<VideoFrameBuffer> video_frame_buffer_;
  uint32_t timestamp_rtp_ = 0;
  int64_t ntp_time_ms_ = 0;
  int64_t timestamp_us_ = 0;
  VideoRotation rotation_ = kVideoRotation_0;
  absl::optional<ColorSpace> color_space_;
  UpdateRect update_rect_;
  RtpPacketInfos packet_infos_;
  absl::optional<std::string> sei_message_;
  int64_t render_queue_time_ms_ = 0;
  bool render_queue_timed_ = false;
};

}  // namespace vrtc

#endif  // API_VIDEO_VIDEO_FRAME_H_
