/*
 * Counts voiced frames and frames since the last key press, adds a penalty for presses inside both
 * windows, and flags typing once the penalty exceeds the threshold.
 */
#include "modules/audio_processing/typing_detection.h"

namespace vrtc {

TypingDetection::TypingDetection() = default;
TypingDetection::~TypingDetection() = default;

bool TypingDetection::Process(bool key_pressed, bool vad_activity) {
  if (vad_activity)
    ++time_active_;
  else
    time_active_ = 0;

  if (key_pressed)
    time_since_last_typing_ = 0;
  else
    ++time_since_last_typing_;

  if (time_since_last_typing_ < type_event_delay_ && vad_activity &&
      time_active_ < time_window_) {
    penalty_counter_ += cost_per_typing_;
    if (penalty_counter_ > reporting_threshold_)
      new_detection_to_report_ = true;
  }

  if (penalty_counter_ > 0)
    penalty_counter_ -= penalty_decay_;

  // With a period of 1, each call reports its own frame and clears the pending flag.
  if (++counter_since_last_detection_update_ == report_detection_update_period_) {
    detection_to_report_ = new_detection_to_report_;
    new_detection_to_report_ = false;
    counter_since_last_detection_update_ = 0;
  }
  return detection_to_report_;
}

}  // namespace vrtc
