// vrtc::TransportFeedbackPacketLossTracker turns transport-wide feedback into
// the two uplink loss figures the audio encoder adapts to: the packet loss
// rate, and the recoverable loss rate (the share of acknowledged neighbouring
// pairs in which a lost packet is directly followed by a received one, which
// is what in-band FEC of the next packet can repair).
//
//   vrtc::TransportFeedbackPacketLossTracker tracker(/*max_window_size_ms=*/15000,
//                                                    /*plr_min_num_acked_packets=*/50,
//                                                    /*rplr_min_num_acked_pairs=*/40);
//   tracker.OnPacketAdded(transport_sequence_number, send_time_ms);   // every sent packet
//   tracker.OnPacketFeedbackVector(feedbacks);                        // every feedback batch
//   absl::optional<float> plr = tracker.GetPacketLossRate();
//
// Not thread-safe: the owner serialises the calls.
#ifndef AUDIO_TRANSPORT_FEEDBACK_PACKET_LOSS_TRACKER_H_
#define AUDIO_TRANSPORT_FEEDBACK_PACKET_LOSS_TRACKER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <vector>

#include "absl/types/optional.h"
#include "modules/congestion_controller/rtp/transport_feedback_adapter.h"

namespace vrtc {

class TransportFeedbackPacketLossTracker {
 public:
  // Entries sent more than `max_window_size_ms` before the latest
  // acknowledged one leave the window. The rates are given only once the
  // window holds at least the stated number of acknowledged packets / pairs.
  TransportFeedbackPacketLossTracker(int64_t max_window_size_ms,
                                     size_t plr_min_num_acked_packets,
                                     size_t rplr_min_num_acked_pairs);

  void OnPacketAdded(uint16_t seq_num, int64_t send_time_ms);
  // Feedback for packets outside the window is ignored.
  void OnPacketFeedbackVector(const std::vector<PacketFeedback>& packet_feedbacks);

  // lost / acknowledged, in [0, 1].
  absl::optional<float> GetPacketLossRate() const;
  // recoverable losses / acknowledged pairs, in [0, 1].
  absl::optional<float> GetRecoverablePacketLossRate() const;

  // Number of sent packets the window holds, acknowledged or not.
  size_t window_size() const { return packet_status_window_.size(); }

 private:
  enum class PacketStatus { kUnacked = 0, kReceived = 1, kLost = 2 };
  struct SentPacket {
    int64_t send_time_ms;
    PacketStatus status;
  };
  using Window = std::map<uint16_t, SentPacket>;
  using ConstIterator = Window::const_iterator;

  void Reset();
  // The window is circular over the 16-bit sequence numbers: `ref_` marks
  // the oldest entry. NextPacket of the newest entry, and PreviousPacket of
  // the oldest, give end().
  ConstIterator NextPacket(ConstIterator it) const;
  ConstIterator PreviousPacket(ConstIterator it) const;
  ConstIterator NewestPacket() const;
  bool IsOldest(ConstIterator it) const { return it == ref_; }

  void UpdatePacketStatus(Window::iterator it, PacketStatus new_status);
  void RemoveOldestPacket();
  void MaybeRemoveOldPackets(int64_t latest_send_time_ms);
  // Adds (sign +1) or withdraws (sign -1) what an acknowledged entry counts
  // for, alone and with its acknowledged neighbours.
  void ApplyContribution(ConstIterator it, int sign);

  const int64_t max_window_size_ms_;
  const size_t plr_min_num_acked_packets_;
  const size_t rplr_min_num_acked_pairs_;

  Window packet_status_window_;
  ConstIterator ref_;

  size_t acked_packets_ = 0;
  size_t received_packets_ = 0;
  size_t lost_packets_ = 0;
  size_t acked_pairs_ = 0;
  size_t recoverable_losses_ = 0;
};

}  // namespace vrtc

#endif  // AUDIO_TRANSPORT_FEEDBACK_PACKET_LOSS_TRACKER_H_
