// ovelo::PacketSequenceTracker: watches the sequence numbers of the packets a
// jitter-buffer handle accepts. It logs gaps and late packets, keeps the
// arrival times of the last packets taken in order (read by the NACK
// statistics for inter-arrival jitter and loss) and takes late packets in
// order once the packets before them are there.
//
//   ovelo::PacketSequenceTracker tracker(20, &rtc::ovelo::MonotonicNanos);
//   tracker.OnPacket(seq);
//   for (const auto& [number, arrival_ms] : tracker.recent_arrivals()) ...
//
// Sequence numbers are unwrapped into a running 64-bit count, so the order of
// both maps and the choice of the oldest entry stay right across the wrap
// from 65535 to 0; the keys' low 16 bits are the RTP sequence numbers.
#ifndef SDK_OVELO_ENGINE_NETEQ_SRC_PACKET_SEQUENCE_TRACKER_H_
#define SDK_OVELO_ENGINE_NETEQ_SRC_PACKET_SEQUENCE_TRACKER_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <map>

namespace ovelo {

class PacketSequenceTracker {
 public:
  // Unwrapped sequence number to arrival time (ms, truncated to 32 bits).
  using ArrivalMap = std::map<int64_t, int32_t>;

  PacketSequenceTracker(size_t history_limit, int64_t (*now_ns)());
  PacketSequenceTracker(const PacketSequenceTracker&) = delete;
  PacketSequenceTracker& operator=(const PacketSequenceTracker&) = delete;

  void OnPacket(uint16_t sequence_number);

  const ArrivalMap& recent_arrivals() const { return recent_arrivals_; }
  const ArrivalMap& out_of_order() const { return out_of_order_; }
  size_t pending_count() const { return pending_.size(); }
  // The last number taken in order; meaningful once a packet was seen.
  uint16_t last_sequence() const { return static_cast<uint16_t>(last_sequence_); }

 private:
  int64_t Unwrap(uint16_t sequence_number) const;
  void Record(int64_t sequence, int32_t arrival_ms);
  void Drain();
  void ExpireOutOfOrder();

  const size_t history_limit_;
  int64_t (*const now_ns_)();
  ArrivalMap recent_arrivals_;
  ArrivalMap out_of_order_;
  // Late packets in arrival order, waiting to be taken in order. Bounded by
  // the history limit: a peer that only ever sends old numbers cannot grow it.
  std::deque<int64_t> pending_;
  bool has_last_ = false;
  int64_t last_sequence_ = 0;
};

}  // namespace ovelo

#endif  // SDK_OVELO_ENGINE_NETEQ_SRC_PACKET_SEQUENCE_TRACKER_H_
