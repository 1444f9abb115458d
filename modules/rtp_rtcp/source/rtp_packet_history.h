// Copies of the media packets an RTP sender has sent, kept so they can be
// retransmitted on NACK, repeated proactively (active NACK) or re-sent as
// payload padding over RTX.
//
//   vrtc::RtpPacketHistory history(clock);
//   history.SetStorePacketsStatus(vrtc::RtpPacketHistory::StorageMode::kStoreAndCull, 600);
//   history.PutRtpPacket(std::move(copy), clock->NowMs());      // after sending
//   auto resend = history.GetPacketAndMarkAsPending(
//       seq, [](const vrtc::RtpPacketToSend& stored) {
//         return std::make_unique<vrtc::RtpPacketToSend>(stored);
//       });
//   ...                                                          // pacer sends it
//   history.MarkPacketAsSent(seq);
//
// Packets are keyed by RTP sequence number (with 16-bit wrap-around) and
// bounded in count (at most kMaxCapacity) and age (kept at least
// max(1000 ms, 3 x RTT), dropped after three times that).
//
// Thread-safe: every operation takes the history's own lock, and the
// encapsulation callbacks run under it, so they must not call back into the
// history. The lock order is history -> anything the callback takes.
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_PACKET_HISTORY_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_PACKET_HISTORY_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "absl/types/optional.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

class RtpPacketHistory {
 public:
  enum class StorageMode {
    kDisabled = 0,  // store nothing, every query fails
    kStoreAndCull = 1,
  };

  // Hard limit on stored slots, whatever size is asked for.
  static constexpr size_t kMaxCapacity = 9600;
  // Candidates kept for payload padding.
  static constexpr size_t kMaxPaddingHistory = 62;
  // A packet is kept at least this long (or 3 x RTT when larger)...
  static constexpr int64_t kMinPacketDurationMs = 1000;
  static constexpr int kMinPacketDurationRtt = 3;
  // ...and dropped once older than this many times that duration.
  static constexpr int kPacketCullingDelayFactor = 3;
  // Active-NACK look-back steps and the interval bounds between them.
  static constexpr int kMaxActiveNackSteps = 3;
  static constexpr int kMinActiveNackIntervalMs = 50;
  static constexpr int kMaxActiveNackIntervalMs = 200;

  // What a query tells about one stored packet.
  struct PacketState {
    uint16_t rtp_sequence_number = 0;
    absl::optional<int64_t> send_time_ms;
    int64_t capture_time_ms = 0;
    uint32_t ssrc = 0;
    size_t packet_size = 0;  // payload offset + payload + padding
    size_t times_retransmitted = 0;
    bool pending_transmission = false;
  };

  // Builds the packet to send from a read-only view of the stored one;
  // null refuses.
  using Encapsulator =
      std::function<std::unique_ptr<RtpPacketToSend>(const RtpPacketToSend& stored)>;

  // `clock` must outlive the history.
  explicit RtpPacketHistory(Clock* clock);
  ~RtpPacketHistory();
  RtpPacketHistory(const RtpPacketHistory&) = delete;
  RtpPacketHistory& operator=(const RtpPacketHistory&) = delete;

  // Drops everything and sets the mode and size (at most kMaxCapacity).
  void SetStorePacketsStatus(StorageMode mode, size_t number_to_store);
  StorageMode GetStorageMode() const;

  // Stores the RTT (ms) and, when enabled, culls old packets at once.
  void SetRtt(int64_t rtt_ms);
  int64_t rtt_ms() const;

  // Stores `packet`. Without a send time the packet is taken to wait in the
  // pacer for its first transmission.
  void PutRtpPacket(std::unique_ptr<RtpPacketToSend> packet, absl::optional<int64_t> send_time_ms);

  // Empty when disabled, when nothing is stored under the number, or while a
  // retransmission of it is taken to be still in flight (sent less than one
  // RTT ago).
  absl::optional<PacketState> GetPacketState(uint16_t sequence_number) const;

  // For a stored packet that is neither pending nor in flight: the packet
  // `encapsulate` builds from it; a non-null result marks it pending.
  std::unique_ptr<RtpPacketToSend> GetPacketAndMarkAsPending(uint16_t sequence_number,
                                                             const Encapsulator& encapsulate);

  // A copy of the packet left the socket: send time = now, no longer
  // pending, one more retransmission.
  void MarkPacketAsSent(uint16_t sequence_number);

  // The best padding candidate (fewest retransmissions, then newest),
  // encapsulated; null when none or when it is pending.
  std::unique_ptr<RtpPacketToSend> GetPayloadPaddingPacket(const Encapsulator& encapsulate);

  void CullAcknowledgedPackets(const std::vector<uint16_t>& sequence_numbers);

  // Removes every packet; mode and size stay.
  void Clear();

  // Active NACK: the sequence number of the stored packet sent about `step`
  // intervals before the newest one (`newest_sequence_number`). The interval
  // (1.5 x RTT, within 50..200 ms) and each step's distance are remembered
  // until ResetActiveNackState().
  bool GetPacketSeqForActiveNack(int step, uint16_t newest_sequence_number,
                                 uint16_t* sequence_number);
  void ResetActiveNackState();

  // Slots in use, empty ones between stored packets included (tests).
  size_t SlotCountForTesting() const;

 private:
  struct StoredPacket {
    absl::optional<int64_t> send_time_ms;
    std::unique_ptr<RtpPacketToSend> packet;
    bool pending_transmission = false;
    uint64_t insert_order = 0;
    size_t times_retransmitted = 0;
  };
  struct MoreUsefulForPadding {
    bool operator()(const StoredPacket* a, const StoredPacket* b) const;
  };

  int64_t NowMs() const { return clock_->NowMs(); }
  bool Enabled() const { return mode_ != StorageMode::kDisabled; }
  void CullOldPackets(int64_t now_ms);
  // Index of `sequence_number` from the front slot; may be negative or past
  // the end. The queue must not be empty.
  int GetPacketIndex(uint16_t sequence_number) const;
  // The stored packet under the number, or null.
  StoredPacket* GetStoredPacket(uint16_t sequence_number);
  const StoredPacket* GetStoredPacket(uint16_t sequence_number) const;
  bool VerifyRtt(const StoredPacket& packet, int64_t now_ms) const;
  void RemovePacket(int index);
  void ClearLocked();
  // Re-sorts the packet in the padding list after its counters changed.
  void CountRetransmission(StoredPacket* packet);
  PacketState StateOf(const StoredPacket& packet) const;

  Clock* const clock_;
  mutable rtc::RecursiveLock lock_;
  size_t number_to_store_ = 0;
  StorageMode mode_ = StorageMode::kDisabled;
  int64_t rtt_ms_ = -1;
  // Slot i holds the sequence number front + i (16-bit); the front slot
  // always holds a packet when the queue is not empty.
  std::deque<StoredPacket> packet_history_;
  // Elements of a deque stay put when the ends change, so pointers hold.
  std::set<StoredPacket*, MoreUsefulForPadding> padding_priority_;
  uint64_t packets_inserted_ = 0;
  // [0] = interval ms; [1..3] = cached distance from the newest packet per
  // look-back step, -1 = not yet found.
  int32_t active_nack_state_[kMaxActiveNackSteps + 1] = {0, -1, -1, -1};
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_PACKET_HISTORY_H_
