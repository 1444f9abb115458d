// rtcmedia::FrameRateLimiter decides per captured video frame, by its time
// stamp, whether to drop it so that at most the maximum frame rate gets
// through. Frames are kept on a schedule half an interval ahead of the first
// one, so capture jitter does not make a frame look early.
//
//   rtcmedia::FrameRateLimiter limiter;
//   limiter.SetMaxFramerate(15.0);
//   if (limiter.ShouldDropFrame(frame.timestamp_us() * 1000)) return;
//
// Not thread-safe; the video adapter calls it under its lock.
#ifndef MEDIA_BASE_FRAME_RATE_LIMITER_H_
#define MEDIA_BASE_FRAME_RATE_LIMITER_H_

#include <stdint.h>

#include <limits>

#include "absl/types/optional.h"

namespace rtcmedia {

class FrameRateLimiter {
 public:
  FrameRateLimiter() = default;
  explicit FrameRateLimiter(double max_framerate) : max_framerate_(max_framerate) {}

  void SetMaxFramerate(double max_framerate) { max_framerate_ = max_framerate; }
  double max_framerate() const { return max_framerate_; }

  // Below half a frame per second every frame is dropped; a rate so high
  // that its interval rounds to 0 keeps every frame.
  bool ShouldDropFrame(int64_t timestamp_ns);

  // No limit and no schedule (the adapter's reset).
  void Reset();

 private:
  double max_framerate_ = std::numeric_limits<double>::max();
  absl::optional<int64_t> next_frame_timestamp_ns_;
};

}  // namespace rtcmedia

#endif  // MEDIA_BASE_FRAME_RATE_LIMITER_H_
