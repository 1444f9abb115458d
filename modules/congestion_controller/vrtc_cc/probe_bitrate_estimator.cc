/*
 * Collects the feedback of probe packets into one aggregate per probe cluster id, holding the send
 * and receive time spans, the total bytes and the sizes of the packets at the span edges. Once a
 * cluster reaches 80 % of its requested packet count and bytes, each further packet recomputes the
 * send and receive rates and yields a bitrate, unless a span is empty or over a second long or the
 * packets arrived over twice as fast as they were sent. A success is kept in two places:
 * FetchAndResetLastEstimatedBitrate hands it out once, and last_estimate keeps it. Each call first
 * drops clusters whose last receipt is more than a second older than the incoming packet's.
 */
#include "modules/congestion_controller/vrtc_cc/probe_bitrate_estimator.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "modules/rtp_rtcp/rtc_event_log/congestion_control_events.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// Feedback may miss a few packets of a cluster; 80 % of the asked-for
// probes and bytes are enough to judge it.
constexpr double kMinReceivedProbesRatio = 0.80;
// For example, a cluster asked for with 5 probes and 1000 bytes is judged after floor(5 × 0.8) = 4
// packets and 800 bytes.
constexpr double kMinReceivedBytesRatio = 0.80;
// A cluster received more than twice as fast as it was sent was bunched up
// somewhere on the way; its rate says nothing about the bottleneck.
constexpr double kMaxValidRatio = 2.0;
// Below 90 % of the send rate the path is the limit; report a little under
// the received rate so the next probe does not overshoot again.
constexpr float kMinRatioForUnsaturatedLink = 0.9f;
// Applied only when the receive rate is under 90 % of the send rate.
constexpr float kTargetUtilizationFraction = 0.95f;
// A cluster is erased once its last receipt is more than this far behind the newest receive time.
constexpr TimeDelta kMaxClusterHistory = TimeDelta::Seconds(1);
// A send or receive span longer than this rejects the cluster.
constexpr TimeDelta kMaxProbeInterval = TimeDelta::Seconds(1);

}  // namespace

ProbeBitrateEstimator::ProbeBitrateEstimator(RtcEventLog* event_log) : event_log_(event_log) {}

ProbeBitrateEstimator::~ProbeBitrateEstimator() = default;

