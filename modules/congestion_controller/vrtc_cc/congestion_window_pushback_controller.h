// vrtc::CongestionWindowPushbackController: lowers the target rate while the
// data in flight (optionally with the pacer queue) exceeds the congestion
// window, and lets it recover in small steps once the window drains.
//
//   vrtc::CongestionWindowPushbackController pushback(&field_trials, settings);
//   pushback.SetDataWindow(vrtc::DataSize::Bytes(60000));
//   pushback.UpdateOutstandingData(in_flight_bytes);
//   uint32_t target_bps = pushback.UpdateTargetBitrate(estimate_bps);
#ifndef MODULES_CONGESTION_CONTROLLER_VRTC_CC_CONGESTION_WINDOW_PUSHBACK_CONTROLLER_H_
#define MODULES_CONGESTION_CONTROLLER_VRTC_CC_CONGESTION_WINDOW_PUSHBACK_CONTROLLER_H_

#include <stdint.h>

#include "absl/types/optional.h"
#include "api/transport/vrtc_key_value_config.h"
#include "api/units/data_size.h"
#include "rtc_base/experiments/rate_control_settings.h"

namespace vrtc {

class CongestionWindowPushbackController {
 public:
  CongestionWindowPushbackController(const VrtcKeyValueConfig* key_value_config,
                                     const RateControlSettings& settings);
  void UpdateOutstandingData(int64_t outstanding_bytes) { outstanding_bytes_ = outstanding_bytes; }
  void UpdatePacingQueue(int64_t pacing_bytes) { pacing_bytes_ = pacing_bytes; }
  void SetDataWindow(DataSize data_window) { current_data_window_ = data_window; }
  uint32_t UpdateTargetBitrate(uint32_t bitrate_bps);
  double encoding_rate_ratio() const { return encoding_rate_ratio_; }

 private:
  absl::optional<DataSize> current_data_window_;
  int64_t outstanding_bytes_ = 0;
  int64_t pacing_bytes_ = 0;
  const bool add_pacing_;
  const uint32_t min_pushback_target_bitrate_bps_;
  double encoding_rate_ratio_ = 1.0;
};

}  // namespace vrtc

#endif  // MODULES_CONGESTION_CONTROLLER_VRTC_CC_CONGESTION_WINDOW_PUSHBACK_CONTROLLER_H_
