// vrtc::VrtcCcNetworkController: the send-side congestion controller of a
// call. It composes the delay-based, loss-based, throughput and probe
// estimators, the probe controller, the ALR detector and the congestion
// window into one answer per event: the encoders' target rate, the pacer's
// rates, probe clusters and an optional congestion window.
//
//   vrtc::VrtcCcNetworkControllerFactory factory;
//   std::unique_ptr<vrtc::NetworkControllerInterface> controller = factory.Create(config);
//   vrtc::NetworkControlUpdate update = controller->OnTransportPacketsFeedback(report);
//   if (update.target_rate) observer->OnTargetTransferRate(*update.target_rate);
//
// Not thread-safe: runs on the send transport controller's task queue.
#ifndef MODULES_CONGESTION_CONTROLLER_VRTC_CC_VRTC_CC_NETWORK_CONTROL_H_
#define MODULES_CONGESTION_CONTROLLER_VRTC_CC_VRTC_CC_NETWORK_CONTROL_H_

#include <stdint.h>

#include <deque>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/network_state_predictor.h"
#include "api/transport/field_trial_based_config.h"
#include "api/transport/network_control.h"
#include "modules/congestion_controller/vrtc_cc/acknowledged_bitrate_estimator.h"
#include "modules/congestion_controller/vrtc_cc/alr_detector.h"
#include "modules/congestion_controller/vrtc_cc/congestion_window_pushback_controller.h"
#include "modules/congestion_controller/vrtc_cc/delay_based_bwe.h"
#include "modules/congestion_controller/vrtc_cc/loss_based_bwe.h"
#include "modules/congestion_controller/vrtc_cc/network_state_predictor.h"
#include "modules/congestion_controller/vrtc_cc/probe_bitrate_estimator.h"
#include "modules/congestion_controller/vrtc_cc/probe_controller.h"
#include "modules/congestion_controller/vrtc_cc/send_side_bandwidth_estimation.h"
#include "modules/rtp_rtcp/include/network_state_estimate.h"
#include "rtc_base/experiments/rate_control_settings.h"
#include "rtc_base/monotonic_clock.h"

namespace vrtc {

// An optional estimate of the link from the feedback, beside the
// controller's own estimators.
class NetworkStateEstimator {
 public:
  // Deleted through the base pointer, since the controller and factory hold estimators as
  // std::unique_ptr<NetworkStateEstimator>.
  virtual ~NetworkStateEstimator() = default;
  // An empty optional means the estimator has nothing to offer yet.
  virtual absl::optional<NetworkStateEstimate> GetCurrentEstimate() = 0;
  virtual void OnTransportPacketsFeedback(const TransportPacketsFeedback& feedback) = 0;
  virtual void OnRouteChange(const NetworkRouteChange& change) = 0;
};

class NetworkStateEstimatorFactory {
 public:
  virtual ~NetworkStateEstimatorFactory() = default;
  virtual std::unique_ptr<NetworkStateEstimator> Create(
      const VrtcKeyValueConfig* key_value_config) = 0;
};


// The application's predictor source as this controller uses it: one
// predictor per controller.
class NetworkStatePredictorFactory : public NetworkStatePredictorFactoryInterface {
 public:
  // Each call hands the caller sole ownership of a new predictor through the returned unique_ptr.
  virtual std::unique_ptr<NetworkStatePredictor> CreateNetworkStatePredictor() = 0;
};

class VrtcCcNetworkController : public NetworkControllerInterface {
 public:
  // Estimator and predictor may both be null, as the unit tests pass them. With feedback_only set,
  // REMB reports and RTCP round-trip times do not move the target; the tests also see a REMB
  // logged as an error in that mode.
  VrtcCcNetworkController(NetworkControllerConfig config, bool feedback_only,
                          std::unique_ptr<NetworkStateEstimator> network_estimator,
                          std::unique_ptr<NetworkStatePredictor> network_state_predictor,
                          const rtc::MonotonicClock* clock = nullptr);
  ~VrtcCcNetworkController() override;
  // Not copyable, because the controller owns each of its estimators through a unique_ptr.
  VrtcCcNetworkController(const VrtcCcNetworkController&) = delete;
  VrtcCcNetworkController& operator=(const VrtcCcNetworkController&) = delete;

