/*
 * Keeps sent RTP packets in a deque where each slot's position is its sequence-number distance
 * from the front, with empty slots filling gaps, plus a set of pointers into that deque sorted by
 * usefulness for padding. Each public query or update takes the recursive lock and finds slots
 * through GetPacketIndex and GetStoredPacket. PutRtpPacket and SetRtt cull by age, count and
 * capacity first, and RemovePacket pops emptied front slots so that the front always holds a
 * packet. The pending flag, send time and retransmission count decide what the state query, the
 * retransmission fetch and the padding fetch hand out. The active-NACK array caches a look-back
 * interval and one distance per step between calls.
 */
#include "modules/rtp_rtcp/source/rtp_packet_history.h"

#include <algorithm>
#include <utility>

#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// Whether `a` comes after `b` in 16-bit sequence-number order.
bool IsNewer(uint16_t a, uint16_t b) {
  // At a distance of exactly half the number space both directions tie, so the numerically larger
  // value counts as newer: 0x8000 is newer than 0, and 0 is not newer than 0x8000.
  if (static_cast<uint16_t>(a - b) == 0x8000) return a > b;
  // Otherwise `a` is newer when the forward distance is 1..0x7FFF; for example IsNewer(2, 65535)
  // holds because 2 - 65535 wraps to 3.
  return a != b && static_cast<uint16_t>(a - b) < 0x8000;
}

}  // namespace

// Strict ordering for padding_priority_, so begin() is the best candidate; insert_order is unique
// per insert, so two distinct stored packets never compare equal.
bool RtpPacketHistory::MoreUsefulForPadding::operator()(const StoredPacket* a,
                                                        const StoredPacket* b) const {
  // Fewest retransmissions first: those are the cheapest protection. Then
  // the newest, which is most likely still useful to the receiver.
  if (a->times_retransmitted != b->times_retransmitted)
    return a->times_retransmitted < b->times_retransmitted;
  // A larger insert_order means the packet was inserted later, so it sorts first.
  return a->insert_order > b->insert_order;
}

RtpPacketHistory::RtpPacketHistory(Clock* clock) : clock_(clock) {}

RtpPacketHistory::~RtpPacketHistory() = default;

void RtpPacketHistory::SetStorePacketsStatus(StorageMode mode, size_t number_to_store) {
  rtc::RecursiveLockScope scope(&lock_);
  // The warning fires only when going from one enabled mode to another; the history is purged in
  // every case.
  if (mode != StorageMode::kDisabled && mode_ != StorageMode::kDisabled) {
    RTC_LOG(LS_WARNING) << "Purging packet history in order to re-set status.";
  }
  ClearLocked();
  mode_ = mode;
  number_to_store_ = std::min(kMaxCapacity, number_to_store);
}

RtpPacketHistory::StorageMode RtpPacketHistory::GetStorageMode() const {
  rtc::RecursiveLockScope scope(&lock_);
  return mode_;
}

void RtpPacketHistory::SetRtt(int64_t rtt_ms) {
  rtc::RecursiveLockScope scope(&lock_);
  rtt_ms_ = rtt_ms;
  // A smaller RTT shortens the keep time, so some packets may go at once.
  if (Enabled()) CullOldPackets(NowMs());
}

int64_t RtpPacketHistory::rtt_ms() const {
  rtc::RecursiveLockScope scope(&lock_);
  return rtt_ms_;
}

