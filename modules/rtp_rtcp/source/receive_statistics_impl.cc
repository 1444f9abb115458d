/*
 * Keeps per-SSRC receive statistics and builds RTCP report blocks from them. Packets enter through
 * ReceiveStatisticsImpl::OnRtpPacket, which finds or creates the stream's statistician under the
 * map lock and then feeds it outside that lock. Each statistician sorts a packet into first
 * packet, restart candidate, far jump held back, in-order, or older, and updates loss, jitter and
 * counters under its own lock. RtcpReportBlocks works on a copy of the map, visiting streams
 * round-robin, and each MaybeReportBlock reports the change since that stream's previous block.
 */
#include "modules/rtp_rtcp/source/receive_statistics_impl.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace {

constexpr int64_t kStatisticsTimeoutMs = 8000;
constexpr int64_t kStatisticsProcessIntervalMs = 1000;
constexpr int64_t kRateWindowMs = 3000;
// Largest span of unwrapped sequence numbers kept in received_window_.
constexpr int64_t kReceivedWindowSpan = 3000;
// Larger single jitter samples (in ms) are taken for clock jumps, not jitter.
constexpr int64_t kMaxJitterSampleMs = 449999;

}  // namespace

std::unique_ptr<ReceiveStatistics> ReceiveStatistics::Create(Clock* clock) {
  return std::make_unique<ReceiveStatisticsImpl>(clock);
}

StreamStatisticianImpl::StreamStatisticianImpl(uint32_t ssrc, Clock* clock,
                                               int32_t max_reordering_threshold)
    : ssrc_(ssrc),
      clock_(clock),
      incoming_bitrate_(kRateWindowMs, 8000),
      max_reordering_threshold_(max_reordering_threshold) {}

StreamStatisticianImpl::~StreamStatisticianImpl() = default;

void StreamStatisticianImpl::OnRtpPacket(const RtpPacketReceived& packet) {
  const int64_t now_ms = clock_->NowMs();
  rtc::RecursiveLockScope scope(&lock_);
  incoming_bitrate_.Update(packet.size(), now_ms);
  if (receive_counters_.last_packet_received_time_ms) {
    const int64_t gap = now_ms - *receive_counters_.last_packet_received_time_ms;
    receive_counters_.largest_arrival_gap_ms =
        std::max(gap, receive_counters_.largest_arrival_gap_ms.value_or(gap));
  }
  receive_counters_.last_packet_received_time_ms = now_ms;
  receive_counters_.transmitted.Add(packet.headers_size(), packet.payload_size(),
                                    packet.padding_size());
  // Each packet takes one off the loss count and InOrderLocked adds the advance of the highest
  // number, so a packet lowering the count without an advance can drive it below zero.
  --cumulative_loss_;

  // Unwrapped without moving the unwrapper's reference; only in-order packets move it, so a stray
  // number cannot shift later unwrapping.
  const int64_t seq = seq_unwrapper_.UnwrapWithoutUpdate(packet.SequenceNumber());
  if (received_seq_first_ < 0) {
    receive_counters_.first_packet_time_ms = now_ms;
    received_seq_first_ = seq;
    received_seq_max_ = seq - 1;
    // The report baselines start one below the first number, so the first block's expected count
    // includes the first packet.
    last_report_seq_max_ = seq - 1;
    received_window_.insert(seq);
    // Later numbers unwrap against this one, so a wrap right after the first
    // packet is not taken for a jump.
    seq_unwrapper_.UpdateLast(seq);
    InOrderLocked(packet, seq, now_ms);
    return;
  }

  if (received_seq_out_of_order_) {
    const uint16_t expected_next = static_cast<uint16_t>(*received_seq_out_of_order_ + 1);
    received_seq_out_of_order_.reset();
    // Undoes the held packet's extra loss, so it counts as received.
    --cumulative_loss_;
    if (packet.SequenceNumber() == expected_next) {
      // The sender restarted its numbering: the jump is no loss.
      received_seq_max_ = seq - 2;
      last_report_seq_max_ = seq - 2;
      InOrderLocked(packet, seq, now_ms);
      return;
    }
  }
  // With threshold 50 and highest 100, number 160 is held here, while 140 is taken in order with
  // 39 lost.
  if (std::llabs(seq - received_seq_max_) > max_reordering_threshold_) {
    // Too far off to be reordering: hold it until the next packet tells a
    // restart from a stray packet.
    received_seq_out_of_order_ = packet.SequenceNumber();
    ++cumulative_loss_;
    UpdateJitterLocked(packet, now_ms);
    return;
  }
  if (seq > received_seq_max_) {
    InOrderLocked(packet, seq, now_ms);
    return;
  }
  // Reached only by numbers at or below the highest, that is late, repeated or resent packets.
  if (enable_retransmit_detection_ && IsRetransmissionLocked(packet, now_ms)) {
    receive_counters_.retransmitted.Add(packet.headers_size(), packet.payload_size(),
                                        packet.padding_size());
  }
  UpdateJitterLocked(packet, now_ms);
}

