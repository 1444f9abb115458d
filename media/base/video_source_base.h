// rtc::VideoSourceBase: the bookkeeping of a video source's sinks, the pairs
// of sink and the wants it stated, in order of first addition. Sources that
// fan frames out (the broadcaster) or forward sinks elsewhere (video tracks)
// build on it.
//
//   class MySource : public rtc::VideoSourceBase {
//     void Deliver(const vrtc::VideoFrame& frame) {
//       for (const SinkPair& pair : sink_pairs()) pair.sink->OnFrame(frame);
//     }
//   };
//   source.AddOrUpdateSink(&renderer, rtc::VideoSinkWants());
//
// Not thread safe: whoever derives from it serialises the calls.
#ifndef MEDIA_BASE_VIDEO_SOURCE_BASE_H_
#define MEDIA_BASE_VIDEO_SOURCE_BASE_H_

#include <vector>

#include "api/video/video_source_interface.h"

namespace vrtc {
class VideoFrame;
}  // namespace vrtc

namespace rtc {

class VideoSourceBase : public VideoSourceInterface<vrtc::VideoFrame> {
 public:
  struct SinkPair {
    SinkPair(VideoSinkInterface<vrtc::VideoFrame>* sink, VideoSinkWants wants)
        : sink(sink), wants(wants) {}
    VideoSinkInterface<vrtc::VideoFrame>* sink;
    VideoSinkWants wants;
  };

  VideoSourceBase();
  ~VideoSourceBase() override;

  // A known sink keeps its place and gets the new wants.
  void AddOrUpdateSink(VideoSinkInterface<vrtc::VideoFrame>* sink,
                       const VideoSinkWants& wants) override;
  // Removes every pair of `sink`; an unknown sink changes nothing.
  void RemoveSink(VideoSinkInterface<vrtc::VideoFrame>* sink) override;

 protected:
  // Null when `sink` is not recorded.
  SinkPair* FindSinkPair(const VideoSinkInterface<vrtc::VideoFrame>* sink);
  const std::vector<SinkPair>& sink_pairs() const { return sinks_; }

 private:
  std::vector<SinkPair> sinks_;
};

}  // namespace rtc

#endif  // MEDIA_BASE_VIDEO_SOURCE_BASE_H_
