// Keeps, for the audio jitter buffer, the RTP sequence numbers that have not
// arrived, with an estimate of when each would be played out, and answers
// which of them are still worth a retransmission request at a given
// round-trip time.
//
//   std::unique_ptr<vrtc::NackTracker> nack = vrtc::NackTracker::Create(2);
//   nack->UpdateSampleRate(48);                    // kHz
//   nack->SetMaxNackListSize(250);
//   nack->UpdateLastReceivedPacket(seq, rtp_timestamp);   // every packet
//   nack->UpdateLastDecodedPacket(seq, rtp_timestamp);    // every decoding
//   std::vector<uint16_t> resend = nack->GetNackList(rtt_ms);
//
// The `nack_threshold_packets` sequence numbers just behind the newest one
// count as late, not lost, until newer packets arrive. Sequence numbers are
// ordered wrap-around (RFC 3550), and the list keeps at most
// `max_nack_list_size` numbers behind the newest received one. The tracker
// has no lock: the jitter buffer calls it under its own.
#ifndef MODULES_AUDIO_CODING_NETEQ_NACK_TRACKER_H_
#define MODULES_AUDIO_CODING_NETEQ_NACK_TRACKER_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace vrtc {

class NackTracker {
 public:
  // The largest `max_nack_list_size`.
  static const size_t kNackListSizeLimitLocal = 500;

  struct NackElement {
    // Estimated time until the packet would be played out.
    int64_t time_to_play_ms;
    uint32_t estimated_timestamp;
    // True: lost and worth a request; false: only late so far.
    bool is_missing;
  };

  static std::unique_ptr<NackTracker> Create(int nack_threshold_packets);
  NackTracker(const NackTracker&) = delete;
  NackTracker& operator=(const NackTracker&) = delete;
  ~NackTracker();

  // 1 to 500 (fatal otherwise); trims the list at once.
  void SetMaxNackListSize(size_t max_nack_list_size);
  // The RTP clock in kHz; values below 1 are ignored.
  void UpdateSampleRate(int sample_rate_khz);
  void UpdateLastReceivedPacket(uint16_t sequence_number, uint32_t timestamp);
  void UpdateLastDecodedPacket(uint16_t sequence_number, uint32_t timestamp);
  // Missing sequence numbers, oldest first, that would still play out
  // before a retransmission could arrive (with the configured tolerance).
  std::vector<uint16_t> GetNackList(int64_t round_trip_time_ms) const;
  void Reset();

  // The whole list, oldest first (for tests and statistics).
  std::vector<std::pair<uint16_t, NackElement>> Entries() const;
  size_t size() const { return nack_list_.size(); }

 private:
  explicit NackTracker(int nack_threshold_packets);

  // `sequence_number` on the line of the newest received one, which the
  // list's keys live on: the list never spans more than 501 numbers, so
  // ordering by these keys is the wrap-around order without its ambiguity
  // at half the range.
  int64_t UnwrapNearLastReceived(uint16_t sequence_number) const;
  int64_t TimeToPlay(uint32_t estimated_timestamp) const;
  void AddToList(int64_t first_unwrapped, int64_t end_unwrapped, uint16_t sequence_number);
  void ChangeFromLateToMissing(int64_t sequence_number_unwrapped);
  void UpdateEstimatedPlayoutTimeBy10ms();
  void LimitNackListSize();
  // Removes every entry whose key is at most `last_removed`.
  void EraseUpTo(int64_t last_removed);

  const int nack_threshold_packets_;
  uint16_t sequence_num_last_received_rtp_ = 0;
  int64_t sequence_num_last_received_unwrapped_ = 0;
  uint32_t timestamp_last_received_rtp_ = 0;
  bool any_rtp_received_ = false;
  uint16_t sequence_num_last_decoded_rtp_ = 0;
  uint32_t timestamp_last_decoded_rtp_ = 0;
  bool any_rtp_decoded_ = false;
  int sample_rate_khz_ = 48;
  uint32_t samples_per_packet_ = 960;
  // Ordered by key. New entries are always newer than every entry in the
  // list, and removal works from the oldest end, so a double-ended queue
  // keeps the list contiguous for the walks over it.
  std::deque<std::pair<int64_t, NackElement>> nack_list_;
  size_t max_nack_list_size_ = kNackListSizeLimitLocal;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_NACK_TRACKER_H_