void StreamStatisticianImpl::InOrderLocked(const RtpPacketReceived& packet, int64_t seq,
                                           int64_t now_ms) {
  if (received_window_.count(seq) != 0) return;  // a duplicate
  const int64_t previous = received_seq_max_;
  received_seq_max_ = seq;
  seq_unwrapper_.UpdateLast(seq);
  // Highest 10 and new 13 add 3; with the decrement in OnRtpPacket, net 2 lost (11 and 12).
  cumulative_loss_ += static_cast<int32_t>(seq - previous);
  received_window_.insert(seq);
  // At most one entry, the oldest, is dropped per insert once the span exceeds the limit.
  if (*received_window_.rbegin() - *received_window_.begin() > kReceivedWindowSpan)
    received_window_.erase(received_window_.begin());
  UpdateJitterLocked(packet, now_ms);
  last_receive_time_ms_ = now_ms;
  last_received_timestamp_ = packet.Timestamp();
}

bool StreamStatisticianImpl::IsRetransmissionLocked(const RtpPacketReceived& packet,
                                                    int64_t now_ms) const {
  const int64_t clock_khz = packet.payload_type_frequency() / 1000;
  // Payload frequencies below 1000 Hz, including unset ones, never count as retransmissions.
  if (clock_khz < 1) return false;
  const int64_t spread =
      std::max<int64_t>(1, static_cast<int64_t>(2 * std::sqrt(jitter_q4_ / 16.0) / clock_khz));
  // Signed: an older timestamp should have arrived before the last in-order
  // packet, so its expected arrival lies in the past.
  const int64_t rtp_gap_ms =
      static_cast<int32_t>(packet.Timestamp() - last_received_timestamp_) / clock_khz;
  return now_ms - last_receive_time_ms_ > rtp_gap_ms + spread;
}

void StreamStatisticianImpl::UpdateJitterLocked(const RtpPacketReceived& packet, int64_t now_ms) {
  // Skipped until an in-order packet has set the last arrival time.
  if (last_receive_time_ms_ == 0) return;
  const int64_t rate = packet.payload_type_frequency();
  // Change in transit time in RTP ticks: arrival spacing converted to ticks minus timestamp
  // spacing.
  const int64_t transit_diff =
      static_cast<int64_t>(static_cast<int32_t>(last_received_timestamp_ - packet.Timestamp())) +
      (now_ms - last_receive_time_ms_) * rate / 1000;
  int64_t d = std::llabs(transit_diff);
  if (rate > 0) d = d * 1000 / rate;
  if (d > kMaxJitterSampleMs) return;
  // RFC 3550 filter with gain 1/16 in units of 1/16 ms: from 0, an 8 ms sample gives 8, that is
  // 0.5 ms.
  const double jitter = jitter_q4_ + (static_cast<double>(d * 16) - jitter_q4_) * 0.0625;
  jitter_q4_ = static_cast<uint32_t>(jitter);
}

