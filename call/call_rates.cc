// The congestion controller's output and what the call reports: target
// rate with the allocation scenario, allocation limits, user count, sent
// packets, the statistics record and the histograms at destruction.
#include <math.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "call/internal/call_impl.h"
#include "call/peer_network_feedback.h"
#include "rtc_base/logging.h"
#include "rtc_base/network/sent_packet.h"
#include "rtc_base/strings/string_builder.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {

// The low 32 bits of a rate for the 32-bit fields, saturated: an infinite or
// out-of-range rate must not wrap into a negative or tiny figure.
uint32_t SaturatedBps(DataRate rate) {
  // Caps rates at INT32_MAX so that callers casting to int stay positive. For example, 5e9 bps
  // gives 2147483647; plus infinity gives INT32_MAX; minus infinity and negative rates give 0.
  if (!rate.IsFinite()) return rate.IsPlusInfinity() ? std::numeric_limits<int32_t>::max() : 0;
  const int64_t bps = rate.bps();
  if (bps <= 0) return 0;
  return static_cast<uint32_t>(std::min<int64_t>(bps, std::numeric_limits<int32_t>::max()));
}

// The 32-bit statistics fields report unknown (infinite) rates as 0.
int32_t FiniteBpsOrZero(DataRate rate) {
  if (!rate.IsFinite()) return 0;
  return static_cast<int32_t>(SaturatedBps(rate));
}

void AddToHistogram(const char* name, int sample) {
  // Uses a counts histogram over 1..100000 with 50 buckets. If no histogram is returned, the
  // sample is dropped.
  if (MetricsHistogram* histogram = GetCountsHistogram(name, 1, 100000, 50)) histogram->Add(sample);
}

}  // namespace

// Builds the line in a 1024-byte stack buffer: the caller's time first, then the rates, pacer
// delay, RTT and transport loss figures in a fixed order.
std::string Call::Stats::ToString(int64_t time_ms) const {
  char buffer[1024];
  rtc::FixedStringBuilder ss(buffer);
  ss << "Call stats: " << static_cast<long long>(time_ms) << ", {";
  ss << "send_bw_bps: " << send_bandwidth_bps << ", ";
  ss << "recv_bw_bps: " << recv_bandwidth_bps << ", ";
  ss << "max_pad_bps: " << max_padding_bitrate_bps << ", ";
  ss << "pacer_delay_ms: " << static_cast<long long>(pacer_delay_ms) << ", ";
  ss << "rtt_ms: " << static_cast<long long>(rtt_ms);
  ss << "transport_recv_expected: " << transport_recv_expected;
  ss << "transport_recv_loss: " << transport_recv_loss;
  ss << "transport_send_expected: " << transport_send_expected;
  ss << "transport_send_loss: " << transport_send_loss;
  ss << "}";
  return std::string(ss.str(), ss.size());
}

