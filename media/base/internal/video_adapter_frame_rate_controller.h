// Stand-in for the common utilities' frame-rate controller until it lands:
// decides per frame timestamp whether a capture stream keeps a frame so that
// at most the set frame rate gets through.
//
//   rtcmedia::internal::VideoAdapterFrameRateController controller;
//   controller.SetMaxFramerate(15.0);
//   if (controller.ShouldDropFrame(timestamp_ns)) return;
#ifndef MEDIA_BASE_INTERNAL_VIDEO_ADAPTER_FRAME_RATE_CONTROLLER_H_
#define MEDIA_BASE_INTERNAL_VIDEO_ADAPTER_FRAME_RATE_CONTROLLER_H_

#include <stdint.h>

#include <limits>

#include "absl/types/optional.h"

namespace rtcmedia {
namespace internal {

class VideoAdapterFrameRateController {
 public:
  void SetMaxFramerate(double max_framerate) { max_framerate_ = max_framerate; }
  double max_framerate() const { return max_framerate_; }

  // Below half a frame per second nothing gets through; otherwise frames that
  // come earlier than the next expected time are dropped.
  bool ShouldDropFrame(int64_t timestamp_ns) {
    if (max_framerate_ < 0.5) return true;
    const int64_t interval_ns = static_cast<int64_t>(1e9 / max_framerate_);
    if (interval_ns <= 0) return false;
    if (next_frame_timestamp_ns_) {
      const int64_t time_until_next = *next_frame_timestamp_ns_ - timestamp_ns;
      // A frame far from the expected time (a clock jump or a long pause)
      // restarts the schedule instead.
      if (time_until_next > -2 * interval_ns && time_until_next < 2 * interval_ns) {
        if (time_until_next > 0) return true;
        *next_frame_timestamp_ns_ += interval_ns;
        return false;
      }
    }
    // Half an interval ahead, so that jitter in the capture times does not
    // make the next frame look early.
    next_frame_timestamp_ns_ = timestamp_ns + interval_ns / 2;
    return false;
  }

  void Reset() {
    next_frame_timestamp_ns_.reset();
    max_framerate_ = std::numeric_limits<double>::max();
  }

 private:
  double max_framerate_ = std::numeric_limits<double>::max();
  absl::optional<int64_t> next_frame_timestamp_ns_;
};

}  // namespace internal
}  // namespace rtcmedia

#endif  // MEDIA_BASE_INTERNAL_VIDEO_ADAPTER_FRAME_RATE_CONTROLLER_H_