absl::optional<rtcp::ReportBlock> StreamStatisticianImpl::MaybeReportBlock(int64_t now_ms) {
  rtc::RecursiveLockScope scope(&lock_);
  // No block before any packet, once silent for 8000 ms or more, or within 1000 ms of the previous
  // block.
  if (received_seq_first_ < 0 || now_ms - last_receive_time_ms_ > kStatisticsTimeoutMs - 1 ||
      now_ms - last_report_time_ms_ < kStatisticsProcessIntervalMs + 1) {
    return absl::nullopt;
  }
  const int64_t expected = received_seq_max_ - last_report_seq_max_;
  int64_t lost = static_cast<int64_t>(cumulative_loss_) - last_report_cumulative_loss_;
  uint8_t fraction = 0;
  if (expected >= 1 && lost >= 1) {
    // A restart candidate or stray packets can count more lost than expected.
    lost = std::min(lost, expected);
    // Example: 100 expected since the last block and 5 lost give 255 * 5 / 100 = 12.
    fraction = static_cast<uint8_t>(255 * lost / expected);
  }
  int32_t reported_loss = cumulative_loss_ + cumulative_loss_rtcp_offset_;
  // When the count falls below zero the offset is raised so the reported value is 0; the offset
  // then stays added to later reports.
  if (reported_loss < 0) {
    cumulative_loss_rtcp_offset_ = -cumulative_loss_;
    reported_loss = 0;
  }
  fraction_lost_ = fraction;
  last_report_cumulative_loss_ = cumulative_loss_;
  last_report_seq_max_ = received_seq_max_;
  last_report_time_ms_ = now_ms;
  // The first block sets the percentage; later ones average it with the new one: fraction 51 gives
  // 20, then fraction 0 gives 10.
  if (smoothed_loss_percent_ < 0)
    smoothed_loss_percent_ = fraction * 100 / 255;
  else
    smoothed_loss_percent_ = smoothed_loss_percent_ / 2 + fraction * 100 / 510;
  smoothed_loss_percent_ = std::min(smoothed_loss_percent_, 100);

  rtcp::ReportBlock block;
  block.SetMediaSsrc(ssrc_);
  block.SetFractionLost(fraction);
  // The baselines are already moved, so the report counts as made even when no block is returned.
  if (!block.SetCumulativeLost(reported_loss)) {
    RTC_LOG(LS_WARNING) << "Cumulative lost is oversized.";
    return absl::nullopt;
  }
  block.SetExtHighestSeqNum(static_cast<uint32_t>(received_seq_max_));
  block.SetJitter(jitter_q4_ >> 4);
  return block;
}

int64_t StreamStatisticianImpl::LastArrivalMs() {
  rtc::RecursiveLockScope scope(&lock_);
  return receive_counters_.last_packet_received_time_ms.value_or(-1);
}

void StreamStatisticianImpl::SetMaxReorderingThreshold(int32_t threshold) {
  rtc::RecursiveLockScope scope(&lock_);
  max_reordering_threshold_ = threshold;
}

void StreamStatisticianImpl::EnableRetransmitDetection(bool enable) {
  rtc::RecursiveLockScope scope(&lock_);
  enable_retransmit_detection_ = enable;
}

RtpReceiveStats StreamStatisticianImpl::GetStats(bool reset_largest_gap) {
  const int64_t now_ms = clock_->NowMs();
  rtc::RecursiveLockScope scope(&lock_);
  RtpReceiveStats stats;
  stats.packets_lost = cumulative_loss_;
  stats.fraction_lost = fraction_lost_;
  stats.jitter = jitter_q4_ >> 4;
  stats.last_packet_received_time_ms = receive_counters_.last_packet_received_time_ms;
  if (receive_counters_.last_packet_received_time_ms)
    stats.time_since_last_packet_ms = now_ms - *receive_counters_.last_packet_received_time_ms;
  stats.largest_arrival_gap_ms = receive_counters_.largest_arrival_gap_ms;
  // Clearing lets the next call measure the largest gap afresh from this point.
  if (reset_largest_gap) receive_counters_.largest_arrival_gap_ms.reset();
  stats.packet_counter = receive_counters_.transmitted;
  return stats;
}

