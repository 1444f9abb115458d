// Small rules of a video stream encoder's rate control, kept apart so that
// they can be checked on their own.
//
//   if (vrtc::IsSignificantBweChange(start_bps, target_bps)) rearm_initial_drop();
//   vrtc::CoverageLayerTracker tracker;
//   tracker.Update(wanted_layer, now_ms);   // returns true when the layer moved
#ifndef VIDEO_INTERNAL_VIDEO_STREAM_ENCODER_RATE_RULES_H_
#define VIDEO_INTERNAL_VIDEO_STREAM_ENCODER_RATE_RULES_H_

#include <stdint.h>

namespace vrtc {

// Whether the first estimate differs from the start bitrate by at least 30 %
// of it, as a true absolute difference. The initial frame drop is re-armed
// by it while a quality scaler runs.
bool IsSignificantBweChange(uint32_t start_bitrate_bps, int64_t target_bitrate_bps);

// The simulcast layer every receiver of a many-receiver call can take. It
// moves down on the third of five wishes to go lower and up only after five
// wishes in a row to go higher and `up_hold_ms` since the last move.
class CoverageLayerTracker {
 public:
  explicit CoverageLayerTracker(int64_t up_hold_ms = 30000) : up_hold_ms_(up_hold_ms) {}

  // One step of the histories; call once per bitrate update before
  // deciding whether to go on.
  void ShiftHistories();
  // The wanted layer of this update; true when the coverage layer changed.
  bool Update(int wanted_layer, int64_t now_ms);
  void Reset();

  int layer() const { return layer_; }
  bool has_change_time() const { return change_time_ms_ != 0; }

 private:
  const int64_t up_hold_ms_;
  int layer_ = -1;
  int64_t change_time_ms_ = 0;
  uint8_t down_history_ = 0;
  uint8_t up_history_ = 0;
};

}  // namespace vrtc

#endif  // VIDEO_INTERNAL_VIDEO_STREAM_ENCODER_RATE_RULES_H_
