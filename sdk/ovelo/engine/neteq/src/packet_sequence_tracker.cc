#include "engine/neteq/src/packet_sequence_tracker.h"

#include "rtc_base/logging.h"

namespace ovelo {

PacketSequenceTracker::PacketSequenceTracker(size_t history_limit, int64_t (*now_ns)())
    : history_limit_(history_limit), now_ns_(now_ns) {}

int64_t PacketSequenceTracker::Unwrap(uint16_t sequence_number) const {
  // The nearest count with these low 16 bits: a difference of more than half
  // the number space is taken as the other direction.
  const int16_t step = static_cast<int16_t>(
      static_cast<uint16_t>(sequence_number - static_cast<uint16_t>(last_sequence_)));
  return last_sequence_ + step;
}

void PacketSequenceTracker::Record(int64_t sequence, int32_t arrival_ms) {
  recent_arrivals_[sequence] = arrival_ms;
  while (recent_arrivals_.size() > history_limit_) recent_arrivals_.erase(recent_arrivals_.begin());
}

void PacketSequenceTracker::OnPacket(uint16_t sequence_number) {
  const int32_t now_ms = static_cast<int32_t>(now_ns_() / 1000000);
  if (!has_last_) {
    has_last_ = true;
    last_sequence_ = sequence_number;
    Record(last_sequence_, now_ms);
    return;
  }
  const int64_t sequence = Unwrap(sequence_number);
  const int64_t expected = last_sequence_ + 1;
  if (sequence > expected) {
    RTC_LOG(LS_INFO) << "Packet loss detected: " << (sequence - expected)
                     << " packets lost between seq " << static_cast<uint16_t>(expected)
                     << " and " << sequence_number;
  } else if (sequence < last_sequence_) {
    RTC_LOG(LS_INFO) << "Out-of-order packet detected: seq " << sequence_number
                     << " received after seq " << static_cast<uint16_t>(last_sequence_);
    pending_.push_back(sequence);
    if (pending_.size() > history_limit_) pending_.pop_front();
    // Expired here too, so a peer that only sends old numbers cannot grow
    // the map: it holds at most one entry over the limit between packets.
    ExpireOutOfOrder();
    out_of_order_[sequence] = now_ms;
    return;
  }
  Record(sequence, now_ms);
  last_sequence_ = sequence;
  Drain();
}

void PacketSequenceTracker::Drain() {
  while (!pending_.empty()) {
    const int64_t next = pending_.front();
    pending_.pop_front();
    if (next != last_sequence_ + 1) {
      pending_.push_back(next);
      break;
    }
    // An entry that expired meanwhile is taken with arrival time 0.
    const auto found = out_of_order_.find(next);
    const int32_t arrival_ms = found == out_of_order_.end() ? 0 : found->second;
    if (found != out_of_order_.end()) out_of_order_.erase(found);
    Record(next, arrival_ms);
    last_sequence_ = next;
  }
  ExpireOutOfOrder();
}

void PacketSequenceTracker::ExpireOutOfOrder() {
  while (out_of_order_.size() > history_limit_) {
    RTC_LOG(LS_INFO) << "Removing expired out-of-order packet: Seq "
                     << static_cast<uint16_t>(out_of_order_.begin()->first);
    out_of_order_.erase(out_of_order_.begin());
  }
}

}  // namespace ovelo