namespace internal {

// Returns 0 outside 2..10 users or with no entries. It returns 1 for two users when no observer
// has two entries, and 2 when some observer has exactly user_count − 1 entries. Example: three
// users with observers A, A, B gives A a count of 2, so the result is 2. Two users with A, A is
// not unique and 2 ≠ 1, so the result is 0.
uint32_t Call::ChooseScenario(uint64_t user_count,
                              const std::vector<RemoteConsumerFeedback>& entries) {
  if (user_count < 2 || user_count > 10 || entries.empty()) return 0;
  // Collects the distinct observers in first-seen order; the observers are only compared, never
  // dereferenced.
  std::vector<const BitrateAllocatorObserver*> keys;
  for (const RemoteConsumerFeedback& entry : entries) {
    if (std::find(keys.begin(), keys.end(), entry.observer) == keys.end()) {
      keys.push_back(entry.observer);
    }
  }
  bool unique = true;
  bool full = false;
  for (const BitrateAllocatorObserver* key : keys) {
    uint32_t count = 0;
    for (const RemoteConsumerFeedback& entry : entries) {
      if (entry.observer != key) continue;
      ++count;
      if (count >= 2) unique = false;
    }
    if (count == static_cast<uint32_t>(user_count - 1)) full = true;
  }
  // This test must come first. With two users, a unique list also gives some observer a count of 1
  // == user_count − 1, which sets full, and that would otherwise yield 2.
  if (unique && user_count == 2) return 1;
  if (full) return 2;
  return 0;
}

// The target and estimate are stored under bandwidth_lock_ for GetStats. The rate goes to the
// receive side, the peer feedback becomes per-consumer entries, and the chosen scenario goes to
// the allocator with them. The bitrate counters are fed last.
void Call::OnTargetTransferRate(TargetTransferRate msg) {
  const uint32_t target_bps = SaturatedBps(msg.target_rate);
  {
    std::lock_guard<std::mutex> lock(bandwidth_lock_);
    last_target_bps_ = target_bps;
    last_network_estimate_ = msg.network_estimate;
  }
  receive_side_cc_.OnBitrateChanged(static_cast<int>(target_bps));

  std::vector<RemoteConsumerFeedback> entries;
  const uint64_t user_count = user_count_.load();
  PeerNetworkFeedback* feedback = transport_send_ptr_->peer_network_feedback();
  // Feedback is gathered only for two users or when the global config allows N-to-N; otherwise
  // entries stay empty and ChooseScenario returns 0.
  if (feedback != nullptr && (user_count == 2 || global_config_->E2eBitrateAllocateSupportNvn)) {
    for (const PeerNetworkFeedback::ConsumerRecord& record : feedback->GetNetworkInfos(0)) {
      RemoteConsumerFeedback entry;
      // The integer source id serves as the observer key; ChooseScenario only compares these
      // values.
      entry.observer = reinterpret_cast<BitrateAllocatorObserver*>(static_cast<uintptr_t>(record.source));
      entry.peer_id = record.report.peerId;
      entry.bitrate_bps = record.report.bitrate;
      entry.rtt_ms = record.report.rtt;
      entry.jitter_ms = record.report.jitter;
      entry.expected_fec_ratio = record.report.fec_expect_ratio;
      entry.priority = record.report.priority;
      entry.loss = record.report.loss_255;
      entry.loss_type = record.report.loss_type;
      entry.spatial_layer = static_cast<int16_t>(record.report.spatialLayer);
      entry.temporal_layer = static_cast<int16_t>(record.report.temporalLayer);
      entry.max_downgrade_layer = record.report.maxDowngradeLayer;
      entries.push_back(entry);
    }
  }
  const uint32_t scenario = ChooseScenario(user_count, entries);
  const uint32_t old_scenario = scenario_.load();
  if (scenario != old_scenario) {
    RTC_LOG(LS_INFO) << "[scenario] changed from " << old_scenario << " -> " << scenario
                     << ", user_count:" << user_count;
    scenario_ = scenario;
  }
  bitrate_allocator_.OnTransferRateEstimate(msg, &entries, scenario);

  // A zero target processes and pauses both counters and returns before any sample is added.
  if (target_bps == 0) {
    std::lock_guard<std::mutex> lock(bitrate_lock_);
    estimated_send_bitrate_kbps_counter_.ProcessAndPause();
    pacer_bitrate_kbps_counter_.ProcessAndPause();
    return;
  }
  bool sending_video = false;
  {
    // The send lock is held only to check for video streams and is released before bitrate_lock_
    // is taken, so this path never holds both.
    ReadLockScoped lock(*send_lock_);
    sending_video = !video_send_streams_.empty();
  }
  std::lock_guard<std::mutex> lock(bitrate_lock_);
  if (sending_video) {
    estimated_send_bitrate_kbps_counter_.Add(static_cast<int>(target_bps / 1000));
    // The pacer never runs below the minimum allocation. For example, a 150000 bps target with a
    // 300000 bps minimum adds 150 to the estimate counter and 300 to the pacer counter.
    const uint32_t pacer_bps = std::max(target_bps, min_allocated_send_bitrate_bps_.load());
    pacer_bitrate_kbps_counter_.Add(static_cast<int>(pacer_bps / 1000));
  } else {
    estimated_send_bitrate_kbps_counter_.ProcessAndPause();
    pacer_bitrate_kbps_counter_.ProcessAndPause();
  }
}

void Call::OnStartRateUpdate(DataRate start_rate) {
  bitrate_allocator_.UpdateStartRate(SaturatedBps(start_rate));
}

void Call::OnAllocationLimitsChanged(AllocationLimits limits) {
  transport_send_ptr_->SetAllocatedSendBitrateLimits(
      static_cast<int>(SaturatedBps(limits.min_allocatable_rate)),
      static_cast<int>(SaturatedBps(limits.max_padding_rate)),
      static_cast<int>(SaturatedBps(limits.max_allocatable_rate)));
  // Stored atomically because OnTargetTransferRate reads it without bitrate_lock_; the padding
  // figure below is guarded for GetStats.
  min_allocated_send_bitrate_bps_ = SaturatedBps(limits.min_allocatable_rate);
  std::lock_guard<std::mutex> lock(bitrate_lock_);
  configured_max_padding_bitrate_bps_ = SaturatedBps(limits.max_padding_rate);
}

// Unlike OnAllocationLimitsChanged, this leaves the stored minimum and padding figures alone. The
// pacer counter and GetStats keep the last values set there.
void Call::PushAllocationLimits(AllocationLimits limits) {
  // The transport controller has no separate immediate path: its limit
  // update already takes effect at once.
  transport_send_ptr_->SetAllocatedSendBitrateLimits(
      static_cast<int>(SaturatedBps(limits.min_allocatable_rate)),
      static_cast<int>(SaturatedBps(limits.max_padding_rate)),
      static_cast<int>(SaturatedBps(limits.max_allocatable_rate)));
}

void Call::SetUserCount(uint64_t user_count) {
  // Stored before the streams are told, since OnTargetTransferRate reads it without the send lock.
  user_count_ = user_count;
  ReadLockScoped lock(*send_lock_);
  for (CallVideoSendStream* stream : video_send_streams_) stream->SetUserCount(user_count);
}

void Call::OnSentPacket(const rtc::SentPacket& sent_packet) {
  const int64_t now_ms = clock_->NowMs();
  video_send_delay_stats_.OnSentPacket(static_cast<int>(sent_packet.packet_id), now_ms);
  audio_send_delay_stats_.OnSentPacket(static_cast<int>(sent_packet.packet_id), now_ms);
  transport_send_ptr_->OnSentPacket(sent_packet);
}

// The pacer delay counts only while the aggregate network is up. Transport loss is read only on
// request, and only when call statistics exist. Reading it consumes it: a second GetStats(true)
// reports 0 expected.
vrtc::Call::Stats Call::GetStats(bool with_transport_loss) {
  Stats stats;
  stats.pacer_delay_ms =
      aggregate_network_up_.load() ? transport_send_ptr_->GetPacerQueuingDelayMs() : 0;
  int64_t total_bps = 0;
  int64_t padding_bps = 0;
  transport_send_ptr_->GetPacerSendRates(&total_bps, &padding_bps);
  stats.pacer_rates_bps[0] = static_cast<int32_t>(total_bps);
  stats.pacer_rates_bps[1] = static_cast<int32_t>(padding_bps);
  if (call_stats_) {
    stats.rtt_ms = call_stats_->LastProcessedRtt();
    if (with_transport_loss) {
      const CallStatsInterface::TransportLoss loss = call_stats_->GetTransportLoss();
      stats.transport_recv_expected = loss.recv_expected;
      stats.transport_recv_loss = loss.recv_loss_percent;
      stats.transport_send_expected = loss.send_expected;
      stats.transport_send_loss = loss.send_loss_percent;
    }
  }
  std::vector<uint32_t> ssrcs;
  uint32_t recv_bandwidth = 0;
  receive_side_cc_.GetRemoteBitrateEstimator(false)->LatestEstimate(&ssrcs, &recv_bandwidth);
  stats.recv_bandwidth_bps = static_cast<int32_t>(recv_bandwidth);
  {
    std::lock_guard<std::mutex> lock(bandwidth_lock_);
    stats.send_bandwidth_bps = static_cast<int32_t>(last_target_bps_);
    stats.loss_based_target_bps = FiniteBpsOrZero(last_network_estimate_.loss_based_target_rate);
    stats.delay_based_target_bps = FiniteBpsOrZero(last_network_estimate_.delay_based_target_rate);
    const TimeDelta rtt = last_network_estimate_.round_trip_time;
    // Rounds to the nearest millisecond, so 12600 µs becomes 13; an infinite RTT reports 0.
    stats.estimate_rtt_ms =
        rtt.IsFinite() ? static_cast<float>(::llround(static_cast<double>(rtt.us()) / 1000.0)) : 0.0f;
    stats.estimate_loss_ratio = last_network_estimate_.loss_rate_ratio;
  }
  {
    std::lock_guard<std::mutex> lock(bitrate_lock_);
    stats.max_padding_bitrate_bps = static_cast<int32_t>(configured_max_padding_bitrate_bps_);
  }
  if (av_sync_controller_) stats.av_sync_stats = av_sync_controller_->GetAVSyncStats();
  return stats;
}

void Call::UpdateSendHistograms(Timestamp first_sent_packet) {
  std::lock_guard<std::mutex> lock(bitrate_lock_);
  const int64_t elapsed_ms = clock_->NowMs() - first_sent_packet.ms();
  // Send histograms need more than 9999 ms since the first sent packet, and each counter needs
  // more than 5 samples.
  if (elapsed_ms <= 9999) return;
  const AggregatedStats send_bitrate = estimated_send_bitrate_kbps_counter_.ProcessAndGetStats();
  if (send_bitrate.num_samples > 5) {
    AddToHistogram("VRTC.Call.EstimatedSendBitrateInKbps", send_bitrate.average);
    RTC_LOG(LS_INFO) << "VRTC.Call.EstimatedSendBitrateInKbps, " << send_bitrate.ToString();
  }
  const AggregatedStats pacer_bitrate = pacer_bitrate_kbps_counter_.ProcessAndGetStats();
  if (pacer_bitrate.num_samples > 5) {
    AddToHistogram("VRTC.Call.PacerBitrateInKbps", pacer_bitrate.average);
    RTC_LOG(LS_INFO) << "VRTC.Call.PacerBitrateInKbps, " << pacer_bitrate.ToString();
  }
}

void Call::UpdateReceiveHistograms() {
  // -1 means nothing was received. Durations are truncated to whole seconds, so 1000 → 4500 ms
  // records 3.
  if (first_received_rtp_audio_ms_.load() != -1) {
    AddToHistogram("VRTC.Call.TimeReceivingAudioRtpPacketsInSeconds",
                   static_cast<int>((last_received_rtp_audio_ms_.load() -
                                     first_received_rtp_audio_ms_.load()) / 1000));
  }
  if (first_received_rtp_video_ms_.load() != -1) {
    AddToHistogram("VRTC.Call.TimeReceivingVideoRtpPacketsInSeconds",
                   static_cast<int>((last_received_rtp_video_ms_.load() -
                                     first_received_rtp_video_ms_.load()) / 1000));
  }
  struct Report {
    RateCounter* counter;
    const char* histogram;
    const char* log_prefix;
    int divisor;
  };
  // The counters hold bytes per second and report as average × 8 / divisor. For example, 125000
  // B/s records 1000 kbps; the RTCP divisor of 1 keeps bps.
  const Report reports[] = {
      {&received_video_bytes_per_second_counter_, "VRTC.Call.VideoBitrateReceivedInKbps",
       "VRTC.Call.VideoBitrateReceivedInBps, ", 1000},
      {&received_audio_bytes_per_second_counter_, "VRTC.Call.AudioBitrateReceivedInKbps",
       "VRTC.Call.AudioBitrateReceivedInBps, ", 1000},
      {&received_rtcp_bytes_per_second_counter_, "VRTC.Call.RtcpBitrateReceivedInBps",
       "VRTC.Call.RtcpBitrateReceivedInBps, ", 1},
      {&received_bytes_per_second_counter_, "VRTC.Call.BitrateReceivedInKbps",
       "VRTC.Call.BitrateReceivedInBps, ", 1000},
  };
  std::lock_guard<std::mutex> lock(received_counters_lock_);
  for (const Report& report : reports) {
    const AggregatedStats stats = report.counter->ProcessAndGetStats();
    if (stats.num_samples <= 5) continue;
    AddToHistogram(report.histogram, stats.average * 8 / report.divisor);
    RTC_LOG(LS_INFO) << report.log_prefix << stats.ToStringWithMultiplier(8);
  }
}

// Send histograms are written only if a packet was ever sent; the lifetime is measured from
// start_ms_.
void Call::UpdateHistograms() {
  const absl::optional<Timestamp> first_sent_packet = transport_send_ptr_->GetFirstPacketTime();
  if (first_sent_packet) UpdateSendHistograms(*first_sent_packet);
  UpdateReceiveHistograms();
  AddToHistogram("VRTC.Call.LifetimeInSeconds",
                 static_cast<int>((clock_->NowMs() - start_ms_) / 1000));
}

}  // namespace internal
}  // namespace vrtc
