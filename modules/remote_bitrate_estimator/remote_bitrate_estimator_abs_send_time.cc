/*
 * Estimates the receive-side bandwidth from packets that carry the absolute-send-time extension.
 * Each packet updates the incoming rate and refreshes its stream's last-seen time. Large packets
 * sent early are clustered as probes, and a good cluster can set the estimate directly. Send and
 * arrival times also pass through InterArrival, then OveruseEstimator, then OveruseDetector. The
 * detector's state and the incoming rate drive remote_rate_, either at the feedback interval or
 * sooner on over-use. Stream, probe, filter and rate-control work runs under lock_, which the
 * public setters and LatestEstimate also take. Observers are called after the lock is released.
 */
#include "modules/remote_bitrate_estimator/remote_bitrate_estimator_abs_send_time.h"

#include <math.h>

#include <algorithm>
#include <limits>

#include "modules/remote_bitrate_estimator/internal/infinite_units.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {

// The 24-bit 6.18 send time shifted into 32 bits keeps 26 fractional bits.
constexpr int kAbsSendTimeFraction = 18;
constexpr int kAbsSendTimeInterArrivalUpshift = 8;
constexpr int kInterArrivalShift = kAbsSendTimeFraction + kAbsSendTimeInterArrivalUpshift;
// One second spans 2^26 ticks, so each tick is 1000 / 2^26 ms.
constexpr double kTimestampToMs = 1000.0 / static_cast<double>(1 << kInterArrivalShift);
constexpr uint32_t kTimestampGroupLengthMs = 5;
// (5 << 26) / 1000 = 335544 ticks, which is one 5 ms group.
constexpr uint32_t kTimestampGroupTicks = (kTimestampGroupLengthMs << kInterArrivalShift) / 1000;
constexpr int kMinClusterSize = 4;
// Once this many clusters exist without an improving probe, the probe history is dropped.
constexpr size_t kExpectedNumberOfProbes = 3;

// The negated comparison also maps NaN, infinity and anything at or above INT_MAX to INT_MAX.
int SaturatedBitrate(double bps) {
  if (!(bps < static_cast<double>(std::numeric_limits<int>::max())))
    return std::numeric_limits<int>::max();
  return static_cast<int>(bps);
}

}  // namespace

int RemoteBitrateEstimatorAbsSendTime::Cluster::SendBitrateBps() const {
  RTC_CHECK_GT(send_mean_ms, 0.0f);
  // Bytes per millisecond times 8000 gives bits per second. For example, 1000 bytes every 5 ms is
  // 1,600,000 bps. The check aborts on a non-positive mean, which ComputeClusters filters out.
  return SaturatedBitrate(static_cast<float>(mean_size * 8 * 1000) / send_mean_ms);
}

int RemoteBitrateEstimatorAbsSendTime::Cluster::RecvBitrateBps() const {
  RTC_CHECK_GT(recv_mean_ms, 0.0f);
  return SaturatedBitrate(static_cast<float>(mean_size * 8 * 1000) / recv_mean_ms);
}

RemoteBitrateEstimatorAbsSendTime::RemoteBitrateEstimatorAbsSendTime(
    RemoteBitrateObserver* observer, ReceiveSideBweObserver* second_observer, Clock* clock,
    const VrtcKeyValueConfig* field_trials)
    : clock_(clock),
      field_trials_(field_trials != nullptr ? field_trials : &process_trials_),
      observer_(observer),
      second_observer_(second_observer),
      detector_(field_trials_),
      incoming_bitrate_(1000, 8000),
      remote_rate_(field_trials_, /*send_side=*/false) {
  RTC_DCHECK(clock_);
  RTC_DCHECK(second_observer_);
  RTC_LOG(LS_INFO) << "RemoteBitrateEstimatorAbsSendTime: Instantiating.";
}

RemoteBitrateEstimatorAbsSendTime::~RemoteBitrateEstimatorAbsSendTime() = default;

std::vector<uint32_t> RemoteBitrateEstimatorAbsSendTime::Keys() const {
  std::vector<uint32_t> keys;
  keys.reserve(ssrcs_.size());
  for (const auto& entry : ssrcs_) keys.push_back(entry.first);
  return keys;
}

void RemoteBitrateEstimatorAbsSendTime::TimeoutStreams(int64_t now_ms) {
  for (auto it = ssrcs_.begin(); it != ssrcs_.end();) {
    // Streams not seen for more than kStreamTimeOutMs are dropped from the map.
    if (now_ms - it->second > kStreamTimeOutMs) {
      it = ssrcs_.erase(it);
    } else {
      ++it;
    }
  }
  if (ssrcs_.empty()) {
    // All streams timed out: the next packets may come from a sender with a
    // different send-time base, so grouping and filter start afresh. The
    // estimate itself is kept.
    inter_arrival_ = std::make_unique<InterArrival>(kTimestampGroupTicks, kTimestampToMs, true);
    estimator_ = std::make_unique<OveruseEstimator>(OverUseDetectorOptions());
  }
}

