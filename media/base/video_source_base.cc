/*
 * Keeps a source's sinks as sink-and-wants pairs in a vector, searched linearly by pointer. Adding
 * a known sink only replaces its wants, so order stays that of first addition; removal erases
 * every matching pair. FindSinkPair returns a pointer into the vector, which a later add or remove
 * may invalidate.
 */
#include "media/base/video_source_base.h"

#include <algorithm>

namespace rtc {

VideoSourceBase::VideoSourceBase() = default;
VideoSourceBase::~VideoSourceBase() = default;

void VideoSourceBase::AddOrUpdateSink(VideoSinkInterface<vrtc::VideoFrame>* sink,
                                      const VideoSinkWants& wants) {
  SinkPair* pair = FindSinkPair(sink);
  if (pair == nullptr) {
    sinks_.emplace_back(sink, wants);
  } else {
    pair->wants = wants;
  }
}

void VideoSourceBase::RemoveSink(VideoSinkInterface<vrtc::VideoFrame>* sink) {
  sinks_.erase(std::remove_if(sinks_.begin(), sinks_.end(),
                              [sink](const SinkPair& pair) { return pair.sink == sink; }),
               sinks_.end());
}

VideoSourceBase::SinkPair* VideoSourceBase::FindSinkPair(
    const VideoSinkInterface<vrtc::VideoFrame>* sink) {
  auto it = std::find_if(sinks_.begin(), sinks_.end(),
                         [sink](const SinkPair& pair) { return pair.sink == sink; });
  return it == sinks_.end() ? nullptr : &*it;
}

}  // namespace rtc
