/*
 * Schedules bandwidth probes: each cluster asks for a target bitrate plus a minimum byte count and
 * packet count, and clusters are served front first. Callers add clusters with CreateProbeCluster,
 * signal outgoing packets with OnIncomingPacket, ask TimeUntilNextProbe for when to send, read
 * CurrentCluster for the packet's probe info, and report each sent probe through ProbeSent.
 * Probing stays kInactive until a packet large enough arrives while clusters are queued; it then
 * turns kActive. Once the last cluster is done it becomes kSuspended, and a new cluster takes it
 * straight back to kActive. Clusters more than 5 s old are dropped as failed when the next one is
 * created, and request and failure totals go to histograms on destruction.
 */
#include "modules/pacing/bitrate_prober.h"

#include <algorithm>

#include "rtc_base/checks.h"
#include "rtc_base/experiments/field_trial_parser.h"
#include "rtc_base/experiments/field_trial_units.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {

// A cluster that has not finished this long after its creation has failed.
constexpr int64_t kProbeClusterTimeoutMs = 5000;
// Packets at least this big may start a probe even when the cluster's
// recommended probe size is larger.
constexpr size_t kMaxProbeStartPayloadBytes = 200;

int StateValue(BitrateProber::ProbingState state) { return static_cast<int>(state); }

// When no histogram is returned for the name, the sample is dropped.
void AddToHistogram(const char* name, int min, int max, int sample) {
  if (MetricsHistogram* histogram = GetCountsHistogram(name, min, max, 50)) histogram->Add(sample);
}

}  // namespace

// Each parameter starts from the member's current value, so a key absent from both strings keeps
// its default. A key present in both takes its value from the second string.
BitrateProberConfig::BitrateProberConfig(const VrtcKeyValueConfig* key_value_config) {
  FieldTrialParameter<int> min_packets("min_probe_packets_sent", min_probe_packets_sent);
  FieldTrialParameter<TimeDelta> min_delta("min_probe_delta", min_probe_delta);
  FieldTrialParameter<TimeDelta> min_duration("min_probe_duration", min_probe_duration);
  FieldTrialParameter<TimeDelta> max_delay("max_probe_delay", max_probe_delay);
  ParseFieldTrialParameters({&min_packets, &min_delta, &min_duration, &max_delay},
                            key_value_config->Lookup("VRTC-Bwe-ProbingConfiguration"));
  ParseFieldTrialParameters({&min_packets, &min_delta, &min_duration, &max_delay},
                            key_value_config->Lookup("VRTC-Bwe-ProbingBehavior"));
  min_probe_packets_sent = min_packets.Get();
  min_probe_delta = min_delta.Get();
  min_probe_duration = min_duration.Get();
  max_probe_delay = max_delay.Get();
}

BitrateProber::BitrateProber(const VrtcKeyValueConfig& field_trials) : config_(&field_trials) {
  probing_state_ = ProbingState::kInactive;
  RTC_LOG(LS_INFO) << "Bandwidth probing enabled, set to inactive";
}

// Records the totals for the prober's whole life, including clusters that never finished.
BitrateProber::~BitrateProber() {
  AddToHistogram("VRTC.BWE.Probing.TotalProbeClustersRequested", 1, 1000, total_probe_count_);
  AddToHistogram("VRTC.BWE.Probing.TotalFailedProbeClusters", 1, 1000, total_failed_probe_count_);
}

// Suppose a cluster at 1,000,000 bps with a min_probe_delta of 2 ms. The recommended size is 500
// bytes, capped at 200, so any packet of 200 bytes or more activates probing.
void BitrateProber::OnIncomingPacket(size_t payload_size) {
  if (probing_state_ == ProbingState::kInactive && !clusters_.empty() &&
      payload_size >= std::min(RecommendedMinProbeSize(), kMaxProbeStartPayloadBytes)) {
    // Setting -1 makes TimeUntilNextProbe return 0, so the first probe goes out at once.
    next_probe_time_ms_ = -1;
    probing_state_ = ProbingState::kActive;
    RTC_LOG(LS_VERBOSE) << "Probe To kActive";
  }
}

void BitrateProber::CreateProbeCluster(int bitrate_bps, int64_t now_ms, int cluster_id) {
  ++total_probe_count_;
  // Clusters are appended in creation order, so only the front can be the oldest. Timeouts are
  // checked only here, when a new cluster arrives.
  while (!clusters_.empty() && now_ms - clusters_.front().time_created_ms > kProbeClusterTimeoutMs) {
    const PacedPacketInfo& info = clusters_.front().pace_info;
    RTC_LOG(LS_VERBOSE) << "Probe cluster timeout (bitrate:min bytes:min packets): ("
                        << info.send_bitrate_bps << ":" << info.probe_cluster_min_bytes << ":"
                        << info.probe_cluster_min_probes << ") id:" << info.probe_cluster_id;
    clusters_.pop_front();
    ++total_failed_probe_count_;
  }

  ProbeCluster cluster;
  cluster.time_created_ms = now_ms;
  cluster.pace_info.send_bitrate_bps = bitrate_bps;
  cluster.pace_info.probe_cluster_id = cluster_id;
  cluster.pace_info.probe_cluster_min_probes = config_.min_probe_packets_sent;
  cluster.pace_info.probe_cluster_min_bytes =
      static_cast<int>(static_cast<int64_t>(bitrate_bps) * config_.min_probe_duration.ms() / 8000);
  cluster.pace_info.probe_cluster_bytes_sent = 0;
  clusters_.push_back(cluster);
  RTC_LOG(LS_VERBOSE) << "Probe cluster (bitrate:min bytes:min packets): ("
                      << cluster.pace_info.send_bitrate_bps << ":"
                      << cluster.pace_info.probe_cluster_min_bytes << ":"
                      << cluster.pace_info.probe_cluster_min_probes << ") id:" << cluster_id;

  // A suspended prober has already seen real traffic, so it resumes without waiting for
  // OnIncomingPacket. From kInactive it stays inactive until such a packet arrives.
  if (probing_state_ == ProbingState::kActive) return;
  if (probing_state_ == ProbingState::kSuspended) {
    probing_state_ = ProbingState::kActive;
    return;
  }
  RTC_LOG(LS_VERBOSE) << "Probe To kInactive Now:" << StateValue(probing_state_);
  probing_state_ = ProbingState::kInactive;
}

