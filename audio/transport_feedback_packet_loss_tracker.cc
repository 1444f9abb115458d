/*
 * Keeps a sliding window of sent transport sequence numbers, each marked as acked received, acked
 * lost or unacked. From these it derives a packet loss rate and a recoverable loss rate.
 * OnPacketAdded must register a number before its feedback arrives, because feedback for numbers
 * not in the window is ignored. Because the numbers wrap, the entry ref_ marks is the oldest, and
 * NextPacket, PreviousPacket and NewestPacket walk the window circularly from it. The five
 * counters are never recounted: ApplyContribution adds or withdraws one entry's share whenever an
 * entry changes status or leaves.
 */
#include "audio/transport_feedback_packet_loss_tracker.h"

#include <iterator>

namespace vrtc {
namespace {

constexpr uint16_t kSeqNumHalf = 0x8000u;

// Distance from `from` forward to `to` on the 16-bit circle.
uint16_t ForwardDiff(uint16_t from, uint16_t to) {
  // For example, from 65530 to 4 gives 10.
  return static_cast<uint16_t>(to - from);
}

}  // namespace

TransportFeedbackPacketLossTracker::TransportFeedbackPacketLossTracker(
    int64_t max_window_size_ms, size_t plr_min_num_acked_packets, size_t rplr_min_num_acked_pairs)
    : max_window_size_ms_(max_window_size_ms),
      plr_min_num_acked_packets_(plr_min_num_acked_packets),
      rplr_min_num_acked_pairs_(rplr_min_num_acked_pairs),
      ref_(packet_status_window_.cend()) {}

void TransportFeedbackPacketLossTracker::Reset() {
  acked_packets_ = 0;
  received_packets_ = 0;
  lost_packets_ = 0;
  acked_pairs_ = 0;
  recoverable_losses_ = 0;
  packet_status_window_.clear();
  ref_ = packet_status_window_.cend();
}

// Moves forward, wrapping past the end, and returns cend on reaching ref_ again, that is, after
// the newest entry.
TransportFeedbackPacketLossTracker::ConstIterator TransportFeedbackPacketLossTracker::NextPacket(
    ConstIterator it) const {
  ++it;
  if (it == packet_status_window_.cend()) it = packet_status_window_.cbegin();
  return it == ref_ ? packet_status_window_.cend() : it;
}

TransportFeedbackPacketLossTracker::ConstIterator
TransportFeedbackPacketLossTracker::PreviousPacket(ConstIterator it) const {
  // The oldest entry has no predecessor, so cend then means none.
  if (it == ref_) return packet_status_window_.cend();
  if (it == packet_status_window_.cbegin()) it = packet_status_window_.cend();
  return std::prev(it);
}

TransportFeedbackPacketLossTracker::ConstIterator TransportFeedbackPacketLossTracker::NewestPacket()
    const {
  if (packet_status_window_.empty()) return packet_status_window_.cend();
  ConstIterator it = ref_;
  if (it == packet_status_window_.cbegin()) it = packet_status_window_.cend();
  return std::prev(it);
}

void TransportFeedbackPacketLossTracker::OnPacketAdded(uint16_t seq_num, int64_t send_time_ms) {
  // A number seen before, or one that is not ahead of the newest, means the
  // sender restarted its numbering (or the numbers jumped): what the window
  // holds no longer lines up with the feedback that will come.
  if (packet_status_window_.find(seq_num) != packet_status_window_.end() ||
      (!packet_status_window_.empty() &&
       ForwardDiff(seq_num, NewestPacket()->first) <= kSeqNumHalf)) {
    // With newest 100, the number 50 gives a difference of 50 and resets the window; 101 gives
    // 65535 and is kept.
    Reset();
  }
  // Entries half the circle behind would become ambiguous with the new one.
  while (!packet_status_window_.empty() &&
         ForwardDiff(ref_->first, seq_num) >= kSeqNumHalf) {
    // With oldest 1000 and newest 30000, adding 33768 removes 1000, which lies exactly 0x8000
    // behind.
    RemoveOldestPacket();
  }
  const auto inserted =
      packet_status_window_.emplace(seq_num, SentPacket{send_time_ms, PacketStatus::kUnacked});
  if (packet_status_window_.size() == 1) ref_ = inserted.first;
}

void TransportFeedbackPacketLossTracker::OnPacketFeedbackVector(
    const std::vector<PacketFeedback>& packet_feedbacks) {
  for (const PacketFeedback& feedback : packet_feedbacks) {
    const auto it = packet_status_window_.find(feedback.sequence_number);
    if (it == packet_status_window_.end()) continue;
    UpdatePacketStatus(it, feedback.arrival_time_ms < 0 ? PacketStatus::kLost
                                                        : PacketStatus::kReceived);
  }
}

void TransportFeedbackPacketLossTracker::UpdatePacketStatus(Window::iterator it,
                                                            PacketStatus new_status) {
  if (it->second.status != PacketStatus::kUnacked) {
    // A packet reported lost may still arrive late and be reported again;
    // the later "received" is the truth. Any other repeat changes nothing.
    if (!(it->second.status == PacketStatus::kLost && new_status == PacketStatus::kReceived)) {
      return;
    }
    // The old status is withdrawn while it is still set, so the pair counters lose exactly what
    // they gained from it.
    ApplyContribution(it, -1);
  }
  it->second.status = new_status;
  ApplyContribution(it, +1);
  // Pruning uses the updated packet's send time: with a 5000 ms window and an update at 12000 ms,
  // an oldest entry sent at 6000 ms is removed.
  MaybeRemoveOldPackets(it->second.send_time_ms);
}

void TransportFeedbackPacketLossTracker::MaybeRemoveOldPackets(int64_t latest_send_time_ms) {
  // The updated entry itself is never removed: its own distance is 0.
  while (ref_ != packet_status_window_.cend() &&
         latest_send_time_ms - ref_->second.send_time_ms > max_window_size_ms_) {
    RemoveOldestPacket();
  }
}

void TransportFeedbackPacketLossTracker::RemoveOldestPacket() {
  // Withdrawn before the erase, while its neighbours can still be found.
  ApplyContribution(ref_, -1);
  const ConstIterator oldest = ref_;
  // ref_ is advanced before the erase; with a single entry it wraps to itself and yields cend.
  ref_ = NextPacket(ref_);
  packet_status_window_.erase(oldest);
  if (packet_status_window_.empty()) ref_ = packet_status_window_.cend();
}

void TransportFeedbackPacketLossTracker::ApplyContribution(ConstIterator it, int sign) {
  const PacketStatus status = it->second.status;
  if (status == PacketStatus::kUnacked) return;
  // Counters never go below zero: every withdrawal matches an earlier add.
  const auto apply = [sign](size_t* counter) { *counter += static_cast<size_t>(sign); };
  apply(&acked_packets_);
  apply(status == PacketStatus::kReceived ? &received_packets_ : &lost_packets_);

  // A pair is added when the second of its two entries becomes acked, looking both back and
  // forward, and is withdrawn the same way.
  if (!IsOldest(it)) {
    const ConstIterator previous = PreviousPacket(it);
    if (previous != packet_status_window_.cend() &&
        previous->second.status != PacketStatus::kUnacked) {
      apply(&acked_pairs_);
      if (previous->second.status == PacketStatus::kLost && status == PacketStatus::kReceived) {
        apply(&recoverable_losses_);
      }
    }
  }
  const ConstIterator next = NextPacket(it);
  if (next != packet_status_window_.cend() && next->second.status != PacketStatus::kUnacked) {
    apply(&acked_pairs_);
    if (status == PacketStatus::kLost && next->second.status == PacketStatus::kReceived) {
      apply(&recoverable_losses_);
    }
  }
}

absl::optional<float> TransportFeedbackPacketLossTracker::GetPacketLossRate() const {
  const size_t total = received_packets_ + lost_packets_;
  // No rate is given until enough packets are acked; the zero check covers a minimum of 0. For
  // example, 3 lost of 100 gives 0.03.
  if (total < plr_min_num_acked_packets_ || total == 0) return absl::nullopt;
  return static_cast<float>(lost_packets_) / static_cast<float>(total);
}

absl::optional<float> TransportFeedbackPacketLossTracker::GetRecoverablePacketLossRate() const {
  // The share of acked neighbour pairs that are a loss followed by a received packet.
  if (acked_pairs_ < rplr_min_num_acked_pairs_ || acked_pairs_ == 0) return absl::nullopt;
  return static_cast<float>(recoverable_losses_) / static_cast<float>(acked_pairs_);
}

}  // namespace vrtc