void RemoteBitrateEstimatorAbsSendTime::LogProbe(double send_time_ms,
                                                 int64_t arrival_time_ms) const {
  // These stay -1 when there is no earlier probe to compare with.
  int send_delta_ms = -1;
  int recv_delta_ms = -1;
  if (!probes_.empty()) {
    send_delta_ms = static_cast<int>(static_cast<int64_t>(send_time_ms) - probes_.back().send_time_ms);
    recv_delta_ms = static_cast<int>(arrival_time_ms - probes_.back().recv_time_ms);
  }
  RTC_LOG(LS_SENSITIVE) << "Probe packet received: send time=" << send_time_ms
                        << " ms, recv time=" << arrival_time_ms << " ms, send delta=" << send_delta_ms
                        << " ms, recv delta=" << recv_delta_ms << " ms.";
}

std::list<RemoteBitrateEstimatorAbsSendTime::Cluster>
RemoteBitrateEstimatorAbsSendTime::ComputeClusters() const {
  std::list<Cluster> clusters;
  // Clusters with fewer than kMinClusterSize (4) deltas, or with non-positive summed spacings, are
  // discarded. Kept clusters have their sums turned into means.
  const auto maybe_add_cluster = [&clusters](Cluster cluster) {
    if (cluster.count < kMinClusterSize || cluster.send_mean_ms <= 0.0f ||
        cluster.recv_mean_ms <= 0.0f) {
      return;
    }
    cluster.send_mean_ms /= static_cast<float>(cluster.count);
    cluster.recv_mean_ms /= static_cast<float>(cluster.count);
    cluster.mean_size /= static_cast<size_t>(cluster.count);
    clusters.push_back(cluster);
  };
  Cluster current;
  // The first probe only sets these, so n probes give n - 1 deltas.
  int64_t prev_send_time = -1;
  int64_t prev_recv_time = -1;
  for (const Probe& probe : probes_) {
    if (prev_send_time >= 0) {
      const int send_delta_ms = static_cast<int>(probe.send_time_ms - prev_send_time);
      const int recv_delta_ms = static_cast<int>(probe.recv_time_ms - prev_recv_time);
      // Only deltas of at least 1 ms on both sides count towards num_above_min_delta. Every delta
      // is still summed.
      if (send_delta_ms >= 1 && recv_delta_ms >= 1) ++current.num_above_min_delta;
      // A probe sent at a clearly different spacing starts another cluster.
      if (current.count > 0 &&
          !(fabsf(static_cast<float>(send_delta_ms) -
                  current.send_mean_ms / static_cast<float>(current.count)) < 2.5f)) {
        maybe_add_cluster(current);
        current = Cluster();
      }
      current.send_mean_ms += static_cast<float>(send_delta_ms);
      current.recv_mean_ms += static_cast<float>(recv_delta_ms);
      current.mean_size += probe.payload_size;
      ++current.count;
    }
    prev_send_time = probe.send_time_ms;
    prev_recv_time = probe.recv_time_ms;
  }
  maybe_add_cluster(current);
  return clusters;
}

std::list<RemoteBitrateEstimatorAbsSendTime::Cluster>::const_iterator
RemoteBitrateEstimatorAbsSendTime::FindBestProbe(const std::list<Cluster>& clusters) const {
  int highest_probe_bitrate_bps = 0;
  auto best = clusters.end();
  for (auto it = clusters.begin(); it != clusters.end(); ++it) {
    if (it->send_mean_ms == 0 || it->recv_mean_ms == 0) continue;
    // Most probes must have been spaced, and received about as fast as sent.
    if (it->num_above_min_delta > it->count / 2 && it->recv_mean_ms - it->send_mean_ms <= 2.0f &&
        it->send_mean_ms - it->recv_mean_ms <= 5.0f) {
      // The lower of the send and receive rates is taken as the probe's rate.
      const int probe_bitrate_bps = std::min(it->SendBitrateBps(), it->RecvBitrateBps());
      if (probe_bitrate_bps > highest_probe_bitrate_bps) {
        highest_probe_bitrate_bps = probe_bitrate_bps;
        best = it;
      }
    } else {
      RTC_LOG(LS_INFO) << "Probe failed, sent at " << it->SendBitrateBps() << " bps, received at "
                       << it->RecvBitrateBps() << " bps. Mean send delta: " << it->send_mean_ms
                       << " ms, mean recv delta: " << it->recv_mean_ms
                       << " ms, num probes: " << it->count;
      // The first failing cluster ends the search. Later clusters are never checked, so an earlier
      // success is what gets returned.
      break;
    }
  }
  return best;
}