absl::optional<int32_t> StreamStatisticianImpl::GetFractionLostInPercent() {
  rtc::RecursiveLockScope scope(&lock_);
  if (received_seq_first_ < 0) return absl::nullopt;
  // Once a block has been made the smoothed value answers; before that, loss over all numbers
  // since the first: 0 to 99 with 3 lost gives 3.
  if (smoothed_loss_percent_ >= 0) return smoothed_loss_percent_;
  const int64_t expected = received_seq_max_ - received_seq_first_ + 1;
  if (expected <= 0) return absl::nullopt;
  if (cumulative_loss_ <= 0) return 0;
  return static_cast<int32_t>(int64_t{cumulative_loss_} * 100 / expected);
}

StreamDataCounters StreamStatisticianImpl::GetReceiveStreamDataCounters() {
  rtc::RecursiveLockScope scope(&lock_);
  return receive_counters_;
}

void StreamStatisticianImpl::SampleLossAndJitter() {
  rtc::RecursiveLockScope scope(&lock_);
  // Summed per call until GetAverageLossAndJitter reads and clears the sums.
  fraction_lost_sum_ += fraction_lost_;
  ++fraction_lost_count_;
  jitter_sum_ += jitter_q4_ >> 4;
  ++jitter_count_;
}

void StreamStatisticianImpl::GetAverageLossAndJitter(float* loss, int32_t* jitter_ms) {
  rtc::RecursiveLockScope scope(&lock_);
  *loss = fraction_lost_count_ == 0
              ? 0.0f
              : static_cast<float>(fraction_lost_sum_ / fraction_lost_count_) / 255.0f;
  *jitter_ms = jitter_count_ == 0 ? 0 : static_cast<int32_t>(jitter_sum_ / jitter_count_);
  fraction_lost_sum_ = fraction_lost_count_ = 0;
  jitter_sum_ = jitter_count_ = 0;
}

uint32_t StreamStatisticianImpl::BitrateReceived(int64_t window_ms, bool set_window) {
  const int64_t now_ms = clock_->NowMs();
  rtc::RecursiveLockScope scope(&lock_);
  // A non-positive window leaves the current one; an unknown rate reads as 0.
  if (set_window && window_ms > 0) incoming_bitrate_.SetWindowSize(window_ms, now_ms);
  return incoming_bitrate_.Rate(now_ms).value_or(0);
}

uint32_t StreamStatisticianImpl::BitrateReceivedInWindow(int64_t window_ms, bool peak) {
  const int64_t now_ms = clock_->NowMs();
  rtc::RecursiveLockScope scope(&lock_);
  absl::optional<uint32_t> rate = peak
                                      ? incoming_bitrate_.PeakBitrateInWindow(window_ms, now_ms)
                                      : incoming_bitrate_.AverageBitrateInWindow(window_ms, now_ms);
  return rate.value_or(0);
}

ReceiveStatisticsImpl::ReceiveStatisticsImpl(Clock* clock) : clock_(clock) {}

ReceiveStatisticsImpl::~ReceiveStatisticsImpl() = default;

void ReceiveStatisticsImpl::OnRtpPacket(const RtpPacketReceived& packet) {
  std::shared_ptr<StreamStatisticianImpl> statistician;
  {
    // The map lock covers only the lookup; the shared pointer keeps the statistician alive if
    // another thread evicts it meanwhile.
    rtc::RecursiveLockScope scope(&lock_);
    GetOrCreateStatistician(packet.Ssrc());
    statistician = statisticians_[packet.Ssrc()];
  }
  statistician->OnRtpPacket(packet);
}

