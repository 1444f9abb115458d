// vrtc::VideoSourceProxy: a video stream encoder's link to its source. It
// keeps the sink wants (rotation, frame-rate cap, requested resolution) under
// its own lock and pushes them to the attached source whenever they change.
//
//   VideoSourceProxy proxy(encoder);
//   proxy.SetSource(&camera, vrtc::DegradationPreference::MAINTAIN_FRAMERATE);
//   proxy.SetMaxFramerate(30);   // the camera gets new wants
#ifndef VIDEO_INTERNAL_VIDEO_SOURCE_PROXY_H_
#define VIDEO_INTERNAL_VIDEO_SOURCE_PROXY_H_

#include <limits>
#include <mutex>
#include <utility>

#include "absl/types/optional.h"
#include "api/rtp_parameters.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_wants.h"
#include "api/video/video_source_interface.h"

namespace vrtc {

// Which dimensions a degradation preference lets the adaptation lower.
bool IsResolutionScalingEnabled(DegradationPreference preference);
bool IsFramerateScalingEnabled(DegradationPreference preference);

class VideoSourceProxy {
 public:
  // Requested resolution as configured: {first, second} of the layers'
  // fixed sizes, copied unchanged into the sink wants as width and height.
  using RequestedResolution = std::pair<int, int>;

  explicit VideoSourceProxy(rtc::VideoSinkInterface<VideoFrame>* sink) : sink_(sink) {}

  // Detaches the old source and attaches the new one (null: none); the
  // calls into the sources are made outside the lock.
  void SetSource(rtc::VideoSourceInterface<VideoFrame>* source,
                 DegradationPreference degradation_preference);
  void SetWantsRotationApplied(bool rotation_applied);
  void SetMaxFramerate(int max_framerate);
  // Pushes new wants only when the value changed.
  void SetRequestedResolution(absl::optional<RequestedResolution> requested_resolution);
  rtc::VideoSinkWants GetActiveSinkWants();

  // The adaptation's requests. Each is refused (false) without a source,
  // when the preference does not scale that dimension, or when it would not
  // change the wants; otherwise it pushes the new wants.
  // Asks for at most 3/5 of `pixel_count`; below `min_pixels_per_frame` it
  // sets `min_pixels_reached` instead.
  bool RequestResolutionLowerThan(int pixel_count, int min_pixels_per_frame,
                                  bool* min_pixels_reached);
  // Allows up to 4x `pixel_count` (INT_MAX: no limit).
  bool RequestHigherResolutionThan(int pixel_count);
  // Frame-rate limits never go below 2 fps.
  bool RestrictFramerate(int fps);
  bool IncreaseFramerate(int fps);
  // No pixel or frame-rate limit.
  void ResetPixelFpsCount();

 private:
  rtc::VideoSinkWants GetActiveSinkWantsLocked();
  bool IsResolutionScalingEnabledLocked() const;
  bool IsFramerateScalingEnabledLocked() const;
  void PushWantsLocked();

  rtc::VideoSinkInterface<VideoFrame>* const sink_;
  std::mutex mutex_;
  rtc::VideoSinkWants sink_wants_;
  DegradationPreference degradation_preference_ = DegradationPreference::DISABLED;
  rtc::VideoSourceInterface<VideoFrame>* source_ = nullptr;
  int source_max_framerate_ = std::numeric_limits<int>::max();
  absl::optional<RequestedResolution> requested_resolution_;
};

}  // namespace vrtc

#endif  // VIDEO_INTERNAL_VIDEO_SOURCE_PROXY_H_
