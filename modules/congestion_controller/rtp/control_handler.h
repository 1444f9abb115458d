// vrtc::CongestionControlHandler decides which target-rate updates of the
// network controller reach the encoders: it forces the rate to zero while the
// network is down or (when the emergency stop is on) while the pacer queue
// holds more than two seconds, and passes an update only when it differs
// from the last one reported. It also averages a pacer delay figure over
// three seconds.
//
//   vrtc::CongestionControlHandler handler;
//   handler.SetTargetRate(*update.target_rate);
//   handler.SetNetworkAvailability(false);
//   if (auto rate = handler.GetUpdate()) observer->OnTargetTransferRate(*rate);
#ifndef MODULES_CONGESTION_CONTROLLER_RTP_CONTROL_HANDLER_H_
#define MODULES_CONGESTION_CONTROLLER_RTP_CONTROL_HANDLER_H_

#include <stdint.h>

#include <deque>

#include "absl/types/optional.h"
#include "api/transport/network_types.h"
#include "rtc_base/monotonic_clock.h"

namespace vrtc {

class CongestionControlHandler {
 public:
  // Reads "enable_video_pacing_stats_feedback" and
  // "enable_video_pacer_emergency_stop"; `clock` (not owned) times the pacer
  // statistics.
  explicit CongestionControlHandler(
      const rtc::MonotonicClock* clock = rtc::MonotonicClock::System());
  CongestionControlHandler(const CongestionControlHandler&) = delete;
  CongestionControlHandler& operator=(const CongestionControlHandler&) = delete;

  void SetTargetRate(TargetTransferRate new_target_rate);
  void SetNetworkAvailability(bool network_available) { network_available_ = network_available; }
  void SetPacerQueue(int64_t expected_queue_time_ms) {
    pacer_expected_queue_ms_ = expected_queue_time_ms;
  }
  // The update to hand out, or nothing when the encoders already have it.
  absl::optional<TargetTransferRate> GetUpdate();

  void RecordPacingStat(int64_t value_us);
  // Mean of the last three seconds of pacing statistics, capped at 65,535.
  int64_t GetPacingStatsFeedback() const;

 private:
  struct PacingSample {
    int64_t value_ms;
    int64_t time_ms;
  };

  const rtc::MonotonicClock* const clock_;
  absl::optional<TargetTransferRate> last_incoming_;
  absl::optional<TargetTransferRate> last_reported_;
  bool network_available_ = true;
  bool encoder_paused_in_last_report_ = false;
  const bool pacing_stats_enabled_;
  const bool disable_pacer_emergency_stop_;
  int64_t pacer_expected_queue_ms_ = 0;
  std::deque<PacingSample> pacing_samples_;
  const int64_t pacing_window_ms_ = 3000;
  int64_t pacing_count_ = 0;
  int64_t pacing_sum_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_CONGESTION_CONTROLLER_RTP_CONTROL_HANDLER_H_
