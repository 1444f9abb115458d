// Feeds the uplink loss tracker and the receiver-report loss weighting with
// sequences from the input: both take what the peer's feedback and reports
// say. The rates must stay within [0, 1].
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/internal/channel_send_observers.h"
#include "audio/transport_feedback_packet_loss_tracker.h"

namespace {

// Reads sizeof(T) bytes from `*pos` in the machine's byte order. Bytes past the end of the input
// stay zero, so a short input still gives a value and `*pos` stops at `size`. For example, one
// byte left for a uint16_t fills the first of its two bytes and leaves the other zero.
template <typename T>
T Take(const uint8_t* data, size_t size, size_t* pos) {
  uint8_t bytes[sizeof(T)] = {};
  for (size_t i = 0; i < sizeof(T) && *pos < size; ++i) bytes[i] = data[(*pos)++];
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

void CheckRate(const absl::optional<float>& rate) {
  // An absent rate passes. The negated test also aborts on NaN, since every comparison with NaN is
  // false.
  if (rate && !(*rate >= 0.0f && *rate <= 1.0f)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t pos = 0;
  // The window is 1 to 65536 ms and both minimums are 0 to 255, so a minimum of 0 is reachable.
  const int64_t window_ms = 1 + Take<uint16_t>(data, size, &pos);
  const size_t min_packets = Take<uint8_t>(data, size, &pos);
  const size_t min_pairs = Take<uint8_t>(data, size, &pos);
  vrtc::TransportFeedbackPacketLossTracker tracker(window_ms, min_packets, min_pairs);
  vrtc::voe::ReceiverReportLossRate report_loss;
  int64_t send_time_ms = 0;
  while (pos < size) {
    const uint8_t op = Take<uint8_t>(data, size, &pos);
    switch (op % 3) {
      case 0: {
        // Send times only grow, by 0 to 255 ms per packet, while the sequence numbers are
        // arbitrary: duplicates, backward steps and jumps all occur.
        send_time_ms += Take<uint8_t>(data, size, &pos);
        tracker.OnPacketAdded(Take<uint16_t>(data, size, &pos), send_time_ms);
        break;
      }
      case 1: {
        // A batch of 0 to 31 feedbacks, which may name packets never added or already removed.
        std::vector<vrtc::PacketFeedback> feedbacks(Take<uint8_t>(data, size, &pos) % 32);
        for (vrtc::PacketFeedback& feedback : feedbacks) {
          feedback.sequence_number = Take<uint16_t>(data, size, &pos);
          // An odd byte marks the packet lost (-1); otherwise it arrives at the latest send time.
          feedback.arrival_time_ms = (Take<uint8_t>(data, size, &pos) & 1) ? -1 : send_time_ms;
        }
        tracker.OnPacketFeedbackVector(feedbacks);
        CheckRate(tracker.GetPacketLossRate());
        CheckRate(tracker.GetRecoverablePacketLossRate());
        break;
      }
      default: {
        vrtc::ReportBlockList blocks(Take<uint8_t>(data, size, &pos) % 32);
        for (vrtc::RTCPReportBlock& block : blocks) {
          // The source is one byte, so blocks in a batch and across batches repeat sources.
          block.source_ssrc = Take<uint8_t>(data, size, &pos);
          block.extended_highest_sequence_number = Take<uint32_t>(data, size, &pos);
          block.fraction_lost = Take<uint8_t>(data, size, &pos);
        }
        CheckRate(report_loss.OnReportBlocks(blocks));
        break;
      }
    }
  }
  return 0;
}
