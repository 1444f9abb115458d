// vrtc::FramerateController: drops input frames to hold them at a target
// frame rate, from the rate measured over the last second and a minimum
// spacing of 85 % of the target interval.
//
//   vrtc::FramerateController controller(/*target_framerate_fps=*/15);
//   if (controller.DropFrame(timestamp_ms)) return;
//   controller.AddFrame(timestamp_ms);             // the frame was kept
#ifndef MODULES_VIDEO_CODING_UTILITY_FRAMERATE_CONTROLLER_H_
#define MODULES_VIDEO_CODING_UTILITY_FRAMERATE_CONTROLLER_H_

#include <stdint.h>

#include "absl/types/optional.h"
#include "rtc_base/rate_statistics.h"

namespace vrtc {

class FramerateController {
 public:
  explicit FramerateController(float target_framerate_fps);

  // A target of 0 or below gives no minimum spacing.
  void SetTargetRate(float target_framerate_fps);
  // Forgets the measured rate and the last frame.
  void Reset();
  bool DropFrame(uint32_t timestamp_ms) const;
  // The measured rate in frames per second, when there is one.
  absl::optional<float> Rate(uint32_t timestamp_ms) const;
  // A kept frame. Time running backwards resets the controller first.
  void AddFrame(uint32_t timestamp_ms);

 private:
  absl::optional<float> target_framerate_fps_;
  absl::optional<uint32_t> last_timestamp_ms_;
  uint32_t min_frame_interval_ms_ = 0;
  // Measuring erases expired buckets, hence mutable.
  mutable RateStatistics framerate_estimator_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_UTILITY_FRAMERATE_CONTROLLER_H_
