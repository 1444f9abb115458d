/*
 * Keeps the encoded-frame sinks of a remote video track's source and, through the receiver's
 * callback, reports when the first sink arrives, when none is left and when a key frame is wanted.
 * The sink list and the callback are its only state here; decoded frames travel through the
 * broadcaster instead.
 */
#include "pc/video_rtp_track_source.h"

#include <algorithm>

#include "rtc_base/ref_counted_object.h"

namespace vrtc {

rtc::scoped_refptr<VideoRtpTrackSource> VideoRtpTrackSource::Create(Callback* callback) {
  return new rtc::RefCountedObject<VideoRtpTrackSource>(callback);
}

VideoRtpTrackSource::VideoRtpTrackSource(Callback* callback)
    : VideoTrackSource(/*remote=*/true), callback_(callback) {}

VideoRtpTrackSource::~VideoRtpTrackSource() = default;

// The mutex is held while sinks run, so none can be removed mid-delivery; a sink whose OnFrame
// adds or removes an encoded sink on this source would block on the same mutex.
void VideoRtpTrackSource::DeliverEncodedFrame(const RecordableEncodedFrame& frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (rtc::VideoSinkInterface<RecordableEncodedFrame>* sink : encoded_sinks_) sink->OnFrame(frame);
}

void VideoRtpTrackSource::GenerateKeyFrame() {
  if (callback_ != nullptr) callback_->OnKeyFrameRequest();
}

void VideoRtpTrackSource::AddEncodedSink(rtc::VideoSinkInterface<RecordableEncodedFrame>* sink) {
  size_t count;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    encoded_sinks_.push_back(sink);
    count = encoded_sinks_.size();
  }
  // Only the step from none to one enables output. Adding the same sink twice stores it twice: the
  // count reaches 2 with no second call, and two removals are needed before disable is sent.
  if (count == 1 && callback_ != nullptr) callback_->OnEncodedSinkChange(true);
}

void VideoRtpTrackSource::RemoveEncodedSink(rtc::VideoSinkInterface<RecordableEncodedFrame>* sink) {
  bool empty;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(encoded_sinks_.begin(), encoded_sinks_.end(), sink);
    // Only the first copy of a duplicated sink is erased.
    if (it != encoded_sinks_.end()) encoded_sinks_.erase(it);
    empty = encoded_sinks_.empty();
  }
  // Also when nothing was removed: the receiver may turn the encoded output
  // off whenever no sink is left.
  if (empty && callback_ != nullptr) callback_->OnEncodedSinkChange(false);
}

}  // namespace vrtc
