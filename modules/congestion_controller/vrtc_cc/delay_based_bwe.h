// vrtc::DelayBasedBwe: the delay-based part of send-side bandwidth
// estimation. It groups the packets of each transport-wide feedback report,
// feeds the inter-group delay variation to a trendline detector and turns
// the verdict, the acknowledged throughput and probe results into a target
// rate through send-side AIMD rate control.
//
//   vrtc::DelayBasedBwe bwe(&field_trials, event_log, /*predictor=*/nullptr);
//   bwe.SetMinBitrate(vrtc::DataRate::BitsPerSec(5000));
//   vrtc::DelayBasedBwe::Result result = bwe.IncomingPacketFeedbackVector(
//       feedback, acknowledged_bitrate, probe_bitrate, network_estimate, in_alr);
//   if (result.updated) UseTarget(result.target_bitrate);
//
// Not thread-safe; runs on the send transport controller's task queue.
#ifndef MODULES_CONGESTION_CONTROLLER_VRTC_CC_DELAY_BASED_BWE_H_
#define MODULES_CONGESTION_CONTROLLER_VRTC_CC_DELAY_BASED_BWE_H_

#include <memory>

#include "absl/types/optional.h"
#include "api/rtc_event_log/rtc_event_log.h"
#include "api/transport/network_types.h"
#include "api/transport/vrtc_key_value_config.h"
#include "modules/congestion_controller/vrtc_cc/trendline_estimator.h"
#include "modules/remote_bitrate_estimator/aimd_rate_control.h"
#include "modules/remote_bitrate_estimator/inter_arrival.h"
#include "modules/rtp_rtcp/include/network_state_estimate.h"

namespace vrtc {

class DelayBasedBwe {
 public:
  struct Result {
    bool updated = false;
    bool probe = false;
    DataRate target_bitrate = DataRate::Zero();
    bool recovered_from_overuse = false;
    bool backoff_in_alr = false;
  };

  // `key_value_config` must outlive the estimator; `event_log` and
  // `predictor` may be null.
  DelayBasedBwe(const VrtcKeyValueConfig* key_value_config, RtcEventLog* event_log,
                NetworkStatePredictor* predictor);
  virtual ~DelayBasedBwe();
  DelayBasedBwe(const DelayBasedBwe&) = delete;
  DelayBasedBwe& operator=(const DelayBasedBwe&) = delete;

  Result IncomingPacketFeedbackVector(const TransportPacketsFeedback& feedback,
                                      absl::optional<DataRate> acked_bitrate,
                                      absl::optional<DataRate> probe_bitrate,
                                      absl::optional<NetworkStateEstimate> network_estimate,
                                      bool in_alr);
  void OnRttUpdate(TimeDelta avg_rtt);
  void SetStartBitrate(DataRate start_bitrate);
  void SetMinBitrate(DataRate min_bitrate);
  // The loss-based estimator's loss ratio, which tempers the rate control.
  void SetStableLoss(float stable_loss) { rate_control_.SetStableLoss(stable_loss); }
  DataRate last_estimate() const { return rate_control_.LatestEstimate(); }
  TimeDelta GetExpectedBwePeriod() const;
  BandwidthUsage detector_state() const { return delay_detector_->State(); }

 private:
  void IncomingPacketFeedback(const PacketResult& packet_feedback, Timestamp at_time);
  Result MaybeUpdateEstimate(absl::optional<DataRate> acked_bitrate,
                             absl::optional<DataRate> probe_bitrate, bool recovered_from_overuse,
                             bool in_alr, Timestamp at_time);
  bool UpdateEstimate(Timestamp at_time, absl::optional<DataRate> acked_bitrate,
                      DataRate* target_rate);

  RtcEventLog* const event_log_;
  const VrtcKeyValueConfig* const key_value_config_;
  NetworkStatePredictor* const network_state_predictor_;
  std::unique_ptr<InterArrival> inter_arrival_;
  std::unique_ptr<DelayIncreaseDetectorInterface> delay_detector_;
  Timestamp last_seen_packet_ = Timestamp::MinusInfinity();
  bool uma_recorded_ = false;
  AimdRateControl rate_control_;
  DataRate prev_bitrate_ = DataRate::Zero();
  bool has_once_detected_overuse_ = false;
  BandwidthUsage prev_state_ = BandwidthUsage::kBwNormal;
  const bool alr_limited_backoff_enabled_;
};

}  // namespace vrtc

#endif  // MODULES_CONGESTION_CONTROLLER_VRTC_CC_DELAY_BASED_BWE_H_
