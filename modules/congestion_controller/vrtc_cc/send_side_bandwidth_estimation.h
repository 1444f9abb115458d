// vrtc::SendSideBandwidthEstimation: combines the receiver's estimate, the
// delay-based target, the loss-based estimator's result (or, without it,
// RTCP loss fractions) and the configured limits into the target rate the
// controller publishes, with an RTT-based emergency back-off and a link
// capacity tracker for the stable target.
//
//   vrtc::SendSideBandwidthEstimation estimation(event_log, &field_trials,
//                                                vrtc::SsbestSettings::FromConfig());
//   estimation.SetBitrates(start, min, max, now);
//   estimation.UpdateDelayBasedEstimate(now, delay_target, /*loss_based_bwe=*/true);
//   vrtc::DataRate target = estimation.target_rate();
//
// Not thread-safe; runs on the send transport controller's task queue.
#ifndef MODULES_CONGESTION_CONTROLLER_VRTC_CC_SEND_SIDE_BANDWIDTH_ESTIMATION_H_
#define MODULES_CONGESTION_CONTROLLER_VRTC_CC_SEND_SIDE_BANDWIDTH_ESTIMATION_H_

#include <stdint.h>

#include <deque>
#include <string>
#include <utility>

#include "absl/types/optional.h"
#include "api/rtc_event_log/rtc_event_log.h"
#include "api/transport/network_types.h"
#include "api/transport/vrtc_key_value_config.h"
#include "modules/congestion_controller/vrtc_cc/loss_based_bandwidth_estimation.h"
#include "rtc_base/experiments/field_trial_parser.h"
#include "rtc_base/experiments/field_trial_units.h"

namespace vrtc {

// The configuration "enable_ssbest_config": smoothing of the RTCP loss
// fraction and a floor under each loss-driven decrease.
struct SsbestSettings {
  bool enabled = false;
  // The weight of the previous fraction in the smoothed one.
  float old_fraction_loss_ratio = 0.75f;
  // A loss-driven decrease keeps at least this share of the target.
  float max_decrease_bitrate_ratio = 0.85f;

  // From the switch text and the two ratio texts; an empty or non-numeric
  // ratio keeps its default instead of turning into 0.
  static SsbestSettings Parse(const std::string& enable_text, const std::string& old_ratio_text,
                              const std::string& max_decrease_text);
  // From the global configuration and the key-lookup hook.
  static SsbestSettings FromConfig();
};

// Halves the target while the RTT, corrected for how long nothing was sent,
// stays above a limit ("VRTC-Bwe-MaxRttLimit").
class RttBasedBackoff {
 public:
  explicit RttBasedBackoff(const VrtcKeyValueConfig* key_value_config);
  ~RttBasedBackoff();
  void UpdatePropagationRtt(Timestamp at_time, TimeDelta propagation_rtt);
  TimeDelta CorrectedRtt(Timestamp at_time) const;

  FieldTrialParameter<TimeDelta> rtt_limit_;
  FieldTrialParameter<double> drop_fraction_;
  FieldTrialParameter<TimeDelta> drop_interval_;
  FieldTrialParameter<DataRate> bandwidth_floor_;
  Timestamp last_propagation_rtt_update_ = Timestamp::PlusInfinity();
  TimeDelta last_propagation_rtt_ = TimeDelta::Zero();
  Timestamp last_packet_sent_ = Timestamp::MinusInfinity();
};

// A slowly rising, quickly falling estimate of the link capacity
// ("VRTC-Bwe-LinkCapacity").
class LinkCapacityTracker {
 public:
  explicit LinkCapacityTracker(const VrtcKeyValueConfig* key_value_config);
  ~LinkCapacityTracker();
  void OnStartingRate(DataRate start_rate);
  void OnDelayBasedEstimate(DataRate delay_based_estimate, Timestamp at_time);
  void OnRateUpdate(absl::optional<DataRate> acknowledged, DataRate target, Timestamp at_time);
  void OnRttBackoff(DataRate backoff_rate, Timestamp at_time);
  DataRate estimate() const;

 private:
  FieldTrialParameter<TimeDelta> tracking_rate_;
  double capacity_estimate_bps_ = 0;
  Timestamp last_link_capacity_update_ = Timestamp::MinusInfinity();
  DataRate last_delay_based_estimate_ = DataRate::PlusInfinity();
};

class SendSideBandwidthEstimation {
 public:
  // `event_log` may be null; `key_value_config` must outlive this object.
  SendSideBandwidthEstimation(RtcEventLog* event_log, const VrtcKeyValueConfig* key_value_config,
                              const SsbestSettings& ssbest);
  ~SendSideBandwidthEstimation();
  SendSideBandwidthEstimation(const SendSideBandwidthEstimation&) = delete;
  SendSideBandwidthEstimation& operator=(const SendSideBandwidthEstimation&) = delete;