StreamStatisticianImpl* ReceiveStatisticsImpl::GetOrCreateStatistician(uint32_t ssrc) {
  rtc::RecursiveLockScope scope(&lock_);
  auto it = statisticians_.find(ssrc);
  if (it != statisticians_.end()) return it->second.get();
  // The stream with the smallest last arrival goes; streams with no packets report -1 and so go
  // first, and ties keep the first in SSRC order.
  if (statisticians_.size() >= kMaxStatisticians) {
    auto oldest = statisticians_.begin();
    int64_t oldest_arrival = oldest->second->LastArrivalMs();
    for (auto candidate = std::next(statisticians_.begin()); candidate != statisticians_.end();
         ++candidate) {
      const int64_t arrival = candidate->second->LastArrivalMs();
      if (arrival < oldest_arrival) {
        oldest = candidate;
        oldest_arrival = arrival;
      }
    }
    RTC_LOG(LS_WARNING) << "Too many received SSRCs, no longer watching " << oldest->first;
    statisticians_.erase(oldest);
  }
  // A new stream starts with the current default reordering threshold.
  auto created = std::make_shared<StreamStatisticianImpl>(ssrc, clock_, max_reordering_threshold_);
  StreamStatisticianImpl* raw = created.get();
  statisticians_.emplace(ssrc, std::move(created));
  return raw;
}

std::map<uint32_t, std::shared_ptr<StreamStatisticianImpl>>
ReceiveStatisticsImpl::CopyStatisticians() const {
  rtc::RecursiveLockScope scope(&lock_);
  return statisticians_;
}

StreamStatistician* ReceiveStatisticsImpl::GetStatistician(uint32_t ssrc) const {
  rtc::RecursiveLockScope scope(&lock_);
  auto it = statisticians_.find(ssrc);
  return it == statisticians_.end() ? nullptr : it->second.get();
}

void ReceiveStatisticsImpl::SetMaxReorderingThreshold(int32_t threshold) {
  {
    rtc::RecursiveLockScope scope(&lock_);
    max_reordering_threshold_ = threshold;
  }
  // Applied through a copy, so no statistician lock is taken while the map lock is held.
  for (auto& entry : CopyStatisticians()) entry.second->SetMaxReorderingThreshold(threshold);
}

void ReceiveStatisticsImpl::SetMaxReorderingThreshold(uint32_t ssrc, int32_t threshold) {
  std::shared_ptr<StreamStatisticianImpl> statistician;
  {
    rtc::RecursiveLockScope scope(&lock_);
    GetOrCreateStatistician(ssrc);
    statistician = statisticians_[ssrc];
  }
  statistician->SetMaxReorderingThreshold(threshold);
}

void ReceiveStatisticsImpl::EnableRetransmitDetection(uint32_t ssrc, bool enable) {
  std::shared_ptr<StreamStatisticianImpl> statistician;
  {
    rtc::RecursiveLockScope scope(&lock_);
    GetOrCreateStatistician(ssrc);
    statistician = statisticians_[ssrc];
  }
  statistician->EnableRetransmitDetection(enable);
}

std::vector<rtcp::ReportBlock> ReceiveStatisticsImpl::RtcpReportBlocks(size_t max_blocks) {
  const auto statisticians = CopyStatisticians();
  const int64_t now_ms = clock_->NowMs();
  std::vector<rtcp::ReportBlock> blocks;
  uint32_t last_returned;
  {
    rtc::RecursiveLockScope scope(&lock_);
    last_returned = last_returned_ssrc_;
  }
  // Round-robin from just after the last SSRC that got a block, wrapping once; SSRCs {1, 5, 9},
  // last 5, max 2: visits 9 then 1, so a next call starts after 1.
  auto start = statisticians.upper_bound(last_returned);
  auto it = start;
  // Each stream is visited at most once per call, all against the same now_ms.
  for (size_t visited = 0; visited < statisticians.size() && blocks.size() < max_blocks;
       ++visited) {
    if (it == statisticians.end()) it = statisticians.begin();
    absl::optional<rtcp::ReportBlock> block = it->second->MaybeReportBlock(now_ms);
    if (block) {
      blocks.push_back(*block);
      last_returned = it->first;
    }
    ++it;
  }
  rtc::RecursiveLockScope scope(&lock_);
  last_returned_ssrc_ = last_returned;
  return blocks;
}

}  // namespace vrtc