void RtpPacketHistory::PutRtpPacket(std::unique_ptr<RtpPacketToSend> packet,
                                    absl::optional<int64_t> send_time_ms) {
  if (!packet) return;
  rtc::RecursiveLockScope scope(&lock_);
  if (!Enabled()) return;
  // Culling runs before the index is computed because it may pop front slots, which shifts where
  // the new number lands.
  CullOldPackets(NowMs());

  const uint16_t sequence_number = packet->SequenceNumber();
  // An empty queue takes the packet as its new front, at index 0.
  int index = packet_history_.empty() ? 0 : GetPacketIndex(sequence_number);
  if (index >= 0 && static_cast<size_t>(index) < packet_history_.size() &&
      packet_history_[index].packet) {
    RTC_LOG(LS_WARNING) << "Duplicate packet inserted: " << sequence_number;
    // The removal may pop front slots, so the index is recomputed against the new front; the
    // replacement then gets a fresh insert_order and zero retransmissions.
    RemovePacket(index);
    index = packet_history_.empty() ? 0 : GetPacketIndex(sequence_number);
  }
  // Empty slots keep the index arithmetic valid across gaps.
  while (index < 0) {
    // For an older number, e.g. front 10 and packet 8 (index -2), two slots are pushed at the
    // front, so 8 lands at index 0 and 9 stays empty.
    packet_history_.emplace_front();
    ++index;
  }
  while (static_cast<size_t>(index) >= packet_history_.size()) packet_history_.emplace_back();

  StoredPacket& slot = packet_history_[index];
  slot.send_time_ms = send_time_ms;
  slot.packet = std::move(packet);
  // With no send time the packet counts as waiting in the pacer: GetPacketAndMarkAsPending refuses
  // it, and age culling stops at it while it is the front.
  slot.pending_transmission = !send_time_ms.has_value();
  slot.insert_order = packets_inserted_++;
  slot.times_retransmitted = 0;

  // When the list is full, its least useful entry (the last) makes room; the new packet has zero
  // retransmissions and the largest insert_order, so it sorts first.
  if (padding_priority_.size() >= kMaxPaddingHistory) {
    padding_priority_.erase(std::prev(padding_priority_.end()));
  }
  // The pointer stays valid because deque elements do not move when slots are added or removed at
  // the ends; RemovePacket and ClearLocked take it out of the set before the slot goes.
  padding_priority_.insert(&slot);
}

absl::optional<RtpPacketHistory::PacketState> RtpPacketHistory::GetPacketState(
    uint16_t sequence_number) const {
  rtc::RecursiveLockScope scope(&lock_);
  if (!Enabled()) return absl::nullopt;
  const StoredPacket* stored = GetStoredPacket(sequence_number);
  if (stored == nullptr || !VerifyRtt(*stored, NowMs())) return absl::nullopt;
  return StateOf(*stored);
}

std::unique_ptr<RtpPacketToSend> RtpPacketHistory::GetPacketAndMarkAsPending(
    uint16_t sequence_number, const Encapsulator& encapsulate) {
  rtc::RecursiveLockScope scope(&lock_);
  if (!Enabled()) return nullptr;
  StoredPacket* stored = GetStoredPacket(sequence_number);
  // A pending packet is refused so that the same packet is not queued twice before
  // MarkPacketAsSent.
  if (stored == nullptr || stored->pending_transmission || !VerifyRtt(*stored, NowMs())) {
    return nullptr;
  }
  std::unique_ptr<RtpPacketToSend> result = encapsulate(*stored->packet);
  if (result) stored->pending_transmission = true;
  return result;
}

void RtpPacketHistory::MarkPacketAsSent(uint16_t sequence_number) {
  rtc::RecursiveLockScope scope(&lock_);
  if (!Enabled()) return;
  StoredPacket* stored = GetStoredPacket(sequence_number);
  if (stored == nullptr) return;
  // Each call counts one more retransmission, whether or not the packet was pending.
  stored->send_time_ms = NowMs();
  stored->pending_transmission = false;
  CountRetransmission(stored);
}

std::unique_ptr<RtpPacketToSend> RtpPacketHistory::GetPayloadPaddingPacket(
    const Encapsulator& encapsulate) {
  rtc::RecursiveLockScope scope(&lock_);
  if (!Enabled() || padding_priority_.empty()) return nullptr;
  StoredPacket* best = *padding_priority_.begin();
  // Only the single best candidate is tried; if it is pending the call returns nothing and does
  // not fall back to the next one.
  if (best->pending_transmission) return nullptr;
  std::unique_ptr<RtpPacketToSend> result = encapsulate(*best->packet);
  if (!result) return nullptr;
  // Padding sends count like retransmissions, which moves this packet behind those sent fewer
  // times; the pending flag stays unset.
  best->send_time_ms = NowMs();
  CountRetransmission(best);
  return result;
}

void RtpPacketHistory::CullAcknowledgedPackets(const std::vector<uint16_t>& sequence_numbers) {
  rtc::RecursiveLockScope scope(&lock_);
  for (uint16_t sequence_number : sequence_numbers) {
    // Removing the front can empty the whole queue, and GetPacketIndex needs a front packet.
    if (packet_history_.empty()) return;
    // The index is recomputed for each number because removing the front shifts every index.
    const int index = GetPacketIndex(sequence_number);
    if (index < 0 || static_cast<size_t>(index) >= packet_history_.size()) continue;
    if (packet_history_[index].packet) RemovePacket(index);
  }
}

