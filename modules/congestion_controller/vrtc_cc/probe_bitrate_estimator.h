// vrtc::ProbeBitrateEstimator: the bitrate a probe cluster got through,
// from the send and receive spans of its packets. A cluster that arrived
// much faster than it was sent, or whose spans are empty or longer than a
// second, gives no result.
//
//   vrtc::ProbeBitrateEstimator probes(event_log);
//   for (const vrtc::PacketResult& packet : feedback.SortedByReceiveTime())
//     if (packet.sent_packet.pacing_info.probe_cluster_id > 0)
//       probes.HandleProbeAndEstimateBitrate(packet);
//   absl::optional<vrtc::DataRate> probed = probes.FetchAndResetLastEstimatedBitrate();
#ifndef MODULES_CONGESTION_CONTROLLER_VRTC_CC_PROBE_BITRATE_ESTIMATOR_H_
#define MODULES_CONGESTION_CONTROLLER_VRTC_CC_PROBE_BITRATE_ESTIMATOR_H_

#include <map>

#include "absl/types/optional.h"
#include "api/rtc_event_log/rtc_event_log.h"
#include "api/transport/network_types.h"

namespace vrtc {

class ProbeBitrateEstimator {
 public:
  // `event_log` may be null.
  explicit ProbeBitrateEstimator(RtcEventLog* event_log);
  ~ProbeBitrateEstimator();

  // Adds one packet of a probe cluster; returns the cluster's bitrate once
  // it has enough packets and the figures are sound.
  absl::optional<DataRate> HandleProbeAndEstimateBitrate(const PacketResult& packet_feedback);
  absl::optional<DataRate> FetchAndResetLastEstimatedBitrate();
  absl::optional<DataRate> last_estimate() const { return last_estimate_; }

 private:
  struct AggregatedCluster {
    int num_probes = 0;
    Timestamp first_send = Timestamp::PlusInfinity();
    Timestamp last_send = Timestamp::MinusInfinity();
    Timestamp first_receive = Timestamp::PlusInfinity();
    Timestamp last_receive = Timestamp::MinusInfinity();
    DataSize size_last_send = DataSize::Zero();
    DataSize size_first_receive = DataSize::Zero();
    DataSize size_total = DataSize::Zero();
  };

  void EraseOldClusters(Timestamp timestamp);

  std::map<int, AggregatedCluster> clusters_;
  RtcEventLog* const event_log_;
  absl::optional<DataRate> estimated_data_rate_;
  absl::optional<DataRate> last_estimate_;
};

}  // namespace vrtc

#endif  // MODULES_CONGESTION_CONTROLLER_VRTC_CC_PROBE_BITRATE_ESTIMATOR_H_
