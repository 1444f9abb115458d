/*
 * Keeps sent packets in history_, keyed by unwrapped transport sequence number, and turns socket
 * send reports and transport-wide feedback into controller records. A number must go through
 * AddPacket before ProcessSentPacket can stamp its send time and add its bytes to
 * in_flight_bytes_, which is bucketed by local and remote network id. ProcessTransportFeedback
 * walks each report's statuses through LookupFeedback, which advances last_ack_seq_num_ and takes
 * acknowledged bytes out of flight. lock_ guards the history and counters, while observers_lock_
 * guards only the observer list, and observers are called after lock_ is released.
 */
#include "modules/congestion_controller/rtp/transport_feedback_adapter.h"

#include <algorithm>

#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// Rounds to the nearest millisecond: 1499 us gives 1, and 1500 us gives 2.
int64_t RoundedMs(Timestamp t) { return (t.us() + 500) / 1000; }

}  // namespace

TransportFeedbackAdapter::TransportFeedbackAdapter() = default;
TransportFeedbackAdapter::~TransportFeedbackAdapter() = default;

void TransportFeedbackAdapter::RegisterPacketFeedbackObserver(PacketFeedbackObserver* observer) {
  rtc::RecursiveLockScope scope(&observers_lock_);
  // The list is not deduplicated, so an observer registered twice is notified twice.
  observers_.push_back(observer);
}

void TransportFeedbackAdapter::DeRegisterPacketFeedbackObserver(PacketFeedbackObserver* observer) {
  rtc::RecursiveLockScope scope(&observers_lock_);
  auto it = std::find(observers_.begin(), observers_.end(), observer);
  // Removes only the first matching entry.
  if (it != observers_.end()) observers_.erase(it);
}

void TransportFeedbackAdapter::AddPacket(const RtpPacketSendInfo& packet_info,
                                         size_t overhead_bytes, Timestamp creation_time) {
  {
    rtc::RecursiveLockScope scope(&lock_);
    const int64_t creation_ms = RoundedMs(creation_time);
    const int64_t long_number = seq_num_unwrapper_.Unwrap(packet_info.transport_sequence_number);
    // The highest number ever added, used as the upper end by SentSequenceNumbersFrom.
    newest_sent_seq_num_ = std::max(newest_sent_seq_num_, long_number);
    // Entries are pruned in sequence order once they were created more than 60000 ms before this
    // packet. Their in-flight bytes are released before the entry is erased.
    while (!history_.empty() &&
           creation_ms - history_.begin()->second.creation_time_ms > packet_age_limit_ms_) {
      RemoveInFlight(history_.begin()->second);
      history_.erase(history_.begin());
    }
    // A repeated number keeps its first record; the later add is ignored apart from the observer
    // call below.
    if (history_.find(long_number) == history_.end()) {
      PacketFeedback packet;
      packet.creation_time_ms = creation_ms;
      packet.sequence_number = packet_info.transport_sequence_number;
      packet.long_sequence_number = long_number;
      packet.payload_size = packet_info.length + overhead_bytes;
      // The route at add time tags the packet, and that tag picks its in-flight bucket and whether
      // feedback on it is kept.
      packet.local_net_id = local_net_id_;
      packet.remote_net_id = remote_net_id_;
      packet.pacing_info = packet_info.pacing_info;
      packet.ssrc = packet_info.has_rtp_sequence_number ? packet_info.ssrc : 0;
      packet.rtp_sequence_number =
          packet_info.has_rtp_sequence_number ? packet_info.rtp_sequence_number : 0;
      history_.emplace(long_number, packet);
    }
  }
  // Observers are notified outside lock_ and for every call, including duplicates, with the raw
  // ssrc even when the packet has no RTP number.
  rtc::RecursiveLockScope scope(&observers_lock_);
  for (PacketFeedbackObserver* observer : observers_)
    observer->OnPacketAdded(packet_info.ssrc, packet_info.transport_sequence_number);
}