bool RemoteBitrateEstimatorAbsSendTime::IsBitrateImproving(int probe_bitrate_bps) const {
  // Without a valid estimate any positive probe counts. With one, the probe must beat the current
  // estimate.
  const bool initial_probe = !remote_rate_.ValidEstimate() && probe_bitrate_bps > 0;
  const bool bitrate_above_estimate =
      remote_rate_.ValidEstimate() && probe_bitrate_bps > remote_rate_.LatestEstimate().bps();
  return initial_probe || bitrate_above_estimate;
}

RemoteBitrateEstimatorAbsSendTime::ProbeResult RemoteBitrateEstimatorAbsSendTime::ProcessClusters(
    int64_t now_ms) {
  const std::list<Cluster> clusters = ComputeClusters();
  if (clusters.empty()) {
    // No cluster yet: keep a bounded window of the latest probes.
    if (probes_.size() >= kMaxProbePackets) probes_.pop_front();
    return ProbeResult::kNoUpdate;
  }
  const auto best = FindBestProbe(clusters);
  if (best != clusters.end()) {
    const int probe_bitrate_bps = std::min(best->SendBitrateBps(), best->RecvBitrateBps());
    if (IsBitrateImproving(probe_bitrate_bps)) {
      RTC_LOG(LS_INFO) << "Probe successful, sent at " << best->SendBitrateBps()
                       << " bps, received at " << best->RecvBitrateBps()
                       << " bps. Mean send delta: " << best->send_mean_ms
                       << " ms, mean recv delta: " << best->recv_mean_ms
                       << " ms, num probes: " << best->count;
      // The probe rate replaces the estimate directly, without going through the detector.
      remote_rate_.SetEstimate(DataRate::BitsPerSec(probe_bitrate_bps), Timestamp::Millis(now_ms));
      return ProbeResult::kBitrateUpdated;
    }
  }
  // Enough clusters were seen to judge the probing: start over.
  if (clusters.size() >= kExpectedNumberOfProbes) probes_.clear();
  return ProbeResult::kNoUpdate;
}

