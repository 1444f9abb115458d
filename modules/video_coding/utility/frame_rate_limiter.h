// vrtc::FrameRateLimiter: the per-stream frame-rate limit of the simulcast
// encoder adapter, with three policies:
//   0: the frame-rate controller (measured rate and minimum spacing);
//   1: a frame grid starting half an interval after the first frame;
//   2: one interval after each kept frame, catching up after late frames.
//
//   vrtc::FrameRateLimiter limiter(/*mode=*/2, /*framerate_fps=*/15);
//   if (limiter.ShouldDropFrame(timestamp_ms)) return;
//   limiter.OnFrame(timestamp_ms);                 // the frame is encoded
#ifndef MODULES_VIDEO_CODING_UTILITY_FRAME_RATE_LIMITER_H_
#define MODULES_VIDEO_CODING_UTILITY_FRAME_RATE_LIMITER_H_

#include <stdint.h>

#include "modules/video_coding/utility/framerate_controller.h"

namespace vrtc {

class FrameRateLimiter {
 public:
  // Pass-through: OnFrame does not move the frame grid of modes 1 and 2.
  FrameRateLimiter(int mode, bool pass_through_on_frame, double framerate_fps);
  FrameRateLimiter(int mode, double framerate_fps);

  void SetTargetRate(double framerate_fps);
  double target_framerate_fps() const { return target_framerate_fps_; }
  // May move the next frame time of modes 1 and 2.
  bool ShouldDropFrame(int64_t timestamp_ms);
  // Every frame that is encoded (kept delta frames and key frames).
  void OnFrame(int64_t timestamp_ms);

 private:
  bool ShouldDropOnGrid(int64_t timestamp_ms);
  bool ShouldDropAfterKeptFrame(int64_t timestamp_ms);

  double target_framerate_fps_;
  bool has_next_frame_time_ = false;
  int64_t next_frame_time_ms_ = 0;
  const int mode_;
  const bool pass_through_on_frame_;
  FramerateController controller_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_UTILITY_FRAME_RATE_LIMITER_H_
