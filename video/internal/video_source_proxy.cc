/*
 * Keeps the adaptation limits the encoder wants from its video source and forwards them to that
 * source as sink wants. Every change takes mutex_, updates sink_wants_ or a setting, and pushes
 * the full wants again with AddOrUpdateSink while still holding the lock; only SetSource calls the
 * sources after releasing it. sink_wants_ keeps the adapted limits under every preference, and the
 * preference is applied only when wants are built, so switching preference back brings earlier
 * limits back. The scaling methods return false and change nothing when no source is set or the
 * preference forbids that kind of scaling.
 */
#include "video/internal/video_source_proxy.h"

#include <stdint.h>

#include <algorithm>

#include "rtc_base/logging.h"

namespace vrtc {
namespace {
// Below this the picture stops looking like video.
constexpr int kMinFramerateFps = 2;
}  // namespace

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
  // The old source loses the sink only when it is replaced; passing the same source again just
  // updates its wants.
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
  // An unchanged limit neither logs nor pushes.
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
  // The source's own maximum frame rate limits every preference, DISABLED included.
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

bool IsResolutionScalingEnabled(DegradationPreference preference) {
  return preference == DegradationPreference::MAINTAIN_FRAMERATE ||
         preference == DegradationPreference::BALANCED;
}

// ADAPT_LAYERS is the one preference that allows frame-rate scaling but not resolution scaling;
// DISABLED allows neither.
bool IsFramerateScalingEnabled(DegradationPreference preference) {
  return preference == DegradationPreference::MAINTAIN_RESOLUTION ||
         preference == DegradationPreference::BALANCED ||
         preference == DegradationPreference::ADAPT_LAYERS;
}

bool VideoSourceProxy::IsResolutionScalingEnabledLocked() const {
  return IsResolutionScalingEnabled(degradation_preference_);
}

bool VideoSourceProxy::IsFramerateScalingEnabledLocked() const {
  return IsFramerateScalingEnabled(degradation_preference_);
}

bool VideoSourceProxy::RequestResolutionLowerThan(int pixel_count, int min_pixels_per_frame,
                                                  bool* min_pixels_reached) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (source_ == nullptr || !IsResolutionScalingEnabledLocked()) return false;
  // At least a 40 % cut, so one step is visible to the source's scaler.
  const int pixels_wanted = static_cast<int>(static_cast<int64_t>(pixel_count) * 3 / 5);
  // A step that would not go below the current limit is refused.
  if (pixels_wanted >= sink_wants_.max_pixel_count) return false;
  if (pixels_wanted < min_pixels_per_frame) {
    // Below the floor nothing changes; this sets the flag but never clears it.
    if (min_pixels_reached != nullptr) *min_pixels_reached = true;
    return false;
  }
  RTC_LOG(LS_INFO) << "Scaling down resolution, max pixels: " << pixels_wanted;
  sink_wants_.max_pixel_count = pixels_wanted;
  // Any target from an earlier step up is dropped.
  sink_wants_.target_pixel_count.reset();
  PushWantsLocked();
  return true;
}

bool VideoSourceProxy::RequestHigherResolutionThan(int pixel_count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (source_ == nullptr || !IsResolutionScalingEnabledLocked()) return false;
  constexpr int kIntMax = std::numeric_limits<int>::max();
  // Saturate: four times a large count does not fit an int.
  const int max_pixels_wanted =
      pixel_count == kIntMax
          ? kIntMax
          : static_cast<int>(std::min<int64_t>(static_cast<int64_t>(pixel_count) * 4, kIntMax));
  // Refused unless the new cap is above the current one. Example: 640 x 360 = 230400 pixels gives
  // a cap of 921600 and a target of 384000.
  if (max_pixels_wanted <= sink_wants_.max_pixel_count) return false;
  sink_wants_.max_pixel_count = max_pixels_wanted;
  // Passing INT_MAX lifts the pixel cap completely and leaves no target.
  if (pixel_count == kIntMax) {
    sink_wants_.target_pixel_count.reset();
  } else {
    sink_wants_.target_pixel_count =
        static_cast<int>(std::min<int64_t>(static_cast<int64_t>(pixel_count) * 5 / 3, kIntMax));
  }
  RTC_LOG(LS_INFO) << "Scaling up resolution, max pixels: " << max_pixels_wanted;
  PushWantsLocked();
  return true;
}

bool VideoSourceProxy::RestrictFramerate(int fps) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (source_ == nullptr || !IsFramerateScalingEnabledLocked()) return false;
  // Requests are raised to at least 2 fps: asking for 1 fps gives 2, and is refused once the cap
  // is already 2.
  const int fps_wanted = std::max(kMinFramerateFps, fps);
  if (fps_wanted >= sink_wants_.max_framerate_fps) return false;
  RTC_LOG(LS_INFO) << "Scaling down framerate: " << fps_wanted;
  sink_wants_.max_framerate_fps = fps_wanted;
  PushWantsLocked();
  return true;
}

bool VideoSourceProxy::IncreaseFramerate(int fps) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (source_ == nullptr || !IsFramerateScalingEnabledLocked()) return false;
  const int fps_wanted = std::max(kMinFramerateFps, fps);
  // Refused unless above the current cap: from 15 fps, 30 raises the cap and 10 is refused.
  if (fps_wanted <= sink_wants_.max_framerate_fps) return false;
  RTC_LOG(LS_INFO) << "Scaling up framerate: " << fps_wanted;
  sink_wants_.max_framerate_fps = fps_wanted;
  PushWantsLocked();
  return true;
}

void VideoSourceProxy::ResetPixelFpsCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Lifts the adapted pixel and frame-rate limits. Rotation, the source maximum frame rate and the
  // requested resolution stay, and wants are pushed even when nothing changed.
  sink_wants_.max_pixel_count = std::numeric_limits<int>::max();
  sink_wants_.target_pixel_count.reset();
  sink_wants_.max_framerate_fps = std::numeric_limits<int>::max();
  PushWantsLocked();
}

}  // namespace vrtc