absl::optional<SentPacket> TransportFeedbackAdapter::ProcessSentPacket(
    const rtc::SentPacket& sent_packet) {
  rtc::RecursiveLockScope scope(&lock_);
  // This branch handles packets the adapter tracks. Other packets can only add to the untracked
  // byte count.
  if (sent_packet.info.included_in_feedback || sent_packet.packet_id != -1) {
    const int64_t long_number =
        seq_num_unwrapper_.Unwrap(static_cast<uint16_t>(sent_packet.packet_id));
    auto it = history_.find(long_number);
    // Packets never added, already acknowledged, or pruned produce nothing.
    if (it == history_.end()) return absl::nullopt;
    PacketFeedback& packet = it->second;
    const int64_t old_send_time_ms = packet.send_time_ms;
    packet.send_time_ms = sent_packet.send_time_ms;
    last_send_time_ms_ = std::max(last_send_time_ms_, sent_packet.send_time_ms);
    // Untracked bytes sent since the last tracked send are attributed to this packet and then
    // cleared. This happens even when the packet is a resend.
    if (pending_untracked_size_ > 0) {
      if (sent_packet.send_time_ms < last_untracked_send_time_ms_) {
        RTC_LOG(LS_WARNING) << "appending acknowledged data for out of order packet. (Diff: "
                            << last_untracked_send_time_ms_ - sent_packet.send_time_ms << " ms.)";
      }
      packet.unacknowledged_data += pending_untracked_size_;
      pending_untracked_size_ = 0;
    }
    // A retransmission of a packet already counted changes nothing more.
    if (old_send_time_ms != -1) return absl::nullopt;
    // Bytes count as in flight only if feedback has not already passed this number; otherwise
    // RemoveInFlight would never take them out again.
    if (packet.long_sequence_number > last_ack_seq_num_)
      in_flight_bytes_[{packet.local_net_id, packet.remote_net_id}] += packet.payload_size;
    SentPacket sent;
    sent.send_time = Timestamp::Millis(packet.send_time_ms);
    sent.size = DataSize::Bytes(packet.payload_size);
    sent.prior_unacknowledged_data = DataSize::Bytes(packet.unacknowledged_data);
    sent.sequence_number = packet.long_sequence_number;
    // This reports the current route's total, which can differ from the route the packet was
    // tagged with.
    sent.data_in_flight = GetOutstandingData();
    return sent;
  }
  if (sent_packet.info.included_in_allocation) {
    if (sent_packet.send_time_ms < last_send_time_ms_)
      RTC_LOG(LS_WARNING) << "ignoring untracked data for out of order packet.";
    // Untracked bytes accumulate until the next tracked packet is sent.
    pending_untracked_size_ += sent_packet.info.packet_size_bytes;
    last_untracked_send_time_ms_ = std::max(last_untracked_send_time_ms_, sent_packet.send_time_ms);
  }
  return absl::nullopt;
}

