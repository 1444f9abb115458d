// vrtc::AcknowledgedBitrateEstimator: the throughput the receiver
// acknowledged in transport-wide feedback, counting each packet with the
// bytes that were unacknowledged before it was sent.
//
//   vrtc::AcknowledgedBitrateEstimator acked(&field_trials);
//   acked.IncomingPacketFeedbackVector(feedback.SortedByReceiveTime());
//   absl::optional<vrtc::DataRate> rate = acked.bitrate();
#ifndef MODULES_CONGESTION_CONTROLLER_VRTC_CC_ACKNOWLEDGED_BITRATE_ESTIMATOR_H_
#define MODULES_CONGESTION_CONTROLLER_VRTC_CC_ACKNOWLEDGED_BITRATE_ESTIMATOR_H_

#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/transport/network_types.h"
#include "api/transport/vrtc_key_value_config.h"
#include "modules/congestion_controller/vrtc_cc/bitrate_estimator.h"

namespace vrtc {

class AcknowledgedBitrateEstimator {
 public:
  explicit AcknowledgedBitrateEstimator(const VrtcKeyValueConfig* key_value_config);
  // For tests: a given (possibly mock) bitrate estimator.
  explicit AcknowledgedBitrateEstimator(std::unique_ptr<BitrateEstimator> bitrate_estimator);
  ~AcknowledgedBitrateEstimator();

  // `packet_feedback_vector` in receive-time order.
  void IncomingPacketFeedbackVector(const std::vector<PacketResult>& packet_feedback_vector);
  absl::optional<DataRate> bitrate() const { return bitrate_estimator_->bitrate(); }
  absl::optional<DataRate> PeekRate() const { return bitrate_estimator_->PeekRate(); }
  void SetAlr(bool in_alr) { in_alr_ = in_alr; }
  void SetAlrEndedTime(Timestamp alr_ended_time) { alr_ended_time_ = alr_ended_time; }

 private:
  absl::optional<Timestamp> alr_ended_time_;
  bool in_alr_ = false;
  std::unique_ptr<BitrateEstimator> bitrate_estimator_;
};

}  // namespace vrtc

#endif  // MODULES_CONGESTION_CONTROLLER_VRTC_CC_ACKNOWLEDGED_BITRATE_ESTIMATOR_H_
