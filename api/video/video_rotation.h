// Clockwise rotation of a picture in degrees, as frames and encoded images
// carry it and the video-orientation header extension sends it.
//
//   if (frame.rotation() != vrtc::kVideoRotation_0)
//     frame.set_video_frame_buffer(vrtc::I420Buffer::Rotate(*planes, frame.rotation()));
#ifndef API_VIDEO_VIDEO_ROTATION_H_
#define API_VIDEO_VIDEO_ROTATION_H_

#include <stdint.h>

namespace vrtc {

enum VideoRotation : int32_t {
  kVideoRotation_0 = 0,
  kVideoRotation_90 = 90,
  kVideoRotation_180 = 180,
  kVideoRotation_270 = 270,
};

}  // namespace vrtc

#endif  // API_VIDEO_VIDEO_ROTATION_H_
