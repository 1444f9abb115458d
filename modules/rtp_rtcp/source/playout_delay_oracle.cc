/*
 * Chooses the playout-delay limits to put on each outgoing packet and keeps resending a changed
 * choice until an RTCP acknowledgement shows it arrived. PlayoutDelayToSend turns a request into
 * the value to attach; OnSentPacket records which packet first carried a new value; OnReceivedAck
 * clears the pending state. All three share the latest delay and the pending flag under one lock.
 */
#include "modules/rtp_rtcp/source/playout_delay_oracle.h"

#include <algorithm>

namespace vrtc {

PlayoutDelayOracle::PlayoutDelayOracle() = default;
PlayoutDelayOracle::~PlayoutDelayOracle() = default;

absl::optional<PlayoutDelay> PlayoutDelayOracle::PlayoutDelayToSend(PlayoutDelay requested) {
  rtc::RecursiveLockScope scope(&lock_);
  // A field of -1 means unset, so only a given max is checked against min.
  if (requested.min_ms > kMaxPlayoutDelayMs || requested.max_ms > kMaxPlayoutDelayMs ||
      (requested.max_ms != -1 && requested.min_ms > requested.max_ms)) {
    return absl::nullopt;
  }
  // A request that matches the latest value, or leaves its fields unset, needs no change; it is
  // repeated only while unacknowledged.
  if ((requested.min_ms == -1 || requested.min_ms == latest_delay_.min_ms) &&
      (requested.max_ms == -1 || requested.max_ms == latest_delay_.max_ms)) {
    if (unacked_) return latest_delay_;
    return absl::nullopt;
  }
  // Unset fields are filled from the latest value so min never exceeds max: latest {200, 300} with
  // {-1, 100} gives {100, 100}.
  if (requested.min_ms == -1) requested.min_ms = std::min(latest_delay_.min_ms, requested.max_ms);
  if (requested.max_ms == -1) requested.max_ms = std::max(latest_delay_.max_ms, requested.min_ms);
  return requested;
}

void PlayoutDelayOracle::OnSentPacket(uint16_t sequence_number,
                                      absl::optional<PlayoutDelay> playout_delay) {
  rtc::RecursiveLockScope scope(&lock_);
  const int64_t unwrapped = unwrapper_.Unwrap(sequence_number);
  // Every number is unwrapped, so the unwrapper follows wraps even on packets that carry no delay.
  if (playout_delay && (playout_delay->min_ms != latest_delay_.min_ms ||
                        playout_delay->max_ms != latest_delay_.max_ms)) {
    latest_delay_ = *playout_delay;
    unacked_sequence_number_ = unwrapped;
    unacked_ = true;
  }
}

void PlayoutDelayOracle::OnReceivedAck(int64_t extended_highest_sequence_number) {
  rtc::RecursiveLockScope scope(&lock_);
  // Strictly past: an ack of exactly the first carrying packet's number does not clear it.
  if (unacked_ && unacked_sequence_number_ < extended_highest_sequence_number) unacked_ = false;
}

}  // namespace vrtc