void RtpPacketHistory::Clear() {
  rtc::RecursiveLockScope scope(&lock_);
  ClearLocked();
}

bool RtpPacketHistory::GetPacketSeqForActiveNack(int step, uint16_t newest_sequence_number,
                                                 uint16_t* sequence_number) {
  // Steps outside 1..kMaxActiveNackSteps would index past active_nack_state_, so they are rejected
  // before locking.
  if (step < 1 || step > kMaxActiveNackSteps) return false;
  rtc::RecursiveLockScope scope(&lock_);
  // While step 1 has no cached distance the interval is 1.5 x RTT; after that the stored interval
  // is reused and RTT changes are ignored until ResetActiveNackState. RTT 100 gives 150 ms, RTT 20
  // gives 30 (raised to 50), RTT 400 gives 600 (lowered to 200), and RTT -1 gives -1 (integer
  // division), raised to 50.
  int64_t interval_ms =
      active_nack_state_[1] == -1 ? rtt_ms_ * 3 / 2 : int64_t{active_nack_state_[0]};
  interval_ms = std::min<int64_t>(std::max<int64_t>(interval_ms, kMinActiveNackIntervalMs),
                                  kMaxActiveNackIntervalMs);
  active_nack_state_[0] = static_cast<int32_t>(interval_ms);

  if (packet_history_.empty()) {
    RTC_LOG(LS_SENSITIVE) << "[ACTIVE_NACK] GetPacketSeqForActiveNack PacketHistory Empty";
    return false;
  }
  // A cached step skips the search: the stored distance is taken from the caller's newest number,
  // so distance 5 and newest 200 give 195, whether or not 195 is stored.
  if (active_nack_state_[step] != -1) {
    *sequence_number = static_cast<uint16_t>(newest_sequence_number - active_nack_state_[step]);
    return true;
  }
  const StoredPacket& newest = packet_history_.back();
  // The back slot has no send time when the newest packet still waits in the pacer, or when it was
  // removed and left an empty slot.
  if (!newest.send_time_ms) {
    RTC_LOG(LS_SENSITIVE)
        << "[ACTIVE_NACK] GetPacketSeqForActiveNack PacketHistory Back Send Time Empty";
    return false;
  }
  // For example, with the newest packet sent at T, step 2 and interval 150, the target is T - 300;
  // the scan from the back returns the first stored, sent packet at or before that time.
  const int64_t target_ms = *newest.send_time_ms - step * interval_ms;
  for (auto it = packet_history_.rbegin(); it != packet_history_.rend(); ++it) {
    if (!it->packet || !it->send_time_ms || *it->send_time_ms > target_ms) continue;
    const uint16_t found = it->packet->SequenceNumber();
    // The distance is taken modulo 2^16 from the caller's newest number, so it holds across
    // wrap-around, and it is cached for later calls with this step.
    const uint16_t distance = static_cast<uint16_t>(newest_sequence_number - found);
    active_nack_state_[step] = distance;
    RTC_LOG(LS_INFO) << "[ACTIVE_NACK] GetPacketSeqForActiveNack  Get Time Ms:" << *it->send_time_ms
                     << " Packet Newest Packet:" << target_ms + step * interval_ms
                     << " Rtt:" << rtt_ms_ << " ms Time:" << step << " Diff:" << distance;
    *sequence_number = found;
    return true;
  }
  return false;
}

void RtpPacketHistory::ResetActiveNackState() {
  rtc::RecursiveLockScope scope(&lock_);
  // Resetting step 1 to -1 makes the next call recompute the interval from the RTT.
  active_nack_state_[0] = 0;
  for (int step = 1; step <= kMaxActiveNackSteps; ++step) active_nack_state_[step] = -1;
}

size_t RtpPacketHistory::SlotCountForTesting() const {
  rtc::RecursiveLockScope scope(&lock_);
  return packet_history_.size();
}

