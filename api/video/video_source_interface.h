// rtc::VideoSinkInterface and rtc::VideoSourceInterface: where video frames
// go and where they come from. A source delivers every frame to each sink it
// was given, shaped by the wants the sink stated.
//
//   class Renderer : public rtc::VideoSinkInterface<vrtc::VideoFrame> {
//     void OnFrame(const vrtc::VideoFrame& frame) override { Draw(frame); }
//   };
//   track->AddOrUpdateSink(&renderer, rtc::VideoSinkWants());
#ifndef API_VIDEO_VIDEO_SOURCE_INTERFACE_H_
#define API_VIDEO_VIDEO_SOURCE_INTERFACE_H_

#include "api/video/video_sink_wants.h"

namespace rtc {

template <typename VideoFrameT>
class VideoSinkInterface {
 public:
  virtual ~VideoSinkInterface() = default;
  virtual void OnFrame(const VideoFrameT& frame) = 0;
  // Called when the source dropped a frame it could not deliver.
  virtual void OnDiscardedFrame() {}
};

template <typename VideoFrameT>
class VideoSourceInterface {
 public:
  virtual ~VideoSourceInterface() = default;
  // Adds `sink`, or replaces the wants of a sink added before.
  virtual void AddOrUpdateSink(VideoSinkInterface<VideoFrameT>* sink, const VideoSinkWants& wants) = 0;
  virtual void RemoveSink(VideoSinkInterface<VideoFrameT>* sink) = 0;
};

}  // namespace rtc

#endif  // API_VIDEO_VIDEO_SOURCE_INTERFACE_H_