  // Every handler returns an update whose optional fields are set only when the answer changed.
  // Repeating the same constraints at a later time yields neither a target_rate nor a
  // pacer_config.
  NetworkControlUpdate OnNetworkAvailability(NetworkAvailability msg) override;
  NetworkControlUpdate OnNetworkRouteChange(NetworkRouteChange msg) override;
  NetworkControlUpdate OnAdapterType(int adapter_type) override;
  // In the tests the first call applies the construction config. It yields the starting rate as
  // target, a pacer data window and probe clusters.
  NetworkControlUpdate OnProcessInterval(ProcessInterval msg) override;
  // Outside feedback-only mode, a REMB of 50 kbps against a 300 kbps start shows up as a 50 kbps
  // target at the next process interval.
  NetworkControlUpdate OnRemoteBitrateReport(RemoteBitrateReport msg) override;
  NetworkControlUpdate OnRoundTripTimeUpdate(RoundTripTimeUpdate msg) override;
  NetworkControlUpdate OnSentPacket(SentPacket msg) override;
  NetworkControlUpdate OnReceivedPacket(ReceivedPacket msg) override;
  NetworkControlUpdate OnStreamsConfig(StreamsConfig msg) override;
  // Min, start and max are reconciled with warnings. With min 200, start 100 and max 150 kbps, the
  // target comes out at 200 kbps.
  NetworkControlUpdate OnTargetRateConstraints(TargetRateConstraints msg) override;
  NetworkControlUpdate OnTransportLossReport(TransportLossReport msg) override;
  // Feedback that carries no packets produces an update with no fields set.
  NetworkControlUpdate OnTransportPacketsFeedback(TransportPacketsFeedback msg) override;
  NetworkControlUpdate OnNetworkStateEstimate(NetworkStateEstimate msg) override;
  NetworkControlUpdate OnStreamProbe(StreamProbeRequest msg) override;
  // Another subsystem's name for the stream-probe entry.
  NetworkControlUpdate RequestStreamProbe(StreamProbeRequest msg) { return OnStreamProbe(msg); }

  // True only when construction built a loss-based estimator. The tests see this follow the global
  // LossBasedBweEnable switch; with it on, RTCP loss reports do not lower the target.
  bool has_loss_based_bwe() const { return loss_based_bwe_ != nullptr; }
  // In the tests this is true when VRTC-CongestionWindow carries MinBitrate along with QueueSize,
  // and false with QueueSize alone.
  bool has_congestion_window_pushback() const { return congestion_window_pushback_ != nullptr; }

 private:
  // Returns the probe clusters the new constraints call for, for the caller to put into its
  // update.
  std::vector<ProbeClusterConfig> ResetConstraints(TargetRateConstraints constraints);
  void ClampConstraints();
  void MaybeTriggerOnNetworkChanged(NetworkControlUpdate* update, Timestamp at_time);
  PacerConfig GetPacingRates(Timestamp at_time) const;
  void UpdateCongestionWindowSize(TimeDelta time_since_last_packet);
  void ApplyCongestionWindow(NetworkControlUpdate* update);
  void MaybeTriggerPositiveProbe(NetworkControlUpdate* update, Timestamp feedback_time);

  // Declared before key_value_config_, so it is already constructed if that pointer is made to
  // refer to it.
  FieldTrialBasedConfig own_key_value_config_;
  const VrtcKeyValueConfig* const key_value_config_;
  RtcEventLog* const event_log_;
  const bool packet_feedback_only_;
  const bool safe_reset_on_route_change_;
  const bool safe_reset_acknowledged_rate_;
  const bool use_downlink_delay_for_congestion_window_;
  const bool fall_back_to_probe_rate_;
  const bool use_min_allocatable_as_lower_bound_;
  const RateControlSettings rate_control_settings_;

  // The two const pointers are fixed for the controller's life. The estimator pointers below are
  // not const, so they can be rebuilt in place.
  const std::unique_ptr<ProbeController> probe_controller_;
  // When present, the window is handed to it, and feedback updates carry no congestion_window.
  // When null, the tests see the window in the update, never below 3000 bytes.
  const std::unique_ptr<CongestionWindowPushbackController> congestion_window_pushback_;
  std::unique_ptr<SendSideBandwidthEstimation> bandwidth_estimation_;
  std::unique_ptr<AlrDetector> alr_detector_;
  std::unique_ptr<ProbeBitrateEstimator> probe_bitrate_estimator_;
  std::unique_ptr<NetworkStateEstimator> network_estimator_;
  std::unique_ptr<NetworkStatePredictor> network_state_predictor_;
  std::unique_ptr<DelayBasedBwe> delay_based_bwe_;
  std::unique_ptr<LossBasedBwe> loss_based_bwe_;
  std::unique_ptr<AcknowledgedBitrateEstimator> acknowledged_bitrate_estimator_;

