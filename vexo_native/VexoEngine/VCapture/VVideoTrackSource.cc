/*
 * Implements the source: instances come only through a ref-counted wrapper, each incoming frame is
 * rebuilt before it is handed to AdaptedVideoTrackSource, and state is read under a lock.
 */
#include "vexo_native/VexoEngine/VCapture/VVideoTrackSource.h"

#include "rtc_base/ref_counted_object.h"

namespace VexoEngine {

rtc::scoped_refptr<VVideoTrackSource> VVideoTrackSource::Create(bool is_screencast) {
  return rtc::scoped_refptr<VVideoTrackSource>(
      new rtc::RefCountedObject<VVideoTrackSource>(is_screencast));
}

VVideoTrackSource::VVideoTrackSource(bool is_screencast) : is_screencast_(is_screencast) {}

VVideoTrackSource::~VVideoTrackSource() = default;

void VVideoTrackSource::OnFrame(const vrtc::VideoFrame& frame) {
  // Only the buffer, rotation and capture time are carried over, and the RTP timestamp is forced
  // to 0. Any other fields of the incoming frame are not passed on.
  vrtc::VideoFrame delivered = vrtc::VideoFrame::Builder()
                                   .set_video_frame_buffer(frame.video_frame_buffer())
                                   .set_rotation(frame.rotation())
                                   .set_timestamp_us(frame.timestamp_us())
                                   .set_timestamp_rtp(0)
                                   .Build();
  rtc::AdaptedVideoTrackSource::OnFrame(delivered);
}

vrtc::MediaSourceInterface::SourceState VVideoTrackSource::state() const {
  // The lock pairs state_ reads with the mutable state_mutex_, so the const accessor can lock it.
  std::lock_guard<std::mutex> lock(state_mutex_);
  return state_;
}

}  // namespace VexoEngine
