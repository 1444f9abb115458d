// vrtc::LossBasedBandwidthEstimation: the trial loss controller of send-side
// bandwidth estimation ("VRTC-Bwe-LossBasedControl"). It keeps exponentially
// averaged loss and a decaying maximum of the acknowledged rate, raises its
// bitrate while the loss stays under what the rate can afford and cuts it
// toward the acknowledged maximum when the loss exceeds it.
//
//   vrtc::LossBasedBandwidthEstimation control(&field_trials);
//   if (control.Enabled()) {
//     control.UpdateLossStatistics(feedback.packet_feedbacks, now);
//     control.Update(now, min_history_rate, rtt);
//     DataRate cap = control.GetEstimate();
//   }
#ifndef MODULES_CONGESTION_CONTROLLER_VRTC_CC_LOSS_BASED_BANDWIDTH_ESTIMATION_H_
#define MODULES_CONGESTION_CONTROLLER_VRTC_CC_LOSS_BASED_BANDWIDTH_ESTIMATION_H_

#include <vector>

#include "api/transport/network_types.h"
#include "api/transport/vrtc_key_value_config.h"
#include "rtc_base/experiments/field_trial_parser.h"
#include "rtc_base/experiments/field_trial_units.h"

namespace vrtc {

struct LossBasedControlConfig {
  explicit LossBasedControlConfig(const VrtcKeyValueConfig* key_value_config);
  LossBasedControlConfig(const LossBasedControlConfig&);
  ~LossBasedControlConfig();

  bool enabled;
  FieldTrialParameter<double> min_increase_factor;
  FieldTrialParameter<double> max_increase_factor;
  FieldTrialParameter<TimeDelta> increase_low_rtt;
  FieldTrialParameter<TimeDelta> increase_high_rtt;
  FieldTrialParameter<double> decrease_factor;
  FieldTrialParameter<TimeDelta> loss_window;
  FieldTrialParameter<TimeDelta> loss_max_window;
  FieldTrialParameter<TimeDelta> acknowledged_rate_max_window;
  FieldTrialParameter<DataRate> increase_offset;
  FieldTrialParameter<DataRate> loss_bandwidth_balance_increase;
  FieldTrialParameter<DataRate> loss_bandwidth_balance_decrease;
  FieldTrialParameter<double> loss_bandwidth_balance_exponent;
  FieldTrialParameter<bool> allow_resets;
  FieldTrialParameter<TimeDelta> decrease_interval;
  FieldTrialParameter<TimeDelta> loss_report_timeout;
};

class LossBasedBandwidthEstimation {
 public:
  explicit LossBasedBandwidthEstimation(const VrtcKeyValueConfig* key_value_config);

  bool Enabled() const { return config_.enabled; }
  void Update(Timestamp at_time, DataRate min_bitrate, TimeDelta last_round_trip_time);
  void UpdateAcknowledgedBitrate(DataRate acknowledged_bitrate, Timestamp at_time);
  // Restarts from `bitrate` with no loss remembered.
  void MaybeReset(DataRate bitrate);
  void SetInitialBitrate(DataRate bitrate);
  void UpdateLossStatistics(const std::vector<PacketResult>& packet_results, Timestamp at_time);
  DataRate GetEstimate() const { return loss_based_bitrate_; }
  bool allow_resets() const { return config_.allow_resets.Get(); }
  TimeDelta loss_report_timeout() const { return config_.loss_report_timeout.Get(); }
  double average_loss() const { return average_loss_; }
  double average_loss_max() const { return average_loss_max_; }
  DataRate acknowledged_bitrate_max() const { return acknowledged_bitrate_max_; }

 private:
  void Reset(DataRate bitrate);
  double loss_increase_threshold() const;
  double loss_decrease_threshold() const;
  DataRate decreased_bitrate() const;

  LossBasedControlConfig config_;
  double average_loss_ = 0;
  double average_loss_max_ = 0;
  DataRate loss_based_bitrate_ = DataRate::Zero();
  DataRate acknowledged_bitrate_max_ = DataRate::Zero();
  Timestamp acknowledged_bitrate_last_update_ = Timestamp::MinusInfinity();
  Timestamp time_last_decrease_ = Timestamp::MinusInfinity();
  bool has_decreased_since_last_loss_report_ = false;
  Timestamp last_loss_packet_report_ = Timestamp::MinusInfinity();
  double last_loss_ratio_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_CONGESTION_CONTROLLER_VRTC_CC_LOSS_BASED_BANDWIDTH_ESTIMATION_H_
