/*
 * Turns transport-wide feedback into acknowledged throughput. For each result, it feeds the
 * receive time and acknowledged bytes to the owned BitrateEstimator, together with the current ALR
 * flag set by SetAlr. The key-value constructor delegates to the one that takes an estimator. Once
 * SetAlrEndedTime has been called, the first packet sent after that time asks the estimator for a
 * fast rate change and clears the stored time, so this happens once for each ALR end.
 */
#include "modules/congestion_controller/vrtc_cc/acknowledged_bitrate_estimator.h"

#include <utility>

namespace vrtc {

AcknowledgedBitrateEstimator::AcknowledgedBitrateEstimator(
    const VrtcKeyValueConfig* key_value_config)
    : AcknowledgedBitrateEstimator(std::make_unique<BitrateEstimator>(key_value_config)) {}

AcknowledgedBitrateEstimator::AcknowledgedBitrateEstimator(
    std::unique_ptr<BitrateEstimator> bitrate_estimator)
    : bitrate_estimator_(std::move(bitrate_estimator)) {}

AcknowledgedBitrateEstimator::~AcknowledgedBitrateEstimator() = default;

void AcknowledgedBitrateEstimator::IncomingPacketFeedbackVector(
    const std::vector<PacketResult>& packet_feedback_vector) {
  for (const PacketResult& packet : packet_feedback_vector) {
    // The first packet sent after the application-limited region ended
    // starts a ramp the smoothed estimate must be free to follow.
    if (alr_ended_time_ && packet.sent_packet.send_time > *alr_ended_time_) {
      bitrate_estimator_->ExpectFastRateChange();
      alr_ended_time_.reset();
    }
    // Bytes that were untracked before this send are credited here, for example 1000 + 300 = 1300.
    const DataSize acknowledged =
        packet.sent_packet.size + packet.sent_packet.prior_unacknowledged_data;
    bitrate_estimator_->Update(packet.receive_time, acknowledged, in_alr_);
  }
}

}  // namespace vrtc