absl::optional<DataRate> ProbeBitrateEstimator::HandleProbeAndEstimateBitrate(
    const PacketResult& packet_feedback) {
  // operator[] below creates an empty cluster for a new id; its infinite bounds are replaced by
  // the first packet.
  const int cluster_id = packet_feedback.sent_packet.pacing_info.probe_cluster_id;
  // Erasing first means a stale cluster that reuses this id starts again from empty.
  EraseOldClusters(packet_feedback.receive_time);

  AggregatedCluster* cluster = &clusters_[cluster_id];
  const SentPacket& sent = packet_feedback.sent_packet;
  if (sent.send_time < cluster->first_send)
    cluster->first_send = sent.send_time;
  // Strictly later only: a packet sent at the same instant as the current last one does not
  // replace size_last_send.
  if (sent.send_time > cluster->last_send) {
    cluster->last_send = sent.send_time;
    cluster->size_last_send = sent.size;
  }
  // Strictly earlier only, so on a tie the earlier-handled packet stays the first received.
  if (packet_feedback.receive_time < cluster->first_receive) {
    cluster->first_receive = packet_feedback.receive_time;
    cluster->size_first_receive = sent.size;
  }
  if (packet_feedback.receive_time > cluster->last_receive)
    cluster->last_receive = packet_feedback.receive_time;
  cluster->size_total += sent.size;
  cluster->num_probes += 1;

  // Until both thresholds are met, packets only accumulate; after that, every further packet of
  // the cluster recomputes and may return a new rate.
  const int min_probes =
      static_cast<int>(std::floor(sent.pacing_info.probe_cluster_min_probes * kMinReceivedProbesRatio));
  const DataSize min_size = DataSize::Bytes(
      std::llround(sent.pacing_info.probe_cluster_min_bytes * kMinReceivedBytesRatio));
  if (cluster->num_probes < min_probes || cluster->size_total < min_size)
    return absl::nullopt;

  const TimeDelta send_interval = cluster->last_send - cluster->first_send;
  const TimeDelta receive_interval = cluster->last_receive - cluster->first_receive;
  // A single packet, or packets sharing one send or receive time, gives a zero span and is
  // rejected here.
  if (send_interval <= TimeDelta::Zero() || send_interval > kMaxProbeInterval ||
      receive_interval <= TimeDelta::Zero() || receive_interval > kMaxProbeInterval) {
    RTC_LOG(LS_INFO) << "Probing unsuccessful, invalid send/receive interval"
                     << " [cluster id: " << cluster_id
                     << "] [send interval: " << send_interval.ms() << " ms]"
                     << " [receive interval: " << receive_interval.ms() << " ms]";
    if (event_log_) {
      event_log_->Log(std::make_unique<RtcEventProbeResultFailure>(
          cluster_id, ProbeFailureReason::kInvalidSendReceiveInterval));
    }
    return absl::nullopt;
  }
  // The last packet sent took no part in the send span, nor the first
  // received in the receive span.
  const double send_bits = 8.0 * (cluster->size_total - cluster->size_last_send).bytes();
  const double receive_bits = 8.0 * (cluster->size_total - cluster->size_first_receive).bytes();
  const double send_rate_bps = send_bits * 1e6 / send_interval.us();
  const double receive_rate_bps = receive_bits * 1e6 / receive_interval.us();
  // A ratio over 2 rejects the cluster; a ratio under 1 means the path slowed the packets down.
  const double ratio = receive_rate_bps / send_rate_bps;
  if (ratio > kMaxValidRatio) {
    RTC_LOG(LS_INFO) << "Probing unsuccessful, receive/send ratio too high"
                     << " [cluster id: " << cluster_id << "] [send: " << send_bits / 8
                     << " bytes / " << send_interval.ms() << " ms = " << send_rate_bps / 1000
                     << " kb/s] [receive: " << receive_bits / 8 << " bytes / "
                     << receive_interval.ms() << " ms = " << receive_rate_bps / 1000
                     << " kb/s] [ratio: " << ratio << " > kMaxValidRatio (" << kMaxValidRatio
                     << ")]";
    if (event_log_) {
      event_log_->Log(std::make_unique<RtcEventProbeResultFailure>(
          cluster_id, ProbeFailureReason::kInvalidSendReceiveRatio));
    }
    return absl::nullopt;
  }
  RTC_LOG(LS_SENSITIVE) << "Probing successful"
                        << " [cluster id: " << cluster_id << "] [send: " << send_bits / 8
                        << " bytes / " << send_interval.ms() << " ms = " << send_rate_bps / 1000
                        << " kb/s] [receive: " << receive_bits / 8 << " bytes / "
                        << receive_interval.ms() << " ms = " << receive_rate_bps / 1000
                        << " kb/s]";
  // Example: sent at 4 Mbps and received at 3 Mbps, 3e6 is below round(0.9 × 4e6) = 3.6e6, so the
  // result is 0.95 × 3e6 = 2.85 Mbps; received at 3.8 Mbps, the result is min(4, 3.8) = 3.8 Mbps.
  double result_bps = std::min(send_rate_bps, receive_rate_bps);
  if (receive_rate_bps < std::round(kMinRatioForUnsaturatedLink * send_rate_bps))
    result_bps = std::round(kTargetUtilizationFraction * receive_rate_bps);
  const DataRate result = DataRate::BitsPerSec(static_cast<int64_t>(result_bps));
  if (event_log_) {
    event_log_->Log(
        std::make_unique<RtcEventProbeResultSuccess>(cluster_id, static_cast<int32_t>(result.bps())));
  }
  // last_estimate_ persists; estimated_data_rate_ is cleared by the fetch.
  last_estimate_ = result;
  estimated_data_rate_ = result;
  return result;
}

// Returns the newest success since the previous fetch, and nullopt until the next success.
absl::optional<DataRate> ProbeBitrateEstimator::FetchAndResetLastEstimatedBitrate() {
  absl::optional<DataRate> estimated = estimated_data_rate_;
  estimated_data_rate_.reset();
  return estimated;
}

void ProbeBitrateEstimator::EraseOldClusters(Timestamp timestamp) {
  for (auto it = clusters_.begin(); it != clusters_.end();) {
    // Strict comparison: a cluster whose last receipt is exactly one second old is kept.
    if (it->second.last_receive + kMaxClusterHistory < timestamp)
      it = clusters_.erase(it);
    else
      ++it;
  }
}

}  // namespace vrtc
