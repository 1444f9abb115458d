// vrtc::RecordableEncodedFrame: one encoded frame as a receive stream hands it
// to an encoded-frame recorder (the track source's encoded sinks), before it
// is decoded. The buffer is shared: a recorder keeps it without copying.
//
//   void OnEncodedFrame(const vrtc::RecordableEncodedFrame& frame) {
//     rtc::scoped_refptr<const vrtc::EncodedImageBufferInterface> data = frame.encoded_buffer();
//     writer.Write(data->data(), data->size(), frame.is_key_frame(),
//                  frame.render_time().us());
//   }
#ifndef API_VIDEO_RECORDABLE_ENCODED_FRAME_H_
#define API_VIDEO_RECORDABLE_ENCODED_FRAME_H_

#include "absl/types/optional.h"
#include "api/scoped_refptr.h"
#include "api/units/timestamp.h"
#include "api/video/color_space.h"
#include "api/video/encoded_image.h"
#include "api/video/resolution.h"
#include "api/video/video_codec_type.h"

namespace vrtc {

class RecordableEncodedFrame {
 public:
  virtual ~RecordableEncodedFrame() = default;

  // The frame's bytes, shared with the receive stream's frame.
  virtual rtc::scoped_refptr<const EncodedImageBufferInterface> encoded_buffer() const = 0;
  virtual absl::optional<ColorSpace> color_space() const = 0;
  virtual VideoCodecType codec() const = 0;
  virtual bool is_key_frame() const = 0;
  // The encoded width and height.
  virtual Resolution resolution() const = 0;
  // When the frame is due on screen.
  virtual Timestamp render_time() const = 0;
};

}  // namespace vrtc

#endif  // API_VIDEO_RECORDABLE_ENCODED_FRAME_H_