void RtpPacketHistory::CullOldPackets(int64_t now_ms) {
  const int64_t packet_duration_ms =
      std::max(kMinPacketDurationRtt * rtt_ms_, kMinPacketDurationMs);
  while (!packet_history_.empty()) {
    // The capacity bound removes the front even when it is pending or young; the size counts empty
    // slots too.
    if (packet_history_.size() >= kMaxCapacity) {
      RemovePacket(0);
      continue;
    }
    const StoredPacket& front = packet_history_.front();
    // Culling stops at a pending or unsent front packet, which shields every newer packet behind
    // it.
    if (front.pending_transmission || !front.send_time_ms) return;
    if (*front.send_time_ms + packet_duration_ms > now_ms) return;
    // A front past its duration goes when the queue holds at least number_to_store_ slots, or in
    // any case once it is three durations old (3000 ms at the 1000 ms default).
    if (packet_history_.size() >= number_to_store_ ||
        *front.send_time_ms + kPacketCullingDelayFactor * packet_duration_ms <= now_ms) {
      RemovePacket(0);
      continue;
    }
    return;
  }
}

int RtpPacketHistory::GetPacketIndex(uint16_t sequence_number) const {
  // The queue must not be empty and its front slot must hold a packet; RemovePacket keeps that
  // true.
  const uint16_t first = packet_history_.front().packet->SequenceNumber();
  int index = static_cast<int>(sequence_number) - static_cast<int>(first);
  // Example: with front 65534 and number 1 the raw difference is -65533, and 1 is newer but
  // smaller, so 65536 is added, giving 3. With front 0 and number 65535 the raw 65535 becomes -1.
  if (IsNewer(sequence_number, first) && sequence_number < first) {
    index += 1 << 16;  // wrapped forwards
  } else if (IsNewer(first, sequence_number) && sequence_number > first) {
    index -= 1 << 16;  // wrapped backwards
  }
  return index;
}

RtpPacketHistory::StoredPacket* RtpPacketHistory::GetStoredPacket(uint16_t sequence_number) {
  if (packet_history_.empty()) return nullptr;
  const int index = GetPacketIndex(sequence_number);
  if (index < 0 || static_cast<size_t>(index) >= packet_history_.size()) return nullptr;
  StoredPacket& slot = packet_history_[index];
  return slot.packet ? &slot : nullptr;
}

const RtpPacketHistory::StoredPacket* RtpPacketHistory::GetStoredPacket(
    uint16_t sequence_number) const {
  // The const overload reuses the mutable lookup, which only reads.
  return const_cast<RtpPacketHistory*>(this)->GetStoredPacket(sequence_number);
}

bool RtpPacketHistory::VerifyRtt(const StoredPacket& packet, int64_t now_ms) const {
  // A retransmission sent less than one RTT ago may still arrive.
  return !(packet.send_time_ms && packet.times_retransmitted > 0 &&
           now_ms < *packet.send_time_ms + rtt_ms_);
}

void RtpPacketHistory::RemovePacket(int index) {
  StoredPacket& slot = packet_history_[index];
  // The set entry must go before the slot can be popped, or the set would hold a dangling pointer.
  padding_priority_.erase(&slot);
  // The slot stays behind as an empty gap unless it is at the front.
  slot.packet.reset();
  slot.send_time_ms.reset();
  slot.pending_transmission = false;
  if (index == 0) {
    // Popping every empty leading slot keeps the front holding a packet; removing 8 from the slots
    // 8, empty 9, 10 leaves only 10.
    while (!packet_history_.empty() && !packet_history_.front().packet) {
      packet_history_.pop_front();
    }
  }
}

void RtpPacketHistory::ClearLocked() {
  padding_priority_.clear();
  packet_history_.clear();
}

void RtpPacketHistory::CountRetransmission(StoredPacket* packet) {
  // The fields the set sorts by change, so the entry is taken out before and put back after; a
  // packet already evicted from the capped list stays out.
  const bool listed = padding_priority_.erase(packet) > 0;
  ++packet->times_retransmitted;
  if (listed) padding_priority_.insert(packet);
}

RtpPacketHistory::PacketState RtpPacketHistory::StateOf(const StoredPacket& stored) const {
  PacketState state;
  state.rtp_sequence_number = stored.packet->SequenceNumber();
  state.send_time_ms = stored.send_time_ms;
  state.capture_time_ms = stored.packet->capture_time_ms();
  state.ssrc = stored.packet->Ssrc();
  state.packet_size = stored.packet->size();
  state.times_retransmitted = stored.times_retransmitted;
  state.pending_transmission = stored.pending_transmission;
  return state;
}

}  // namespace vrtc
