// Records of the congestion controller's inputs (sent packets, what the
// transport-wide feedback says about them, network and stream changes) and of
// its output (target rate, pacer settings, probe clusters).
//
//   vrtc::TransportPacketsFeedback feedback = ...;
//   for (const vrtc::PacketResult& result : feedback.SortedByReceiveTime())
//     delay_estimator.Add(result.sent_packet.send_time, result.receive_time);
#ifndef API_TRANSPORT_NETWORK_TYPES_H_
#define API_TRANSPORT_NETWORK_TYPES_H_

#include <stdint.h>

#include <vector>

#include "absl/types/optional.h"
#include "api/units/data_rate.h"
#include "api/units/data_size.h"
#include "api/units/time_delta.h"
#include "api/units/timestamp.h"

namespace vrtc {

// Which probe cluster (if any) a packet was paced in.
struct PacedPacketInfo {
  static constexpr int kNotAProbe = -1;

  bool operator==(const PacedPacketInfo& o) const {
    return send_bitrate_bps == o.send_bitrate_bps && probe_cluster_id == o.probe_cluster_id &&
           probe_cluster_min_probes == o.probe_cluster_min_probes &&
           probe_cluster_min_bytes == o.probe_cluster_min_bytes &&
           probe_cluster_bytes_sent == o.probe_cluster_bytes_sent;
  }

  int send_bitrate_bps = -1;
  int probe_cluster_id = kNotAProbe;
  int probe_cluster_min_probes = -1;
  int probe_cluster_min_bytes = -1;
  int probe_cluster_bytes_sent = 0;
};

struct SentPacket {
  Timestamp send_time = Timestamp::PlusInfinity();
  DataSize size = DataSize::Zero();
  // Bytes sent but not yet acknowledged before this packet.
  DataSize prior_unacknowledged_data = DataSize::Zero();
  PacedPacketInfo pacing_info;
  bool audio = false;
  // Transport-wide sequence number, unwrapped to 64 bits.
  int64_t sequence_number = 0;
  DataSize data_in_flight = DataSize::Zero();
};

// One packet of a feedback report; the receive time is infinite when the
// packet was lost or not reported.
struct PacketResult {
  // The feedback order: receive time, then send time, then sequence number.
  struct ReceiveTimeOrder {
    bool operator()(const PacketResult& lhs, const PacketResult& rhs) const;
  };

  bool IsReceived() const { return receive_time.IsFinite(); }

  SentPacket sent_packet;
  Timestamp receive_time = Timestamp::PlusInfinity();
};

struct TransportPacketsFeedback {
  TransportPacketsFeedback();
  TransportPacketsFeedback(const TransportPacketsFeedback&);
  TransportPacketsFeedback& operator=(const TransportPacketsFeedback&);
  ~TransportPacketsFeedback();

  // Results with a finite receive time, in list order.
  std::vector<PacketResult> ReceivedWithSendInfo() const;
  // Results without one, in list order.
  std::vector<PacketResult> LostWithSendInfo() const;
  // The received results in feedback order.
  std::vector<PacketResult> SortedByReceiveTime() const;

