/*
 * Applies one of three drop policies chosen by mode_. Mode 0 delegates to FramerateController,
 * mode 1 keeps frames on a grid of due times one target interval apart, and mode 2 spaces each
 * kept frame one interval after the last; any other mode never drops. Modes 1 and 2 share
 * has_next_frame_time_ and next_frame_time_ms_, which ShouldDropFrame itself moves.
 */
#include "modules/video_coding/utility/frame_rate_limiter.h"

#include <cstdlib>

namespace vrtc {
namespace {

// Below this a stream is paused rather than slowed.
constexpr double kMinFramerateFps = 0.5;

}  // namespace

FrameRateLimiter::FrameRateLimiter(int mode, bool pass_through_on_frame, double framerate_fps)
    : target_framerate_fps_(framerate_fps),
      mode_(mode),
      pass_through_on_frame_(pass_through_on_frame),
      controller_(static_cast<float>(framerate_fps)) {}

FrameRateLimiter::FrameRateLimiter(int mode, double framerate_fps)
    : FrameRateLimiter(mode, /*pass_through_on_frame=*/true, framerate_fps) {}

void FrameRateLimiter::SetTargetRate(double framerate_fps) {
  target_framerate_fps_ = framerate_fps;
  controller_.SetTargetRate(static_cast<float>(framerate_fps));
}

bool FrameRateLimiter::ShouldDropFrame(int64_t timestamp_ms) {
  switch (mode_) {
    case 0:
      return controller_.DropFrame(static_cast<uint32_t>(timestamp_ms));
    case 1:
      return ShouldDropOnGrid(timestamp_ms);
    case 2:
      return ShouldDropAfterKeptFrame(timestamp_ms);
    default:
      return false;
  }
}

bool FrameRateLimiter::ShouldDropOnGrid(int64_t timestamp_ms) {
  if (target_framerate_fps_ < kMinFramerateFps) return true;
  const int64_t interval_ms = static_cast<int64_t>(1000 / target_framerate_fps_);
  // Above 1000 fps the integer interval is 0 and nothing is dropped.
  if (interval_ms < 1) return false;
  // At 15 fps (66 ms), starting from 1000 ms, the grid starts at 1033. A frame at 1033 is kept and
  // moves the grid to 1099, while one at 1066 is dropped; a frame two or more intervals off the
  // grid restarts it.
  if (has_next_frame_time_ && std::llabs(next_frame_time_ms_ - timestamp_ms) < 2 * interval_ms) {
    if (next_frame_time_ms_ > timestamp_ms) return true;
    next_frame_time_ms_ += interval_ms;
    return false;
  }
  // No grid yet, or the input jumped: restart it half an interval on.
  next_frame_time_ms_ = timestamp_ms + interval_ms / 2;
  has_next_frame_time_ = true;
  return false;
}

bool FrameRateLimiter::ShouldDropAfterKeptFrame(int64_t timestamp_ms) {
  if (target_framerate_fps_ < kMinFramerateFps) return true;
  const int64_t interval_ms = static_cast<int64_t>(1000 / target_framerate_fps_);
  if (interval_ms < 1) return false;
  if (!has_next_frame_time_) {
    // The first frame passes and starts the spacing.
    next_frame_time_ms_ = timestamp_ms + interval_ms;
    has_next_frame_time_ = true;
    return false;
  }
  if (next_frame_time_ms_ >= timestamp_ms) {
    // Only a frame at or before the last kept one is dropped. With a frame kept at 1000 and the
    // next due at 1066, another frame at 1000 drops, but one at 1001 is kept and moves the due
    // time to 1067.
    if (next_frame_time_ms_ - timestamp_ms >= interval_ms) return true;
    next_frame_time_ms_ = timestamp_ms + interval_ms;
    return false;
  }
  // Late: keep, and after a long gap leave only half an interval to the next.
  next_frame_time_ms_ = timestamp_ms - next_frame_time_ms_ >= 3 * interval_ms
                            ? timestamp_ms + interval_ms / 2
                            : timestamp_ms + interval_ms;
  return false;
}

void FrameRateLimiter::OnFrame(int64_t timestamp_ms) {
  if (mode_ == 0) {
    controller_.AddFrame(static_cast<uint32_t>(timestamp_ms));
    return;
  }
  // Without pass-through, OnFrame asks ShouldDropFrame again and, if that says drop, pushes the
  // due time one more interval on.
  if ((mode_ == 1 || mode_ == 2) && !pass_through_on_frame_) {
    if (ShouldDropFrame(timestamp_ms) && target_framerate_fps_ >= kMinFramerateFps &&
        has_next_frame_time_) {
      next_frame_time_ms_ += static_cast<int64_t>(1000 / target_framerate_fps_);
    }
  }
}

}  // namespace vrtc
