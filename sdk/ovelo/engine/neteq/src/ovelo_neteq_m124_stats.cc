// The reporting side of the jitter-buffer handle: the NACK request, which
// also measures jitter, loss and RTT and drives the delay tuning, and the
// three statistics operations over the flat records.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/neteq/src/internal/shared_handle_state.h"
#include "engine/neteq/src/ovelo_neteq_m124_impl.h"
#include "rtc_base/logging.h"

namespace ovelo {
namespace {

// Buffer sizes outside this range are not believed.
constexpr int kMinBelievedBufferMs = 140;
constexpr int kMaxBelievedBufferMs = 60000;
constexpr int kReportedBufferOffsetMs = 40;
// Neighbours further apart than this belong to different bursts.
constexpr int kMaxDeltaSequenceGap = 999;
// nack_call_count_ wraps to 0 on reaching this value, so tuning runs on the 50th, 100th and 200th
// NACK request of every cycle of 200.
constexpr int kTuningCycle = 200;

}  // namespace

// Derives jitter from the spacing of recent arrivals, folds the NACK list into the process-wide
// loss rate, and records the RTT in the handle's window. GetNackList calls it on every request.
NetworkConditionStats OveloNetEqM124Impl::MeasureNetwork(size_t nack_list_length,
                                                         int64_t rtt_ms) {
  NetworkConditionStats stats;
  // The RTT is floored at min_nack_rtt_ms_. The floored value is both what the window records and
  // what stats.rtt reports.
  const int64_t rtt = std::max<int64_t>(rtt_ms, static_cast<int64_t>(min_nack_rtt_ms_));

  // Inter-arrival deltas of neighbouring packets in sequence order.
  for (auto previous = recent_arrivals_.begin(), next = previous;
       previous != recent_arrivals_.end() && ++next != recent_arrivals_.end(); previous = next) {
    // The sequence difference is masked to 16 bits: from 65535 to 2 gives (2 - 65535) & 0xffff =
    // 3. Duplicates (gap 0) and jumps above 999 add no delta.
    const int gap = static_cast<int>((next->first - previous->first) & 0xffff);
    if (gap == 0 || gap > kMaxDeltaSequenceGap) continue;
    // Arrival times are 32-bit milliseconds (and 0 for an expired late
    // packet): the difference is taken wide and kept in range.
    const int64_t delta = static_cast<int64_t>(next->second) - previous->second;
    // arrival_deltas_ keeps growing across calls and is trimmed to its newest
    // delta_history_length_ entries only after the new ones are appended.
    arrival_deltas_.push_back(static_cast<int32_t>(
        std::min<int64_t>(std::max<int64_t>(delta, INT32_MIN), INT32_MAX)));
  }
  while (arrival_deltas_.size() > delta_history_length_) arrival_deltas_.pop_front();
  // jitter_sum adds the absolute changes between consecutive deltas: deltas 20, 30, 25 give
  // |30-20| + |25-30| = 15.
  if (arrival_deltas_.size() >= 2) {
    for (size_t k = 1; k < arrival_deltas_.size(); ++k) {
      stats.jitter_sum += std::abs(static_cast<double>(arrival_deltas_[k]) - arrival_deltas_[k - 1]);
    }
  }
  if (!arrival_deltas_.empty()) {
    // The divisor is the number of deltas, not the number of changes: 15 / 3 = 5. A single delta
    // yields 0.
    stats.mean_jitter = stats.jitter_sum / static_cast<double>(arrival_deltas_.size());
  }

  {
    // The loss rate lives in state shared by all handles, so it is read and written under the
    // shared mutex.
    internal::SharedHandleState& shared = internal::GetSharedHandleState();
    std::lock_guard<std::mutex> lock(shared.mutex);
    // Without any arrival there is nothing to relate the list to; dividing
    // by zero would poison the rate every handle shares.
    if (!recent_arrivals_.empty()) {
      // The sample is the NACK list length as a percentage of the arrivals: 3 of 50 gives 6.
      // Smoothing then moves a shared rate of 10 to 0.8 * 10 + 0.2 * 6 = 9.2.
      const double sample = 100.0 * static_cast<double>(nack_list_length) /
                            static_cast<double>(recent_arrivals_.size());
      shared.nack_loss_rate = 0.8 * shared.nack_loss_rate + 0.2 * sample;
    }
    // Without arrivals the shared rate is still reported, just not updated.
    stats.loss_rate = shared.nack_loss_rate;
  }

  rtt_stats_.Add(now_ns_(), static_cast<double>(rtt));
  stats.rtt = static_cast<double>(rtt);
  return stats;
}

// *count is in/out: the capacity of sequence_numbers on entry, the number written on return. A
// negative capacity counts as 0. Without a receiver nothing is written, *count is left as it was
// and no measurement happens.
void OveloNetEqM124Impl::GetNackList(int64_t rtt_ms, uint16_t* sequence_numbers, int* count) {
  if (!receiver_) return;
  const std::vector<uint16_t> list = receiver_->GetNackList(rtt_ms);
  const size_t capacity = static_cast<size_t>(std::max(*count, 0));
  const size_t n = std::min(list.size(), capacity);
  if (n > 0) std::copy(list.begin(), list.begin() + n, sequence_numbers);
  *count = static_cast<int>(n);
  if (n != 0 && !rtc::ovelo::IsLogNoopInfo()) {
    std::string numbers;
    for (size_t i = 0; i < n; ++i) numbers += " " + std::to_string(list[i]);
    RTC_LOG(LS_INFO) << "GetNackList" << "GetNackList len:" << n << "nack list:" << numbers;
  }

  // The full list length, not the truncated n, feeds the loss rate, so a small caller buffer does
  // not hide missing packets.
  const NetworkConditionStats stats = MeasureNetwork(list.size(), rtt_ms);
  // calls_before is this call's position in the cycle, counted from 0. At the 200th call it is
  // 199, so Tune runs, the counter reaches 200 and is reset, and the next call starts a new cycle.
  const int calls_before = nack_call_count_++;
  if (calls_before == 49 || calls_before == 99 || calls_before == 199) Tune(stats);
  if (nack_call_count_ >= kTuningCycle) nack_call_count_ = 0;
}

// Returns -1 with out untouched when there is no receiver. It is the only statistics operation
// that asks the receiver to clear its interval figures.
int OveloNetEqM124Impl::NetworkStatistics(OveloNetEqNetworkStatistics* out) {
  if (!receiver_) return -1;
  vrtc::ovelo::acm2::ReceiverStatistics in;
  receiver_->GetNetworkStatistics(&in, /*clear_interval=*/true);
  // Zeroing first leaves every field not copied below at 0.
  memset(out, 0, sizeof(*out));
  int buffer_ms = in.current_buffer_size_ms;
  // An out-of-range size is logged and replaced by 140, so it is reported as 100. The largest
  // accepted value, 60000, reports 59960, which still fits the uint16_t.
  if (buffer_ms < kMinBelievedBufferMs || buffer_ms > kMaxBelievedBufferMs) {
    RTC_LOG(LS_INFO) << "GetNetworkStatistics" << "stats->current_buffer_size_ms:" << buffer_ms;
    buffer_ms = kMinBelievedBufferMs;
  }
  out->current_buffer_size_ms = static_cast<uint16_t>(buffer_ms - kReportedBufferOffsetMs);
  out->preferred_buffer_size_ms = in.preferred_buffer_size_ms;
  out->jitter_peaks_found = in.jitter_peaks_found ? 1 : 0;
  out->expand_rate = in.expand_rate;
  out->speech_expand_rate = in.speech_expand_rate;
  out->preemptive_rate = in.preemptive_rate;
  out->accelerate_rate = in.accelerate_rate;
  out->secondary_decoded_rate = in.secondary_decoded_rate;
  out->secondary_discarded_rate = in.secondary_discarded_rate;
  out->mean_waiting_time_ms = in.mean_waiting_time_ms;
  out->max_waiting_time_ms = in.max_waiting_time_ms;
  return 0;
}

// Without a receiver it returns an all-zero record, so neteq_version is 0. With a receiver it
// reads without clearing the interval, leaving NetworkStatistics' figures intact.
OveloNetEqLifetimeStatistics OveloNetEqM124Impl::GetLifetimeStatistics() {
  OveloNetEqLifetimeStatistics out;
  memset(&out, 0, sizeof(out));
  if (!receiver_) return out;
  vrtc::ovelo::acm2::ReceiverStatistics in;
  receiver_->GetNetworkStatistics(&in, /*clear_interval=*/false);
  out.neteq_version = 1;
  out.total_samples_received = in.total_samples_received;
  out.concealed_samples = in.concealed_samples;
  out.concealment_events = in.concealment_events;
  out.jitter_buffer_delay_ms = in.jitter_buffer_delay_ms;
  out.jitter_buffer_emitted_count = in.jitter_buffer_emitted_count;
  out.inserted_samples_for_deceleration = in.inserted_samples_for_deceleration;
  out.removed_samples_for_acceleration = in.removed_samples_for_acceleration;
  out.silent_concealed_samples = in.silent_concealed_samples;
  out.fec_packets_received = in.fec_packets_received;
  out.fec_packets_discarded = in.fec_packets_discarded;
  out.packets_discarded = in.packets_discarded;
  out.delayed_packet_outage_samples = in.delayed_packet_outage_samples;
  out.relative_packet_arrival_delay_ms = in.relative_packet_arrival_delay_ms;
  // The delay is divided by 20: 100 ms gives 5 units.
  out.jitter_buffer_delay_20ms_units = in.jitter_buffer_delay_ms / 20;
  out.interruption_count = in.interruption_count;
  out.total_interruption_duration_ms = in.total_interruption_duration_ms;
  return out;
}

// Unlike NetworkStatistics, this reports the receiver's buffer size raw, without the range check
// or the 40 ms offset.
OveloNetEqOperationsAndState OveloNetEqM124Impl::GetOperationsAndState() {
  OveloNetEqOperationsAndState out;
  memset(&out, 0, sizeof(out));
  if (!receiver_) return out;
  vrtc::ovelo::acm2::ReceiverStatistics in;
  receiver_->GetNetworkStatistics(&in, /*clear_interval=*/false);
  out.preemptive_rate = in.preemptive_rate;
  out.accelerate_rate = in.accelerate_rate;
  out.packet_buffer_flushes = in.packet_buffer_flushes;
  out.current_buffer_size_ms = in.current_buffer_size_ms;
  return out;
}

}  // namespace ovelo