int BitrateProber::TimeUntilNextProbe(int64_t now_ms) const {
  // -1 means no probe is due: probing is not active or no cluster is queued.
  if (probing_state_ != ProbingState::kActive || clusters_.empty()) return -1;
  if (next_probe_time_ms_ == -1) return 0;
  const int64_t time_until_probe_ms = next_probe_time_ms_ - now_ms;
  // A probe that is too late is dropped from scheduling. If the next probe was due at 1000 with a
  // 10 ms max delay, a query at 1011 sees -11 and returns -1, while a query at 1005 returns 0.
  if (time_until_probe_ms < -config_.max_probe_delay.ms()) return -1;
  return static_cast<int>(std::max<int64_t>(time_until_probe_ms, 0));
}

PacedPacketInfo BitrateProber::CurrentCluster() const {
  // Callers must ask only while a cluster is queued; an empty queue stops the process.
  RTC_CHECK(!clusters_.empty());
  PacedPacketInfo info = clusters_.front().pace_info;
  // The running byte count lives outside pace_info and is merged into the returned copy.
  info.probe_cluster_bytes_sent = clusters_.front().sent_bytes;
  return info;
}

// The bytes that two min_probe_delta intervals carry at the front cluster's bitrate.
size_t BitrateProber::RecommendedMinProbeSize() const {
  RTC_CHECK(!clusters_.empty());
  return static_cast<size_t>(static_cast<int64_t>(clusters_.front().pace_info.send_bitrate_bps) *
                             2 * config_.min_probe_delta.ms() / 8000);
}

void BitrateProber::ProbeSent(int64_t now_ms, size_t bytes) {
  // A probe reported with no cluster queued is ignored.
  if (clusters_.empty()) return;
  ProbeCluster& cluster = clusters_.front();
  if (cluster.sent_probes == 0) cluster.time_started_ms = now_ms;
  cluster.sent_bytes += static_cast<int>(bytes);
  cluster.sent_probes += 1;
  RTC_CHECK(cluster.pace_info.send_bitrate_bps > 0) << "cluster.pace_info.send_bitrate_bps > 0";
  RTC_CHECK(cluster.time_started_ms >= 0) << "cluster.time_started_ms >= 0";
  const int64_t bitrate_bps = cluster.pace_info.send_bitrate_bps;
  // The next probe is due when the bytes sent so far would have taken that long at the cluster
  // bitrate, rounded to the nearest millisecond. For 1000 bytes at 3,000,000 bps, 2.67 ms rounds
  // to 3.
  next_probe_time_ms_ =
      cluster.time_started_ms + (8000 * static_cast<int64_t>(cluster.sent_bytes) + bitrate_bps / 2) /
                                    bitrate_bps;
  // A cluster is finished only once both the byte minimum and the probe minimum are met.
  if (cluster.sent_bytes >= cluster.pace_info.probe_cluster_min_bytes &&
      cluster.sent_probes >= cluster.pace_info.probe_cluster_min_probes) {
    AddToHistogram("VRTC.BWE.Probing.ProbeClusterSizeInBytes", 1, 100000, cluster.sent_bytes);
    AddToHistogram("VRTC.BWE.Probing.ProbesPerCluster", 1, 100, cluster.sent_probes);
    AddToHistogram("VRTC.BWE.Probing.TimePerProbeCluster", 1, 10000,
                   static_cast<int>(now_ms - cluster.time_started_ms));
    RTC_LOG(LS_VERBOSE) << "Probe cluster over (bitrate:min bytes:min packets): ("
                        << cluster.pace_info.send_bitrate_bps << ":"
                        << cluster.pace_info.probe_cluster_min_bytes << ":"
                        << cluster.pace_info.probe_cluster_min_probes
                        << ") id:" << cluster.pace_info.probe_cluster_id;
    clusters_.pop_front();
  }
  if (clusters_.empty()) {
    RTC_LOG(LS_VERBOSE) << "Probe To kInactive Now:" << StateValue(probing_state_);
    // Becoming kSuspended rather than kInactive lets a later CreateProbeCluster resume at once.
    probing_state_ = ProbingState::kSuspended;
  }
}

}  // namespace vrtc