absl::optional<TransportPacketsFeedback> TransportFeedbackAdapter::ProcessTransportFeedback(
    const rtcp::TransportFeedback& feedback, Timestamp feedback_receive_time) {
  // Captured before the lookups below release acknowledged bytes, so the report carries both the
  // before and after totals.
  const DataSize prior_in_flight = GetOutstandingData();
  // Stored for GetLastPacketFeedbackVector and passed to observers even when it is empty.
  last_packet_feedback_vector_ = GetPacketFeedbackVector(feedback, feedback_receive_time);
  {
    rtc::RecursiveLockScope scope(&observers_lock_);
    for (PacketFeedbackObserver* observer : observers_)
      observer->OnPacketFeedbackVector(last_packet_feedback_vector_);
  }
  // The vector is empty when the report has no statuses or when every status belongs to another
  // route.
  if (last_packet_feedback_vector_.empty()) return absl::nullopt;

  TransportPacketsFeedback report;
  for (const PacketFeedback& packet : last_packet_feedback_vector_) {
    // A packet with no send time cannot feed delay estimation, so only its arrival is reported. A
    // missing arrival becomes PlusInfinity.
    if (packet.send_time_ms == -1) {
      report.sendless_arrival_times.push_back(packet.arrival_time_ms == -1
                                                  ? Timestamp::PlusInfinity()
                                                  : Timestamp::Millis(packet.arrival_time_ms));
      continue;
    }
    PacketResult result;
    result.sent_packet.send_time = Timestamp::Millis(packet.send_time_ms);
    result.sent_packet.size = DataSize::Bytes(packet.payload_size);
    result.sent_packet.prior_unacknowledged_data = DataSize::Bytes(packet.unacknowledged_data);
    result.sent_packet.pacing_info = packet.pacing_info;
    result.sent_packet.sequence_number = packet.long_sequence_number;
    // A packet reported lost gets an infinite receive time.
    result.receive_time = packet.arrival_time_ms == -1 ? Timestamp::PlusInfinity()
                                                       : Timestamp::Millis(packet.arrival_time_ms);
    report.packet_feedbacks.push_back(result);
  }
  {
    rtc::RecursiveLockScope scope(&lock_);
    // Set only when the packet numbered last_ack_seq_num_ is still in history and has been sent.
    auto first_unacked = history_.find(last_ack_seq_num_);
    if (first_unacked != history_.end() && first_unacked->second.send_time_ms != -1)
      report.first_unacked_send_time = Timestamp::Millis(first_unacked->second.send_time_ms);
  }
  report.feedback_time = feedback_receive_time;
  report.prior_in_flight = prior_in_flight;
  // Read after the lookups, so this total no longer includes acknowledged bytes.
  report.data_in_flight = GetOutstandingData();
  return report;
}

std::vector<PacketFeedback> TransportFeedbackAdapter::GetPacketFeedbackVector(
    const rtcp::TransportFeedback& feedback, Timestamp feedback_receive_time) {
  // Receive times are rebuilt in local time: the first report anchors the
  // remote base time to its own arrival, later ones move by the base delta.
  if (last_timestamp_us_ == -1) {
    // Example: a first report received at 5000 ms sets the offset to 5000, whatever its remote
    // base time.
    current_offset_ms_ = RoundedMs(feedback_receive_time);
  } else {
    // The base delta in microseconds is truncated to milliseconds: 64900 us advances the offset by
    // 64 ms.
    current_offset_ms_ += feedback.GetBaseDeltaUs(last_timestamp_us_) / 1000;
    // An offset driven negative by the deltas is re-anchored to the local receive time.
    if (current_offset_ms_ < 0) current_offset_ms_ = RoundedMs(feedback_receive_time);
  }
  // The base time is recorded even for a report with no statuses, so the next delta is measured
  // from it.
  last_timestamp_us_ = feedback.GetBaseTimeUs();

  std::vector<PacketFeedback> packets;
  if (feedback.GetPacketStatusCount() == 0) {
    RTC_LOG(LS_INFO) << "Empty transport feedback packet received.";
    return packets;
  }
  rtc::RecursiveLockScope scope(&lock_);
  size_t failed_lookups = 0;
  int64_t offset_us = 0;
  uint16_t sequence_number = feedback.GetBaseSequence();
  // A failed lookup leaves the record with default fields, including net ids 0 and 0. Such a
  // record is therefore kept only while the current route is 0/0.
  auto keep = [&](PacketFeedback* record, bool remove) {
    if (!LookupFeedback(record, remove)) ++failed_lookups;
    if (record->local_net_id == local_net_id_ && record->remote_net_id == remote_net_id_)
      packets.push_back(*record);
  };
  for (const rtcp::TransportFeedback::ReceivedPacket& received : feedback.GetReceivedPackets()) {
    // Fills in the numbers skipped between statuses as lost, with 16-bit wrap. For example, after
    // 65534 a received 1 marks 65535 and 0 as lost.
    for (; sequence_number != received.sequence_number(); ++sequence_number) {
      PacketFeedback lost;
      lost.sequence_number = sequence_number;
      keep(&lost, /*remove=*/false);
    }
    // Deltas accumulate in microseconds and are truncated when added. With an offset of 5000 ms
    // and deltas of 2000 and 1500 us, arrivals are 5002 and 5003.
    offset_us += received.delta_us();
    PacketFeedback record;
    record.sequence_number = received.sequence_number();
    record.arrival_time_ms = current_offset_ms_ + offset_us / 1000;
    // Received packets leave history, but lost ones stay, so a later report can still mark them
    // received.
    keep(&record, /*remove=*/true);
    ++sequence_number;
  }
  if (failed_lookups > 0) {
    RTC_LOG(LS_WARNING) << "Failed to lookup send time for " << failed_lookups << " packet"
                        << (failed_lookups > 1 ? "s" : "") << ". Send time history too small?";
  }
  return packets;
}

