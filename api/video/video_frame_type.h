// Kinds of encoded frames, with the values the RTP layer and the codecs use.
//
//   if (image._frameType == vrtc::VideoFrameType::kVideoFrameKey) RequestNoMore();
#ifndef API_VIDEO_VIDEO_FRAME_TYPE_H_
#define API_VIDEO_VIDEO_FRAME_TYPE_H_

#include <stdint.h>

namespace vrtc {

enum class VideoFrameType : int32_t {
  kEmptyFrame = 0,
  kVideoFrameKey = 3,
  kVideoFrameDelta = 4,
};

// Camera video or screen content, as the video-content-type extension sends
// it (one byte).
enum class VideoContentType : uint8_t {
  UNSPECIFIED = 0,
  SCREENSHARE = 1,
};

}  // namespace vrtc

#endif  // API_VIDEO_VIDEO_FRAME_TYPE_H_
