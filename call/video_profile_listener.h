// The listener of a video send stream's layout: the streams of every encoder
// reconfiguration, which the media server learns through reliable RTCP.
//
//   class Core : public vrtc::VideoProfileListener { ... };
//   encoder->SetVideoProfileListener(&core);
#ifndef CALL_VIDEO_PROFILE_LISTENER_H_
#define CALL_VIDEO_PROFILE_LISTENER_H_

#include <vector>

#include "api/video_codecs/video_encoder_config.h"

namespace vrtc {

// The source of the video stream layout the media server learns through
// reliable RTCP.
class VideoProfileListener {
 public:
  virtual ~VideoProfileListener() = default;
  virtual void OnVideoStreamLayout(const std::vector<VideoStream>& layout) = 0;
};

}  // namespace vrtc

#endif  // CALL_VIDEO_PROFILE_LISTENER_H_