  Timestamp feedback_time = Timestamp::PlusInfinity();
  Timestamp first_unacked_send_time = Timestamp::PlusInfinity();
  DataSize data_in_flight = DataSize::Zero();
  DataSize prior_in_flight = DataSize::Zero();
  std::vector<PacketResult> packet_feedbacks;
  // Arrival times of packets the sender has no send record for.
  std::vector<Timestamp> sendless_arrival_times;
};

struct NetworkAvailability {
  Timestamp at_time = Timestamp::PlusInfinity();
  bool network_available = false;
};

// Limits on the target rate; an empty field leaves the current one.
struct TargetRateConstraints {
  Timestamp at_time = Timestamp::PlusInfinity();
  absl::optional<DataRate> min_data_rate;
  absl::optional<DataRate> max_data_rate;
  absl::optional<DataRate> starting_rate;
};

struct NetworkRouteChange {
  Timestamp at_time = Timestamp::PlusInfinity();
  TargetRateConstraints constraints;
};

struct ProcessInterval {
  Timestamp at_time = Timestamp::PlusInfinity();
  // Bytes waiting in the pacer.
  absl::optional<DataSize> pacer_queue;
};

// The bandwidth a receiver's estimate message announced.
struct RemoteBitrateReport {
  Timestamp receive_time = Timestamp::PlusInfinity();
  DataRate bandwidth = DataRate::PlusInfinity();
};

struct RoundTripTimeUpdate {
  Timestamp receive_time = Timestamp::PlusInfinity();
  TimeDelta round_trip_time = TimeDelta::PlusInfinity();
  bool smoothed = false;
};

struct ReceivedPacket {
  Timestamp send_time = Timestamp::MinusInfinity();
  Timestamp receive_time = Timestamp::PlusInfinity();
  DataSize size = DataSize::Zero();
};

struct StreamsConfig {
  Timestamp at_time = Timestamp::PlusInfinity();
  absl::optional<bool> requests_alr_probing;
  absl::optional<double> pacing_factor;
  absl::optional<DataRate> min_total_allocated_bitrate;
  absl::optional<DataRate> max_padding_rate;
  absl::optional<DataRate> max_total_allocated_bitrate;
};

// Loss counts of RTCP report blocks between two reports.
struct TransportLossReport {
  Timestamp receive_time = Timestamp::PlusInfinity();
  Timestamp start_time = Timestamp::PlusInfinity();
  Timestamp end_time = Timestamp::PlusInfinity();
  uint64_t packets_lost_delta = 0;
  uint64_t packets_received_delta = 0;
};

// A request to probe one stream's path up to a bitrate.
struct StreamProbeRequest {
  uint64_t stream_key = 0;
  int64_t bitrate_bps = 0;
  int64_t restart_interval_ms = 0;
};

// The controller's view behind a target rate. The two partial targets and
// the loss state tell the target's consumers which estimate limited it.
struct NetworkEstimate {
  Timestamp at_time = Timestamp::PlusInfinity();
  DataRate bandwidth = DataRate::PlusInfinity();
  DataRate delay_based_target_rate = DataRate::PlusInfinity();
  DataRate loss_based_target_rate = DataRate::PlusInfinity();
  TimeDelta round_trip_time = TimeDelta::PlusInfinity();
  TimeDelta bwe_period = TimeDelta::PlusInfinity();
  absl::optional<int32_t> loss_based_state;
  float loss_rate_ratio = 0.0f;
};

struct TargetTransferRate {
  Timestamp at_time = Timestamp::PlusInfinity();
  NetworkEstimate network_estimate;
  DataRate target_rate = DataRate::Zero();
  DataRate stable_target_rate = DataRate::Zero();
  double cwnd_reduce_ratio = 0.0;
};

// Pacing rate = data_window / time_window; padding rate = pad_window /
// time_window.
struct PacerConfig {
  DataRate data_rate() const { return data_window / time_window; }
  DataRate pad_rate() const { return pad_window / time_window; }

  Timestamp at_time = Timestamp::PlusInfinity();
  DataSize data_window = DataSize::Zero();
  TimeDelta time_window = TimeDelta::Seconds(1);
  DataSize pad_window = DataSize::Zero();
};

struct ProbeClusterConfig {
  Timestamp at_time = Timestamp::PlusInfinity();
  DataRate target_data_rate = DataRate::Zero();
  TimeDelta target_duration = TimeDelta::Zero();
  TimeDelta min_probe_delta = TimeDelta::Zero();
  int32_t target_probe_count = 0;
  int32_t id = 0;
};

// What the controller wants changed after an event; empty fields change
// nothing.
struct NetworkControlUpdate {
  bool has_updates() const {
    return congestion_window || pacer_config || !probe_cluster_configs.empty() || target_rate;
  }

  absl::optional<DataSize> congestion_window;
  absl::optional<PacerConfig> pacer_config;
  std::vector<ProbeClusterConfig> probe_cluster_configs;
  absl::optional<TargetTransferRate> target_rate;
};


// The remote consumers' end-to-end reports that the bitrate allocator caps
// send streams with.

class BitrateAllocatorObserver;

// One report of a remote consumer of one of the call's send streams.
struct RemoteConsumerFeedback {
  // The send stream the report is about.
  BitrateAllocatorObserver* observer = nullptr;
  uint32_t peer_id = 0;
  uint32_t bitrate_bps = 0;
  uint16_t rtt_ms = 0;
  uint16_t jitter_ms = 0;
  // Redundancy the consumer expects, in percent of the media.
  uint16_t expected_fec_ratio = 0;
  uint8_t priority = 0;
  // x/255.
  uint8_t loss = 0;
  uint8_t loss_type = 0;
  int16_t spatial_layer = -1;   // -1: none
  int16_t temporal_layer = -1;  // -1: none
  uint16_t max_downgrade_layer = 0;
  // The reported bitrate without the expected redundancy; written by the
  // bitrate allocator.
  uint32_t fec_adjusted_bitrate_bps = 0;
};

}  // namespace vrtc

#endif  // API_TRANSPORT_NETWORK_TYPES_H_