  // The config that the first OnProcessInterval applies, per the tests.
  absl::optional<NetworkControllerConfig> initial_config_;
  DataRate min_data_rate_ = DataRate::Zero();
  DataRate max_data_rate_ = DataRate::PlusInfinity();
  absl::optional<DataRate> starting_rate_;
  bool first_packet_sent_ = false;
  absl::optional<NetworkStateEstimate> estimate_;
  // Starts at minus infinity, so any real time compares as due.
  Timestamp next_loss_update_ = Timestamp::MinusInfinity();
  // These two counters accumulate the deltas from RTCP loss reports between loss updates.
  int lost_packets_since_last_loss_update_ = 0;
  int expected_packets_since_last_loss_update_ = 0;
  std::deque<int64_t> feedback_max_rtts_;
  DataRate last_loss_based_target_rate_;
  DataRate last_pushback_target_rate_;
  // Starts engaged at 0 rather than empty.
  absl::optional<uint8_t> last_estimated_fraction_loss_ = 0;
  // Infinite until a round-trip time has been measured.
  TimeDelta last_estimated_round_trip_time_ = TimeDelta::PlusInfinity();
  Timestamp last_packet_received_time_ = Timestamp::MinusInfinity();
  // The tests' first update shows a factor of 2.5: 300 kbps x 2.5 = 750 kbps, which is 93,750
  // bytes per second of data window.
  double pacing_factor_;
  DataRate min_total_allocated_bitrate_;
  DataRate max_padding_rate_;
  DataRate max_total_allocated_bitrate_ = DataRate::Zero();
  bool previously_in_alr_ = false;
  absl::optional<DataSize> current_data_window_;

  // The positive-probe rule: probe above the estimate when the link looks
  // better than it.
  std::deque<int32_t> positive_probe_rtts_;
  std::deque<int32_t> positive_probe_bwes_;
  int32_t adapter_type_ = 0;
  float smoothed_loss_ = 0.0f;
  float last_loss_ = 0.0f;
  float bwe_variance_ = 0.0f;
  int32_t bwe_mean_ = 0;
  int32_t last_rtt_ms_ = 0;
  // In the tests, positive probes come at least 2000 ms of feedback time apart.
  int64_t last_positive_probe_ms_ = 0;
  const float positive_probe_bwe_ratio_ = 0.7f;
  // Set from the global PositiveProbe switch at construction, with 0 meaning off. The tests see
  // positive probes only when a finite max rate is configured.
  const int32_t positive_probe_;
};

class VrtcCcNetworkControllerFactory : public NetworkControllerFactoryInterface {
 public:
  VrtcCcNetworkControllerFactory() = default;
  // Either factory may be null; `predictor_factory` is not owned.
  VrtcCcNetworkControllerFactory(RtcEventLog* event_log,
                                 std::unique_ptr<NetworkStateEstimatorFactory> estimator_factory,
                                 NetworkStatePredictorFactory* predictor_factory,
                                 bool feedback_only, const rtc::MonotonicClock* clock = nullptr);
  ~VrtcCcNetworkControllerFactory() override;

  // Each call builds a new controller owned by the caller.
  std::unique_ptr<NetworkControllerInterface> Create(NetworkControllerConfig config) override;
  // How often the owner should call OnProcessInterval on controllers from this factory.
  TimeDelta GetProcessInterval() const override;

 private:
  // A default-constructed factory has no event log, no estimator or predictor factory, no clock,
  // and feedback_only off.
  RtcEventLog* const event_log_ = nullptr;
  const std::unique_ptr<NetworkStateEstimatorFactory> estimator_factory_;
  NetworkStatePredictorFactory* const predictor_factory_ = nullptr;
  const bool feedback_only_ = false;
  const rtc::MonotonicClock* const clock_ = nullptr;
};

}  // namespace vrtc

#endif  // MODULES_CONGESTION_CONTROLLER_VRTC_CC_VRTC_CC_NETWORK_CONTROL_H_
