// vrtc::AimdRateControl: turns an over-use hypothesis and the measured
// throughput into a bitrate estimate, by additive or multiplicative increase
// while the path is normal and a multiplicative back-off on over-use, helped
// by a smoothed model of the link capacity seen at past over-uses.
//
// Used by the receive-side estimators (send_side = false) and the send-side
// delay-based estimator (send_side = true). Not thread-safe: the owner
// serialises every call.
//
//   vrtc::AimdRateControl control(&field_trials, /*send_side=*/false);
//   vrtc::RateControlInput input(detector.State(), incoming_rate);
//   vrtc::DataRate target = control.Update(&input, now);
//   if (control.ValidEstimate()) observer->OnReceiveBitrateChanged(ssrcs, target.bps());
#ifndef MODULES_REMOTE_BITRATE_ESTIMATOR_AIMD_RATE_CONTROL_H_
#define MODULES_REMOTE_BITRATE_ESTIMATOR_AIMD_RATE_CONTROL_H_

#include <stdint.h>

#include "absl/types/optional.h"
#include "api/transport/vrtc_key_value_config.h"
#include "api/units/data_rate.h"
#include "api/units/time_delta.h"
#include "api/units/timestamp.h"
#include "modules/remote_bitrate_estimator/include/bwe_defines.h"
#include "modules/rtp_rtcp/include/network_state_estimate.h"
#include "rtc_base/experiments/field_trial_parser.h"
#include "rtc_base/experiments/field_trial_units.h"

namespace vrtc {

// The link capacity seen at over-uses, smoothed, with its normalised
// deviation; the bounds are three deviations either side.
class LinkCapacityModel {
 public:
  // Plus infinity without an estimate.
  DataRate UpperBound() const;
  // Zero without an estimate.
  DataRate LowerBound() const;
  void OnOveruseDetected(DataRate acknowledged_rate);
  void Reset() { estimate_kbps_.reset(); }
  bool has_estimate() const { return estimate_kbps_.has_value(); }
  DataRate estimate() const;

 private:
  double deviation_estimate_kbps() const;

  absl::optional<double> estimate_kbps_;
  double deviation_kbps_ = 0.4;
};

class AimdRateControl {
 public:
  // `key_value_config` is read during construction only.
  AimdRateControl(const VrtcKeyValueConfig* key_value_config, bool send_side);
  ~AimdRateControl();

  void SetStartBitrate(DataRate start_bitrate);
  void SetMinBitrate(DataRate min_bitrate);
  // True once the first over-use, five seconds of throughput, a start
  // bitrate or an explicit estimate initialised the controller.
  bool ValidEstimate() const { return bitrate_is_initialized_; }
  DataRate LatestEstimate() const { return current_bitrate_; }
  void SetRtt(TimeDelta rtt) { rtt_ = rtt; }
  void SetInAlr(bool in_alr) { in_alr_ = in_alr; }
  void SetNetworkStateEstimate(const absl::optional<NetworkStateEstimate>& estimate) {
    network_estimate_ = estimate;
  }
  void SetStableLoss(float stable_loss) { stable_loss_ = stable_loss; }

  // How often the estimate should be reported: an 80-byte RTCP packet at 5 %
  // of the estimate, between 200 ms and 1 s.
  TimeDelta GetFeedbackInterval() const;
  // Whether another back-off is allowed this soon after the last change.
  bool TimeToReduceFurther(Timestamp at_time, DataRate estimated_throughput) const;
  bool InitialTimeToReduceFurther(Timestamp at_time) const;

  // `input` must not be null. Returns the new estimate.
  DataRate Update(const RateControlInput* input, Timestamp at_time);
  void SetEstimate(DataRate bitrate, Timestamp at_time);

  // The additive increase: about one average packet per response time.
  double GetNearMaxIncreaseRateBpsPerSecond() const;
  // How long the last back-off takes to win back at the additive rate.
  TimeDelta GetExpectedBandwidthPeriod() const;

 private:
  enum class RateControlState { kRcHold = 0, kRcIncrease = 1, kRcDecrease = 2 };

  DataRate ChangeBitrate(DataRate new_bitrate, const RateControlInput& input, Timestamp at_time);
  DataRate ClampBitrate(DataRate new_bitrate, DataRate estimated_throughput) const;
  DataRate MultiplicativeRateIncrease(Timestamp at_time, Timestamp last_time,
                                      DataRate current_bitrate) const;
  DataRate AdditiveRateIncrease(Timestamp at_time, Timestamp last_time) const;
  void ChangeState(const RateControlInput& input, Timestamp at_time);

  DataRate min_configured_bitrate_ = DataRate::BitsPerSec(5000);
  DataRate current_bitrate_ = DataRate::BitsPerSec(30000000);
  DataRate latest_estimated_throughput_ = DataRate::BitsPerSec(30000000);
  LinkCapacityModel link_capacity_;
  absl::optional<NetworkStateEstimate> network_estimate_;
  RateControlState rate_control_state_ = RateControlState::kRcHold;
  Timestamp time_last_bitrate_change_ = Timestamp::MinusInfinity();
  Timestamp time_last_bitrate_decrease_ = Timestamp::MinusInfinity();
  Timestamp time_first_throughput_estimate_ = Timestamp::MinusInfinity();
  bool bitrate_is_initialized_ = false;
  double beta_;
  bool in_alr_ = false;
  TimeDelta rtt_ = TimeDelta::Millis(200);
  float stable_loss_ = 0.0f;
  const bool send_side_;
  const bool in_experiment_;
  const bool no_bitrate_increase_in_alr_;
  const bool smoothing_experiment_;
  const bool estimate_bounded_backoff_;
  const bool estimate_bounded_increase_;
  absl::optional<DataRate> last_decrease_;
  FieldTrialOptional<TimeDelta> initial_backoff_interval_;
  FieldTrialParameter<DataRate> low_throughput_threshold_;
  FieldTrialOptional<double> capacity_deviation_ratio_threshold_;
  FieldTrialOptional<double> capacity_limit_deviation_factor_;
};

}  // namespace vrtc

#endif  // MODULES_REMOTE_BITRATE_ESTIMATOR_AIMD_RATE_CONTROL_H_