bool TransportFeedbackAdapter::LookupFeedback(PacketFeedback* record, bool remove) {
  const int64_t acked = seq_num_unwrapper_.Unwrap(record->sequence_number);
  // All history entries between the old and new acknowledgment leave flight. last_ack_seq_num_ is
  // raised only after the loop, because RemoveInFlight skips numbers at or below it.
  if (acked > last_ack_seq_num_) {
    for (auto it = history_.upper_bound(last_ack_seq_num_);
         it != history_.end() && it->first <= acked; ++it) {
      RemoveInFlight(it->second);
    }
    last_ack_seq_num_ = acked;
  }
  auto it = history_.find(acked);
  if (it == history_.end()) return false;
  // The record keeps the arrival time from the feedback and takes everything else from the history
  // entry.
  const int64_t arrival_time_ms = record->arrival_time_ms;
  *record = it->second;
  record->arrival_time_ms = arrival_time_ms;
  if (remove) history_.erase(it);
  return true;
}

void TransportFeedbackAdapter::RemoveInFlight(const PacketFeedback& packet) {
  // Unsent packets never entered flight, and acknowledged ones have already left it, so both are
  // skipped.
  if (packet.send_time_ms == -1 || packet.long_sequence_number <= last_ack_seq_num_) return;
  auto it = in_flight_bytes_.find({packet.local_net_id, packet.remote_net_id});
  if (it == in_flight_bytes_.end()) return;
  // Never below zero, whatever order the accounting arrives in.
  it->second -= std::min(it->second, packet.payload_size);
  // Emptied buckets are erased, so routes no longer in use do not leave entries behind.
  if (it->second == 0) in_flight_bytes_.erase(it);
}

size_t TransportFeedbackAdapter::SentSequenceNumbersFrom(uint16_t base_sequence) const {
  rtc::RecursiveLockScope scope(&lock_);
  // A report starting past the newest packet sent describes none. One may
  // start before the oldest packet still awaiting feedback (it repeats
  // packets reported before, as after reordering), but not further back
  // than the span of the packets still tracked: a base further back would
  // let a few bytes of run-length chunks make every packet sent since cost
  // a status, and tell nothing that was not told.
  if (history_.empty()) return 0;
  // The query does not move the unwrapper's state.
  const int64_t base = seq_num_unwrapper_.UnwrapWithoutUpdate(base_sequence);
  const int64_t oldest_tracked = history_.begin()->first;
  const int64_t tracked_span = newest_sent_seq_num_ - oldest_tracked + 1;
  // Example: with oldest 100 and newest 199 the span is 100, so bases from 0 to 199 are accepted.
  // Base 0 then gives 200.
  if (base > newest_sent_seq_num_ || base < oldest_tracked - tracked_span) return 0;
  return static_cast<size_t>(std::min<int64_t>(newest_sent_seq_num_ - base + 1, 0xffff));
}

void TransportFeedbackAdapter::SetNetworkIds(uint16_t local_id, uint16_t remote_id) {
  // Future packets and GetOutstandingData use the new ids, while packets already recorded keep
  // their old tags.
  rtc::RecursiveLockScope scope(&lock_);
  local_net_id_ = local_id;
  remote_net_id_ = remote_id;
}

DataSize TransportFeedbackAdapter::GetOutstandingData() const {
  rtc::RecursiveLockScope scope(&lock_);
  // Only the current route's bucket is read; bytes on other routes are not included.
  auto it = in_flight_bytes_.find({local_net_id_, remote_net_id_});
  return DataSize::Bytes(it == in_flight_bytes_.end() ? 0 : it->second);
}

}  // namespace vrtc
