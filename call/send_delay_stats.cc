/*
 * Measures, per tracked SSRC, the time from handing a packet to the transport until its sent
 * report arrives. OnSendPacket records a packet under its transport-wide id, extended to 64 bits
 * by a shared unwrapper. OnSentPacket finds it again without moving the unwrapper, turns the gap
 * into a delay and feeds both the periodic AvgCounter and the resettable accumulator for that
 * SSRC. RemoveOld trims packets whose report never came, smallest id first, on every tracked send.
 * The destructor logs the losses and reports each stream's periodic average.
 */
#include "call/send_delay_stats.h"

#include <utility>

#include "rtc_base/logging.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {
// A stream's average is worth a histogram sample only with enough periods.
constexpr int64_t kMinRequiredPeriodicSamples = 5;
}  // namespace

SendDelayStats::SendDelayStats(Clock* clock) : clock_(clock) {}

// Streams with fewer than five periodic samples are left out of both the histogram and the log.
SendDelayStats::~SendDelayStats() {
  if (num_old_packets_ > 0 || num_skipped_packets_ > 0) {
    RTC_LOG(LS_WARNING) << "Delay stats: number of old packets " << num_old_packets_
                        << ", skipped packets " << num_skipped_packets_
                        << ". Number of streams " << send_delay_counters_.size();
  }
  rtc::RecursiveLockScope scope(&lock_);
  for (auto& entry : send_delay_counters_) {
    const AggregatedStats stats = entry.second->GetStats();
    if (stats.num_samples < kMinRequiredPeriodicSamples) continue;
    if (MetricsHistogram* histogram = GetCountsHistogram("VRTC.Video.SendDelayInMs", 1, 10000, 50)) {
      histogram->Add(stats.average);
    }
    RTC_LOG(LS_INFO) << "VRTC.Video.SendDelayInMs, " << stats.ToString();
  }
}

void SendDelayStats::AddSsrcs(const std::vector<uint32_t>& ssrcs) {
  rtc::RecursiveLockScope scope(&lock_);
  if (ssrcs_.size() > kMaxSsrcs) return;
  ssrcs_.insert(ssrcs.begin(), ssrcs.end());
}

void SendDelayStats::RemoveSsrc(uint32_t ssrc) {
  rtc::RecursiveLockScope scope(&lock_);
  ssrcs_.erase(ssrc);
  // The SSRC's counters go with it, so a later GetAndResetStats returns false and the destructor
  // does not report it.
  send_delay_counters_.erase(ssrc);
  accumulators_.erase(ssrc);
  // Waiting packets of that SSRC are removed one by one, since the map is keyed by id, not by
  // SSRC.
  for (auto it = packets_.begin(); it != packets_.end();) {
    it = it->second.ssrc == ssrc ? packets_.erase(it) : std::next(it);
  }
}

void SendDelayStats::OnSendPacket(uint16_t packet_id, int64_t capture_time_ms, uint32_t ssrc) {
  rtc::RecursiveLockScope scope(&lock_);
  // Every id moves the unwrapper, so that ids of streams not tracked here
  // do not open gaps it would misread as wraps.
  const int64_t id = unwrapper_.Unwrap(packet_id);
  // Untracked SSRCs stop here, after the unwrap, and leave no entry.
  if (ssrcs_.find(ssrc) == ssrcs_.end()) return;
  const int64_t now_ms = clock_->NowMs();
  // Stale packets are trimmed before the size check, so room they free counts for this packet.
  RemoveOld(now_ms);
  // The check rejects only once more than 2000 are waiting, so 2001 can wait at once.
  if (packets_.size() > kMaxPacketMapSize) {
    ++num_skipped_packets_;
    return;
  }
  packets_.emplace(id, Packet{ssrc, capture_time_ms, now_ms});
}

bool SendDelayStats::OnSentPacket(int packet_id, int64_t time_ms) {
  if (packet_id == -1) return false;
  rtc::RecursiveLockScope scope(&lock_);
  // UnwrapWithoutUpdate extends the 16-bit id near the last sent one without moving the unwrapper:
  // after 65535 and 0 were sent as 65535 and 65536, a report for 0 finds 65536.
  auto it = packets_.find(unwrapper_.UnwrapWithoutUpdate(static_cast<uint16_t>(packet_id)));
  if (it == packets_.end()) return false;
  const uint32_t ssrc = it->second.ssrc;
  // A packet whose SSRC is no longer tracked gives no sample.
  if (ssrcs_.find(ssrc) == ssrcs_.end()) return false;

  // The delay runs from when OnSendPacket saw the packet, not from capture; capture time only ages
  // packets in RemoveOld.
  const int delay_ms = static_cast<int>(time_ms - it->second.send_time_ms);
  std::unique_ptr<AvgCounter>& counter = send_delay_counters_[ssrc];
  // The periodic counter is created on the first delay, so only SSRCs with a sent report count in
  // the destructor's stream number.
  if (!counter) counter = std::make_unique<AvgCounter>(clock_, nullptr, false);
  counter->Add(delay_ms);
  accumulators_[ssrc].Add(delay_ms);
  // Erased after use, so a second report for the same id returns false.
  packets_.erase(it);
  return true;
}

bool SendDelayStats::GetAndResetStats(uint32_t ssrc, AggregatedStats* stats) {
  rtc::RecursiveLockScope scope(&lock_);
  auto it = accumulators_.find(ssrc);
  if (it == accumulators_.end() || it->second.Empty()) return false;
  *stats = it->second.ComputeStats();
  // Replacing the accumulator resets it for the next read while the periodic counter keeps
  // running.
  it->second = AggregatedCounter();
  return true;
}

void SendDelayStats::RemoveOld(int64_t now_ms) {
  while (!packets_.empty()) {
    auto oldest = packets_.begin();
    // Begin is the smallest unwrapped id; the loop stops at the first packet younger than 11000 ms
    // by capture time.
    if (now_ms - oldest->second.capture_time_ms < kMaxSentPacketDelayMs) break;
    packets_.erase(oldest);
    ++num_old_packets_;
  }
}

size_t SendDelayStats::num_old_packets() const {
  rtc::RecursiveLockScope scope(&lock_);
  return num_old_packets_;
}

size_t SendDelayStats::num_skipped_packets() const {
  rtc::RecursiveLockScope scope(&lock_);
  return num_skipped_packets_;
}

size_t SendDelayStats::pending_packets() const {
  rtc::RecursiveLockScope scope(&lock_);
  return packets_.size();
}

}  // namespace vrtc