  void OnRouteChange();
  DataRate target_rate() const;
  uint8_t fraction_loss() const { return last_fraction_loss_; }
  TimeDelta round_trip_time() const { return last_round_trip_time_; }
  DataRate GetEstimatedLinkCapacity() const { return link_capacity_.estimate(); }
  int GetMinBitrate() const { return static_cast<int>(min_bitrate_configured_.bps()); }
  DataRate delay_based_limit() const { return delay_based_limit_; }
  DataRate loss_based_limit() const { return loss_based_limit_; }
  DataRate receiver_limit() const { return receiver_limit_; }

  void UpdateEstimate(Timestamp at_time);
  void OnSentPacket(const SentPacket& sent_packet);
  void UpdatePropagationRtt(Timestamp at_time, TimeDelta propagation_rtt);
  void UpdateReceiverEstimate(Timestamp at_time, DataRate bandwidth, bool loss_based_bwe);
  void UpdateDelayBasedEstimate(Timestamp at_time, DataRate bitrate, bool loss_based_bwe);
  // `loss` is the loss-based estimator's mean loss ratio.
  void UpdateLossBasedEstimate(Timestamp at_time, DataRate bitrate, float loss);
  void UpdatePacketsLost(int64_t packets_lost, int64_t number_of_packets, Timestamp at_time);
  void UpdateRtt(TimeDelta rtt, Timestamp at_time);
  void SetBitrates(absl::optional<DataRate> send_bitrate, DataRate min_bitrate,
                   DataRate max_bitrate, Timestamp at_time);
  void SetSendBitrate(DataRate bitrate, Timestamp at_time);
  void SetMinMaxBitrate(DataRate min_bitrate, DataRate max_bitrate);
  void SetAcknowledgedRate(absl::optional<DataRate> acknowledged_rate, Timestamp at_time);
  void IncomingPacketFeedbackVector(const TransportPacketsFeedback& report);

  float low_loss_threshold() const { return low_loss_threshold_; }
  float high_loss_threshold() const { return high_loss_threshold_; }
  DataRate bitrate_threshold() const { return bitrate_threshold_; }

 private:
  bool IsInStartPhase(Timestamp at_time) const;
  void CapBitrateToThresholds(Timestamp at_time, DataRate bitrate);
  void UpdateMinHistory(Timestamp at_time);

  RttBasedBackoff rtt_backoff_;
  LinkCapacityTracker link_capacity_;
  std::deque<std::pair<Timestamp, DataRate>> min_bitrate_history_;
  int lost_packets_since_last_loss_update_ = 0;
  int expected_packets_since_last_loss_update_ = 0;
  absl::optional<DataRate> acknowledged_rate_;
  DataRate current_target_ = DataRate::Zero();
  DataRate last_logged_target_ = DataRate::Zero();
  DataRate min_bitrate_configured_;
  DataRate max_bitrate_configured_;
  Timestamp last_low_bitrate_log_ = Timestamp::MinusInfinity();
  bool has_decreased_since_last_fraction_loss_ = false;
  Timestamp last_loss_feedback_ = Timestamp::MinusInfinity();
  Timestamp last_loss_packet_report_ = Timestamp::MinusInfinity();
  uint8_t last_fraction_loss_ = 0;
  uint8_t last_logged_fraction_loss_ = 0;
  TimeDelta last_round_trip_time_ = TimeDelta::Zero();
  DataRate receiver_limit_ = DataRate::PlusInfinity();
  DataRate loss_based_limit_ = DataRate::PlusInfinity();
  DataRate delay_based_limit_ = DataRate::PlusInfinity();
  Timestamp time_last_decrease_ = Timestamp::MinusInfinity();
  Timestamp first_report_time_ = Timestamp::MinusInfinity();
  RtcEventLog* const event_log_;
  Timestamp last_rtc_event_log_ = Timestamp::MinusInfinity();
  float low_loss_threshold_ = 0.02f;
  float high_loss_threshold_ = 0.1f;
  DataRate bitrate_threshold_ = DataRate::Zero();
  LossBasedBandwidthEstimation loss_based_bandwidth_estimation_;
  const SsbestSettings ssbest_;
};

}  // namespace vrtc

#endif  // MODULES_CONGESTION_CONTROLLER_VRTC_CC_SEND_SIDE_BANDWIDTH_ESTIMATION_H_
