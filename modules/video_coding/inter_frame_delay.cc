/*
 * Turns each frame's RTP timestamp and arrival time into a delay sample: the wall-clock spacing
 * from the previous accepted frame minus their timestamp spacing, counting timestamp wraps so
 * spacing stays correct across them.
 */
#include "modules/video_coding/inter_frame_delay.h"

namespace vrtc {

VCMInterFrameDelay::VCMInterFrameDelay(int64_t current_wall_clock_ms) {
  Reset(current_wall_clock_ms);
}

void VCMInterFrameDelay::Reset(int64_t current_wall_clock_ms) {
  zero_wall_clock_ms_ = current_wall_clock_ms;
  wrap_arounds_ = 0;
  prev_wall_clock_ms_ = 0;
  prev_timestamp_ = 0;
  last_timestamp_difference_ms_ = 0;
}

bool VCMInterFrameDelay::CalculateDelay(uint32_t timestamp, int64_t* delay_ms,
                                        int64_t current_wall_clock_ms) {
  // A previous wall clock of 0 means no frame yet, so this frame only seeds the state.
  if (prev_wall_clock_ms_ == 0) {
    prev_wall_clock_ms_ = current_wall_clock_ms;
    prev_timestamp_ = timestamp;
    *delay_ms = 0;
    return true;
  }
  const int32_t prev_wrap_arounds = wrap_arounds_;
  // The signed 32-bit difference gives the direction: 0xFFFFFF00 followed by 0x100 counts as one
  // forward wrap of 512 ticks.
  if (timestamp < prev_timestamp_) {
    if (static_cast<int32_t>(timestamp - prev_timestamp_) > 0) ++wrap_arounds_;
  } else if (static_cast<int32_t>(prev_timestamp_ - timestamp) > 0) {
    --wrap_arounds_;
  }
  const int32_t wraps = wrap_arounds_ - prev_wrap_arounds;
  // An older timestamp, or a backward wrap, is dropped and the wrap count restored.
  if ((wraps == 0 && timestamp < prev_timestamp_) || wraps < 0) {
    // Reordered: the sample would say nothing about the network.
    wrap_arounds_ = prev_wrap_arounds;
    *delay_ms = 0;
    return false;
  }
  // Ticks divided by 90, rounded: 3000 ticks give 33 ms, so arriving 40 ms later yields 7.
  last_timestamp_difference_ms_ = static_cast<int64_t>(
      (static_cast<double>(timestamp) + wraps * 4294967296.0 - prev_timestamp_) / 90.0 + 0.5);
  *delay_ms = current_wall_clock_ms - prev_wall_clock_ms_ - last_timestamp_difference_ms_;
  prev_timestamp_ = timestamp;
  prev_wall_clock_ms_ = current_wall_clock_ms;
  return true;
}

}  // namespace vrtc
