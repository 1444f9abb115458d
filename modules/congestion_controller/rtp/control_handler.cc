/*
 * Filters the network controller's target-rate updates before they reach the encoders.
 * SetTargetRate keeps only the newest update, and GetUpdate derives the outgoing copy from it.
 * That copy has a zero rate while the network is unavailable or, unless the config disables the
 * emergency stop, while the pacer queue exceeds 2000 ms. GetUpdate returns it only when it differs
 * from the last one returned. RecordPacingStat and GetPacingStatsFeedback keep a running sum and
 * count over a three-second window of clock-stamped samples.
 */
#include "modules/congestion_controller/rtp/control_handler.h"

#include <algorithm>

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

// A pacer queue this long means the encoders must stop until it drains.
constexpr int64_t kPacerEmergencyQueueMs = 2000;
// Upper bound on the mean returned by GetPacingStatsFeedback; samples themselves are stored
// uncapped.
constexpr int64_t kMaxPacingStatsFeedback = 65535;

}  // namespace

// Both config switches are read once here, so changing the global config later has no effect on an
// existing handler. The emergency-stop switch is stored inverted.
CongestionControlHandler::CongestionControlHandler(const rtc::MonotonicClock* clock)
    : clock_(clock),
      pacing_stats_enabled_(VexoGlobalConfig::GetInstance()->EnableVideoPacingStatsFeedback),
      disable_pacer_emergency_stop_(
          !VexoGlobalConfig::GetInstance()->EnableVideoPacerEmergencyStop) {}

void CongestionControlHandler::SetTargetRate(TargetTransferRate new_target_rate) {
  // A target with an infinite timestamp is a fatal error, not an ignored update.
  RTC_CHECK(new_target_rate.at_time.IsFinite());
  // Only the newest target is kept; any target not yet taken by GetUpdate is overwritten.
  last_incoming_ = new_target_rate;
}

absl::optional<TargetTransferRate> CongestionControlHandler::GetUpdate() {
  // Nothing can be reported before the first SetTargetRate.
  if (!last_incoming_) return absl::nullopt;
  TargetTransferRate new_outgoing = *last_incoming_;
  // The queue test is strict: 2000 ms keeps the rate, 2001 ms zeroes it.
  const bool pause = !network_available_ || (!disable_pacer_emergency_stop_ &&
                                             pacer_expected_queue_ms_ > kPacerEmergencyQueueMs);
  if (pause) new_outgoing.target_rate = DataRate::Zero();

  bool report = !last_reported_ || new_outgoing.target_rate != last_reported_->target_rate;
  // When the rate is unchanged and non-zero, a change in loss ratio or RTT still forces a report.
  // While paused at zero, such changes are ignored.
  if (!report && !new_outgoing.target_rate.IsZero()) {
    report = new_outgoing.network_estimate.loss_rate_ratio !=
                 last_reported_->network_estimate.loss_rate_ratio ||
             new_outgoing.network_estimate.round_trip_time !=
                 last_reported_->network_estimate.round_trip_time;
  }
  if (!report) return absl::nullopt;
  // The log fires only when the paused state flips, and it shows the incoming rate rather than the
  // zeroed outgoing one.
  if (encoder_paused_in_last_report_ != pause) {
    RTC_LOG(LS_INFO) << "Bitrate estimate state changed, BWE: "
                     << last_incoming_->target_rate.ToString() << ".";
  }
  encoder_paused_in_last_report_ = pause;
  last_reported_ = new_outgoing;
  return new_outgoing;
}

void CongestionControlHandler::RecordPacingStat(int64_t value_us) {
  if (!pacing_stats_enabled_) return;
  // Rounds to the nearest millisecond: 10400 us gives 10 ms, and 29600 us gives 30 ms.
  const int64_t value_ms = (value_us + 500) / 1000;
  const int64_t now_ms = clock_->NowMillis();
  // Samples older than the window (strictly more than 3000 ms) are evicted only when a new sample
  // arrives, so the mean can include stale samples between calls.
  while (!pacing_samples_.empty() && now_ms - pacing_samples_.front().time_ms > pacing_window_ms_) {
    pacing_sum_ -= pacing_samples_.front().value_ms;
    --pacing_count_;
    pacing_samples_.pop_front();
  }
  pacing_samples_.push_back({value_ms, now_ms});
  ++pacing_count_;
  pacing_sum_ += value_ms;
}

int64_t CongestionControlHandler::GetPacingStatsFeedback() const {
  if (pacing_count_ == 0) return 0;
  // Integer mean truncates: samples 10 and 30 give 20, and 30 and 31 give 30.
  return std::min(pacing_sum_ / pacing_count_, kMaxPacingStatsFeedback);
}

}  // namespace vrtc
