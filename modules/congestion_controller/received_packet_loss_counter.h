// Loss of received packets as the adaptive subscription reads it: the
// percentage of transport-wide sequence numbers missing since the last reset,
// (expected − received) × 100 ÷ expected with expected = highest − lowest + 1.
// Several SSRCs do not form one range, so the counter follows the numbers of
// one stream: the first it sees after a reset.
//
//   vrtc::ReceivedPacketLossCounter loss;
//   loss.OnPacket(ssrc, transport_sequence_number);     // delivering thread
//   int percent = loss.LossPercent(/*reset=*/false);    // any thread
#ifndef MODULES_CONGESTION_CONTROLLER_RECEIVED_PACKET_LOSS_COUNTER_H_
#define MODULES_CONGESTION_CONTROLLER_RECEIVED_PACKET_LOSS_COUNTER_H_

#include <stdint.h>

#include <mutex>

namespace vrtc {

class ReceivedPacketLossCounter {
 public:
  void OnPacket(uint32_t ssrc, uint16_t transport_sequence_number);
  // 0 to 100; 0 when nothing was received. `reset` starts a new period.
  int LossPercent(bool reset);

 private:
  std::mutex mutex_;
  bool tracking_ = false;
  uint32_t ssrc_ = 0;
  // Unwrapped sequence numbers: the window may cross the 16-bit wrap.
  int64_t last_unwrapped_ = 0;
  int64_t lowest_ = 0;
  int64_t highest_ = 0;
  int64_t received_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_CONGESTION_CONTROLLER_RECEIVED_PACKET_LOSS_COUNTER_H_
