// Bandwidth probes: bursts of packets sent at a requested rate so that the
// congestion controller can see whether the path carries it. The pacing
// controller asks when the next probe packet is due and how many bytes it
// should carry, and reports what it sent.
//
//   vrtc::BitrateProber prober(field_trials);
//   prober.CreateProbeCluster(/*bitrate_bps=*/1000000, now_ms, /*cluster_id=*/1);
//   prober.OnIncomingPacket(packet_payload_size);  // a big enough packet starts it
//   if (prober.IsProbing() && prober.TimeUntilNextProbe(now_ms) == 0) {
//     vrtc::PacedPacketInfo info = prober.CurrentCluster();
//     ... send prober.RecommendedMinProbeSize() bytes ...
//     prober.ProbeSent(now_ms, bytes_sent);
//   }
#ifndef MODULES_PACING_BITRATE_PROBER_H_
#define MODULES_PACING_BITRATE_PROBER_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>

#include "api/transport/network_types.h"
#include "api/transport/vrtc_key_value_config.h"
#include "api/units/time_delta.h"

namespace vrtc {

struct BitrateProberConfig {
  explicit BitrateProberConfig(const VrtcKeyValueConfig* key_value_config);

  // A cluster is over once it has sent this many packets and its bytes.
  int min_probe_packets_sent = 5;
  // The probe size is what the cluster rate gives in twice this time.
  TimeDelta min_probe_delta = TimeDelta::Millis(1);
  // A cluster must last at least this long at its rate.
  TimeDelta min_probe_duration = TimeDelta::Millis(15);
  // A probe later than this is no longer sent as due.
  TimeDelta max_probe_delay = TimeDelta::Millis(3);
};

class BitrateProber {
 public:
  enum class ProbingState { kDisabled = 0, kInactive = 1, kActive = 2, kSuspended = 3 };

  explicit BitrateProber(const VrtcKeyValueConfig& field_trials);
  ~BitrateProber();
  BitrateProber(const BitrateProber&) = delete;
  BitrateProber& operator=(const BitrateProber&) = delete;

  bool IsProbing() const { return probing_state_ == ProbingState::kActive; }
  ProbingState state() const { return probing_state_; }

  // A waiting cluster starts with the first packet big enough to carry a
  // probe, so that tiny audio packets do not start one they cannot fill.
  void OnIncomingPacket(size_t payload_size);
  void CreateProbeCluster(int bitrate_bps, int64_t now_ms, int cluster_id);

  // -1 when nothing is due (or the probe is overdue by more than the allowed
  // delay), else the milliseconds until the next probe, 0 for now.
  int TimeUntilNextProbe(int64_t now_ms) const;
  // The front cluster, with the bytes it has sent so far.
  PacedPacketInfo CurrentCluster() const;
  // Bytes the cluster's rate gives in 2 × min_probe_delta.
  size_t RecommendedMinProbeSize() const;
  void ProbeSent(int64_t now_ms, size_t bytes);

  size_t cluster_count() const { return clusters_.size(); }
  int total_clusters_requested() const { return total_probe_count_; }
  int total_clusters_failed() const { return total_failed_probe_count_; }

 private:
  struct ProbeCluster {
    PacedPacketInfo pace_info;
    int sent_probes = 0;
    int sent_bytes = 0;
    int64_t time_created_ms = -1;
    int64_t time_started_ms = -1;
  };

  ProbingState probing_state_ = ProbingState::kDisabled;
  std::deque<ProbeCluster> clusters_;
  int64_t next_probe_time_ms_ = -1;
  int total_probe_count_ = 0;
  int total_failed_probe_count_ = 0;
  BitrateProberConfig config_;
};

}  // namespace vrtc

#endif  // MODULES_PACING_BITRATE_PROBER_H_
