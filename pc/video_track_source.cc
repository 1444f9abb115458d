/*
 * Keeps a video source's state and remote flag, and hands every sink call to the broadcaster the
 * subclass returns from GetBroadcaster().
 */
#include "pc/video_track_source.h"

namespace vrtc {

VideoTrackSource::VideoTrackSource(bool remote) : remote_(remote) {}

VideoTrackSource::~VideoTrackSource() = default;

void VideoTrackSource::ChangeState(SourceState new_state) {
  if (state_ == new_state) return;
  state_ = new_state;
  FireOnChanged();
}

void VideoTrackSource::AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>* sink,
                                       const rtc::VideoSinkWants& wants) {
  GetBroadcaster()->AddOrUpdateSink(sink, wants);
}

void VideoTrackSource::RemoveSink(rtc::VideoSinkInterface<VideoFrame>* sink) {
  GetBroadcaster()->RemoveSink(sink);
}

}  // namespace vrtc
