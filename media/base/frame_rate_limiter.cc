/*
 * Decides by each frame's time stamp whether to drop it, keeping the next allowed time stamp,
 * which each kept frame moves on by one interval.
 */
#include "media/base/frame_rate_limiter.h"

#include <cstdlib>

namespace rtcmedia {
namespace {

constexpr double kMinFramerate = 0.5;
constexpr double kNanosPerSecond = 1e9;

}  // namespace

bool FrameRateLimiter::ShouldDropFrame(int64_t timestamp_ns) {
  if (max_framerate_ < kMinFramerate) return true;
  const int64_t interval_ns = static_cast<int64_t>(kNanosPerSecond / max_framerate_);
  if (interval_ns <= 0) return false;

  if (next_frame_timestamp_ns_) {
    const int64_t time_until_next = *next_frame_timestamp_ns_ - timestamp_ns;
    // Far from the schedule (a pause, or a clock jump): start it again below.
    if (std::llabs(time_until_next) < 2 * interval_ns) {
      // At 15 fps (interval 66.67 ms) with frames 33.3 ms apart, the second frame is still early
      // and dropped. The third is late and kept, moving the schedule on.
      if (time_until_next > 0) return true;
      *next_frame_timestamp_ns_ += interval_ns;
      return false;
    }
  }
  next_frame_timestamp_ns_ = timestamp_ns + interval_ns / 2;
  return false;
}

void FrameRateLimiter::Reset() {
  max_framerate_ = std::numeric_limits<double>::max();
  next_frame_timestamp_ns_.reset();
}

}  // namespace rtcmedia
