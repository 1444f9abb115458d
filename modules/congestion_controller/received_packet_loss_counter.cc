#include "modules/congestion_controller/received_packet_loss_counter.h"

#include <algorithm>

namespace vrtc {

void ReceivedPacketLossCounter::OnPacket(uint32_t ssrc, uint16_t transport_sequence_number) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!tracking_) {
    tracking_ = true;
    ssrc_ = ssrc;
    last_unwrapped_ = lowest_ = highest_ = transport_sequence_number;
    received_ = 1;
    return;
  }
  if (ssrc != ssrc_) return;
  // The nearest unwrapped value to the last one, forwards or backwards.
  const int16_t delta = static_cast<int16_t>(
      static_cast<uint16_t>(transport_sequence_number - static_cast<uint16_t>(last_unwrapped_)));
  last_unwrapped_ += delta;
  lowest_ = std::min(lowest_, last_unwrapped_);
  highest_ = std::max(highest_, last_unwrapped_);
  ++received_;
}

int ReceivedPacketLossCounter::LossPercent(bool reset) {
  std::lock_guard<std::mutex> lock(mutex_);
  int percent = 0;
  if (tracking_) {
    const int64_t expected = highest_ - lowest_ + 1;
    // Duplicates can outnumber the gaps; they never make loss negative.
    const int64_t lost = std::max<int64_t>(0, expected - received_);
    percent = static_cast<int>(lost * 100 / expected);
  }
  if (reset) tracking_ = false;
  return percent;
}

}  // namespace vrtc
