/*
 * Drops input frames when the rate of kept frames over the last second exceeds the target, or when
 * a frame follows the last kept one by less than 85 % of the target interval. AddFrame records
 * each kept frame in the RateStatistics window and in last_timestamp_ms_.
 */
#include "modules/video_coding/utility/framerate_controller.h"

#include <algorithm>
#include <limits>

namespace vrtc {
namespace {

constexpr int64_t kFramerateWindowMs = 1000;
// Frames per millisecond, counted per second.
constexpr float kFramerateScale = 1000.0f;
// Frames may come somewhat early without being dropped: capture timing
// jitters.
constexpr uint32_t kMinFrameIntervalPercent = 85;

}  // namespace

FramerateController::FramerateController(float target_framerate_fps)
    : framerate_estimator_(kFramerateWindowMs, kFramerateScale) {
  SetTargetRate(target_framerate_fps);
}

void FramerateController::SetTargetRate(float target_framerate_fps) {
  if (target_framerate_fps_ && *target_framerate_fps_ == target_framerate_fps) return;
  framerate_estimator_.Reset();
  // The last kept frame is counted again in the fresh window, so the new target still sees it.
  if (last_timestamp_ms_) framerate_estimator_.Update(1, *last_timestamp_ms_);
  target_framerate_fps_ = target_framerate_fps;
  // In double and clamped: a rate near 0 would overflow the interval.
  double interval_ms = 0;
  if (target_framerate_fps > 0)
    interval_ms = std::min<double>(1000.0 / target_framerate_fps,
                                   std::numeric_limits<uint32_t>::max() / kMinFrameIntervalPercent);
  // e.g. 15 fps gives 66 ms and a minimum spacing of 66 x 85 / 100 = 56 ms; the clamp keeps that
  // product within uint32_t.
  min_frame_interval_ms_ = static_cast<uint32_t>(interval_ms) * kMinFrameIntervalPercent / 100;
}

void FramerateController::Reset() {
  framerate_estimator_.Reset();
  last_timestamp_ms_.reset();
}

bool FramerateController::DropFrame(uint32_t timestamp_ms) const {
  // A frame earlier than the last kept one is never dropped; AddFrame then starts the history
  // again.
  if (last_timestamp_ms_ && timestamp_ms < *last_timestamp_ms_) return false;
  if (!target_framerate_fps_) return true;
  // Without a measured rate the target stands in for it, so this check passes.
  if (Rate(timestamp_ms).value_or(*target_framerate_fps_) > *target_framerate_fps_) return true;
  if (last_timestamp_ms_ && timestamp_ms - *last_timestamp_ms_ < min_frame_interval_ms_)
    return true;
  return false;
}

absl::optional<float> FramerateController::Rate(uint32_t timestamp_ms) const {
  const absl::optional<uint32_t> rate = framerate_estimator_.Rate(timestamp_ms);
  if (!rate) return absl::nullopt;
  return static_cast<float>(*rate);
}

void FramerateController::AddFrame(uint32_t timestamp_ms) {
  if (last_timestamp_ms_ && timestamp_ms < *last_timestamp_ms_) Reset();
  framerate_estimator_.Update(1, timestamp_ms);
  last_timestamp_ms_ = timestamp_ms;
}

}  // namespace vrtc
