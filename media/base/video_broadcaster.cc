/*
 * Hands each incoming frame to every registered sink and keeps one aggregate of the sinks' wants,
 * both guarded by one mutex over the sink list kept in VideoSourceBase. AddOrUpdateSink and
 * RemoveSink change the list and then recompute the aggregate, which wants() returns as a copy.
 * OnFrame also records whether the last frame reached every sink. If it did not, or a new sink has
 * joined, the next frame goes out with its update rectangle widened to the whole picture.
 */
#include "media/base/video_broadcaster.h"

#include <algorithm>
#include <vector>

#include "rtc_base/logging.h"

namespace rtc {

VideoBroadcaster::VideoBroadcaster() = default;
VideoBroadcaster::~VideoBroadcaster() = default;

void VideoBroadcaster::AddOrUpdateSink(VideoSinkInterface<vrtc::VideoFrame>* sink,
                                       const VideoSinkWants& wants) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked before the base call adds the sink, since afterwards it would always be found.
  // Clearing the flag makes the next frame a whole update for every sink.
  if (FindSinkPair(sink) == nullptr) previous_frame_sent_to_all_sinks_ = false;
  VideoSourceBase::AddOrUpdateSink(sink, wants);
  UpdateWantsLocked();
}

void VideoBroadcaster::RemoveSink(VideoSinkInterface<vrtc::VideoFrame>* sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  VideoSourceBase::RemoveSink(sink);
  UpdateWantsLocked();
}

// Sinks asking for black frames count too, even though OnFrame gives them nothing.
bool VideoBroadcaster::frame_wanted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !sink_pairs().empty();
}

VideoSinkWants VideoBroadcaster::wants() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_wants_;
}

void VideoBroadcaster::OnFrame(const vrtc::VideoFrame& frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool all_sinks_got_it = true;
  for (const SinkPair& pair : sink_pairs()) {
    if (pair.wants.rotation_applied && frame.rotation() != vrtc::kVideoRotation_0) {
      // The sink cannot turn the picture itself; a turned frame here means the
      // source ignored the aggregate.
      RTC_LOG(LS_VERBOSE) << "Discarding frame with unexpected rotation.";
      pair.sink->OnDiscardedFrame();
      all_sinks_got_it = false;
      continue;
    }
    // Black-frame sinks receive nothing here and leave all_sinks_got_it unchanged.
    if (pair.wants.black_frames) continue;
    if (previous_frame_sent_to_all_sinks_) {
      pair.sink->OnFrame(frame);
    } else {
      // Someone missed the previous frame: a partial update would leave that
      // sink with a stale picture outside the changed region.
      vrtc::VideoFrame copy = frame;
      // A 16x8 frame with a 4x4 update at (2,2) goes out as a 16x8 update at offset 0. Only the
      // copy is changed; the caller's frame keeps its partial rectangle.
      vrtc::VideoFrame::UpdateRect whole;
      whole.width = frame.width();
      whole.height = frame.height();
      copy.set_update_rect(whole);
      pair.sink->OnFrame(copy);
    }
  }
  // Only rotation discards clear the flag. The first frame after a clean one therefore passes its
  // partial update unchanged.
  previous_frame_sent_to_all_sinks_ = all_sinks_got_it;
}

void VideoBroadcaster::OnDiscardedFrame() {
  // Copied under the mutex: sinks may be removed on another thread meanwhile.
  std::vector<VideoSinkInterface<vrtc::VideoFrame>*> sinks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const SinkPair& pair : sink_pairs()) sinks.push_back(pair.sink);
  }
  // The sinks are called after the lock is released, so their OnDiscardedFrame does not run under
  // mutex_.
  for (VideoSinkInterface<vrtc::VideoFrame>* sink : sinks) sink->OnDiscardedFrame();
}

void VideoBroadcaster::UpdateWantsLocked() {
  // With no sinks the defaults stay in place: the tests see max_pixel_count at int max and no
  // target. aggregates is always present, which is what the adapter expects of broadcaster wants.
  VideoSinkWants wants;
  wants.rotation_applied = false;
  wants.resolution_alignment = 1;
  wants.aggregates.emplace();
  for (const SinkPair& pair : sink_pairs()) {
    const VideoSinkWants& sink_wants = pair.wants;
    if (sink_wants.rotation_applied) wants.rotation_applied = true;
    wants.max_pixel_count = std::min(wants.max_pixel_count, sink_wants.max_pixel_count);
    if (sink_wants.target_pixel_count &&
        (!wants.target_pixel_count || *sink_wants.target_pixel_count < *wants.target_pixel_count)) {
      wants.target_pixel_count = sink_wants.target_pixel_count;
    }
    wants.max_framerate_fps = std::min(wants.max_framerate_fps, sink_wants.max_framerate_fps);
    if (sink_wants.requested_resolution) {
      if (!wants.requested_resolution) {
        wants.requested_resolution = sink_wants.requested_resolution;
      } else {
        // Each dimension takes the larger request, so 640x480 and 800x200 fold to 800x480.
        wants.requested_resolution->width =
            std::max(wants.requested_resolution->width, sink_wants.requested_resolution->width);
        wants.requested_resolution->height =
            std::max(wants.requested_resolution->height, sink_wants.requested_resolution->height);
      }
    }
    if (sink_wants.is_active) wants.is_active = true;
    // Over all sinks: one active sink without a requested resolution is
    // enough to keep the application's output format in force.
    if (sink_wants.is_active && !sink_wants.requested_resolution) {
      wants.aggregates->any_active_without_requested_resolution = true;
    }
  }
  // A target at or above the folded maximum is lowered to it; for example, target 230400 with max
  // 76800 becomes 76800.
  if (wants.target_pixel_count && *wants.target_pixel_count >= wants.max_pixel_count) {
    wants.target_pixel_count = wants.max_pixel_count;
  }
  current_wants_ = wants;
}

}  // namespace rtc
