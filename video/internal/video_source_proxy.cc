#include "video/internal/video_source_proxy.h"

#include <algorithm>

#include "rtc_base/logging.h"

namespace vrtc {

void VideoSourceProxy::SetSource(rtc::VideoSourceInterface<VideoFrame>* source,
                                 DegradationPreference degradation_preference) {
  rtc::VideoSourceInterface<VideoFrame>* old_source = nullptr;
  rtc::VideoSinkWants wants;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    degradation_preference_ = degradation_preference;
    old_source = source_;
    source_ = source;
    wants = GetActiveSinkWantsLocked();
  }
  if (old_source != source && old_source != nullptr) old_source->RemoveSink(sink_);
  if (source != nullptr) source->AddOrUpdateSink(sink_, wants);
}

void VideoSourceProxy::SetWantsRotationApplied(bool rotation_applied) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_wants_.rotation_applied = rotation_applied;
  PushWantsLocked();
}

void VideoSourceProxy::SetMaxFramerate(int max_framerate) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (max_framerate == source_max_framerate_) return;
  RTC_LOG(LS_INFO) << "Set max framerate: " << max_framerate;
  source_max_framerate_ = max_framerate;
  PushWantsLocked();
}

void VideoSourceProxy::SetRequestedResolution(
    absl::optional<RequestedResolution> requested_resolution) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (requested_resolution == requested_resolution_) return;
  if (requested_resolution) {
    RTC_LOG(LS_INFO) << "SetRequestedResolution: " << requested_resolution->second << "x"
                     << requested_resolution->first;
  } else {
    RTC_LOG(LS_INFO) << "SetRequestedResolution: none";
  }
  requested_resolution_ = requested_resolution;
  PushWantsLocked();
}

rtc::VideoSinkWants VideoSourceProxy::GetActiveSinkWants() {
  std::lock_guard<std::mutex> lock(mutex_);
  return GetActiveSinkWantsLocked();
}

rtc::VideoSinkWants VideoSourceProxy::GetActiveSinkWantsLocked() {
  rtc::VideoSinkWants wants = sink_wants_;
  // Drop the limits the preference does not use.
  switch (degradation_preference_) {
    case DegradationPreference::BALANCED:
    case DegradationPreference::ADAPT_LAYERS:
      break;
    case DegradationPreference::MAINTAIN_FRAMERATE:
      wants.max_framerate_fps = std::numeric_limits<int>::max();
      break;
    case DegradationPreference::MAINTAIN_RESOLUTION:
      wants.max_pixel_count = std::numeric_limits<int>::max();
      wants.target_pixel_count.reset();
      break;
    case DegradationPreference::DISABLED:
      wants.max_pixel_count = std::numeric_limits<int>::max();
      wants.target_pixel_count.reset();
      wants.max_framerate_fps = std::numeric_limits<int>::max();
      break;
  }
  wants.max_framerate_fps = std::min(wants.max_framerate_fps, source_max_framerate_);
  if (requested_resolution_) {
    wants.requested_resolution =
        rtc::VideoSinkWants::FrameSize{requested_resolution_->first, requested_resolution_->second};
  } else {
    wants.requested_resolution.reset();
  }
  return wants;
}

void VideoSourceProxy::PushWantsLocked() {
  if (source_ != nullptr) source_->AddOrUpdateSink(sink_, GetActiveSinkWantsLocked());
}

}  // namespace vrtc