void RemoteBitrateEstimatorAbsSendTime::IncomingPacket(int64_t arrival_time_ms,
                                                       size_t payload_size,
                                                       const ParsedRtpHeader& header) {
  // Packets without the extension are not counted in the incoming rate either.
  if (!header.extension.has_absolute_send_time) return;
  const uint32_t send_time_24bits = header.extension.absolute_send_time;
  RTC_CHECK_LT(send_time_24bits, 1ul << 24) << "send_time_24bits < (1ul << 24)";
  if (!uma_recorded_) {
    // This records once per instance, adding 2 to a 4-bucket enumeration, and only if the
    // histogram exists.
    if (MetricsHistogram* histogram = GetEnumerationHistogram("VRTC.BWE.Types", 4))
      histogram->Add(2);
    uma_recorded_ = true;
  }
  // The 6.18 send time gets 8 more fractional bits so that a 32-bit wrap
  // matches the 64 s wrap of the extension.
  const uint32_t timestamp = send_time_24bits << kAbsSendTimeInterArrivalUpshift;
  // For example, a 6.18 value of 1 << 18 (1 s) becomes timestamp 1 << 26, which is 1000 ms.
  const double send_time_ms = static_cast<double>(timestamp) * kTimestampToMs;

  const int64_t now_ms = clock_->NowMs();
  // A gap longer than the rate window restarts the rate from the packets
  // after it.
  if (incoming_bitrate_.Rate(arrival_time_ms)) {
    incoming_bitrate_initialized_ = true;
  } else if (incoming_bitrate_initialized_) {
    incoming_bitrate_.Reset();
    incoming_bitrate_initialized_ = false;
  }
  incoming_bitrate_.Update(static_cast<int64_t>(payload_size), arrival_time_ms);
  // This marks the start of the initial probing interval used below.
  if (first_packet_time_ms_ == -1) first_packet_time_ms_ = now_ms;

  uint32_t ts_delta = 0;
  int64_t t_delta = 0;
  int size_delta = 0;
  bool update_estimate = false;
  uint32_t target_bitrate_bps = 0;
  std::vector<uint32_t> ssrcs;
  {
    rtc::RecursiveLockScope scope(&lock_);
    TimeoutStreams(now_ms);
    // The stream is refreshed after the timeout sweep, so the current packet's stream always
    // survives it. If every stream had timed out, the filters were rebuilt before this packet
    // reaches them.
    ssrcs_[header.ssrc] = now_ms;

    // Packets above kMinProbePacketSize count as probes while there is no valid estimate, or
    // during kInitialProbingIntervalMs after the first packet.
    if (payload_size > kMinProbePacketSize &&
        (!remote_rate_.ValidEstimate() || now_ms - first_packet_time_ms_ < kInitialProbingIntervalMs)) {
      // Only the first kMaxProbePackets probes are logged. Later ones are still stored and
      // clustered.
      if (total_probes_received_ < kMaxProbePackets) LogProbe(send_time_ms, arrival_time_ms);
      // The send time is truncated to whole milliseconds here.
      probes_.push_back(Probe{static_cast<int64_t>(send_time_ms), arrival_time_ms, payload_size});
      ++total_probes_received_;
      if (ProcessClusters(now_ms) == ProbeResult::kBitrateUpdated) update_estimate = true;
    }
    if (inter_arrival_->ComputeDeltas(timestamp, arrival_time_ms, now_ms, payload_size, &ts_delta,
                                      &t_delta, &size_delta)) {
      // This equals ts_delta * kTimestampToMs. For example, 335544 ticks is about 5 ms.
      const double ts_delta_ms = (1000.0 * ts_delta) / (1 << kInterArrivalShift);
      // The estimator sees the detector's state from before this group's Detect call.
      estimator_->Update(t_delta, ts_delta_ms, size_delta, detector_.State(), arrival_time_ms);
      detector_.Detect(estimator_->offset(), ts_delta_ms, static_cast<int>(estimator_->num_of_deltas()),
                       arrival_time_ms);
    }

    if (!update_estimate) {
      // Report at the feedback interval, or at once on an over-use that may
      // reduce the estimate further.
      if (last_update_ms_ == -1 || now_ms - last_update_ms_ > remote_rate_.GetFeedbackInterval().ms()) {
        update_estimate = true;
      } else if (detector_.State() == BandwidthUsage::kBwOverusing) {
        const absl::optional<uint32_t> incoming_rate = incoming_bitrate_.Rate(arrival_time_ms);
        if (incoming_rate && remote_rate_.TimeToReduceFurther(Timestamp::Millis(now_ms),
                                                              DataRate::BitsPerSec(*incoming_rate))) {
          update_estimate = true;
        }
      }
    }

    if (update_estimate) {
      const RateControlInput input(detector_.State(),
                                   bwe_internal::OptionalRate(incoming_bitrate_.Rate(arrival_time_ms)));
      target_bitrate_bps =
          static_cast<uint32_t>(remote_rate_.Update(&input, Timestamp::Millis(now_ms)).bps());
      // Nothing is reported until the rate controller holds a valid estimate.
      update_estimate = remote_rate_.ValidEstimate();
      // The stream list is read under the lock, so it matches the reported rate.
      ssrcs = Keys();
    }
  }
  if (update_estimate) {
    // This is written only when observers are actually told, outside the lock.
    last_update_ms_ = now_ms;
    if (observer_) observer_->OnReceiveBitrateChanged(ssrcs, target_bitrate_bps);
    second_observer_->OnReceiveBitrateChanged(ssrcs, target_bitrate_bps);
  }
}

void RemoteBitrateEstimatorAbsSendTime::Process() {}

int64_t RemoteBitrateEstimatorAbsSendTime::TimeUntilNextProcess() {
  constexpr int64_t kDisabledModuleTime = 1000;
  // Process does no work, so a fixed 1000 ms is returned.
  return kDisabledModuleTime;
}

void RemoteBitrateEstimatorAbsSendTime::OnRttUpdate(int64_t avg_rtt_ms, int64_t /*max_rtt_ms*/) {
  rtc::RecursiveLockScope scope(&lock_);
  remote_rate_.SetRtt(TimeDelta::Millis(avg_rtt_ms));
}

void RemoteBitrateEstimatorAbsSendTime::RemoveStream(uint32_t ssrc) {
  rtc::RecursiveLockScope scope(&lock_);
  ssrcs_.erase(ssrc);
}

bool RemoteBitrateEstimatorAbsSendTime::LatestEstimate(std::vector<uint32_t>* ssrcs,
                                                       uint32_t* bitrate_bps) const {
  RTC_DCHECK(ssrcs);
  RTC_DCHECK(bitrate_bps);
  rtc::RecursiveLockScope scope(&lock_);
  if (!remote_rate_.ValidEstimate()) return false;
  *ssrcs = Keys();
  *bitrate_bps = ssrcs_.empty() ? 0 : static_cast<uint32_t>(remote_rate_.LatestEstimate().bps());
  return true;
}

void RemoteBitrateEstimatorAbsSendTime::SetMinBitrate(int min_bitrate_bps) {
  rtc::RecursiveLockScope scope(&lock_);
  remote_rate_.SetMinBitrate(DataRate::BitsPerSec(min_bitrate_bps));
}

}  // namespace vrtc
