// vrtc::ovelo::NackTracker: for one jitter buffer, the RTP sequence numbers
// missing between the last decoded and the newest received packet, with
// each one's estimated RTP timestamp and time until it would play, a
// filtered packet-loss rate, and the answer to "which are still worth a
// retransmission request at this round-trip time".
//
//   vrtc::ovelo::NackTracker nack;                 // reads its field trial
//   nack.UpdateSampleRate(48000);
//   nack.UpdateLastReceivedPacket(sequence_number, rtp_timestamp);  // each packet
//   nack.UpdateLastDecodedPacket(sequence_number, rtp_timestamp);   // each decode
//   std::vector<uint16_t> resend = nack.GetNackList(/*round_trip_time_ms=*/80);
//
// Sequence numbers are ordered wrap-around. The list keeps at most the
// maximum list size of numbers behind the newest received one, so a jump of
// thousands of numbers costs no more than that many entries. No lock of its
// own: the jitter buffer calls it under its lock.
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_NACK_TRACKER_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_NACK_TRACKER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <vector>

namespace vrtc {
namespace ovelo {

class NackTracker {
 public:
  // The largest maximum list size.
  static constexpr size_t kNackListSizeLimitLocal = 500;

  struct Config {
    // Reads "VRTC-Audio-NetEqNackTrackerConfig" ("key:value,...").
    Config();

    // Forget factor of the loss-rate filter.
    double packet_loss_forget_factor = 0.996;
    // Extra wait per percent of loss before a missing packet is given up.
    int ms_per_loss_percent = 20;
    // Empties the list after each query.
    bool never_nack_multiple_times = false;
    // No list while the round-trip time is unknown (0).
    bool require_valid_rtt = false;
    // Used for an unknown round-trip time.
    int default_rtt_ms = 100;
    // No list above this loss rate.
    double max_loss_rate = 1.0;
  };

  struct NackElement {
    int64_t time_to_play_ms;
    uint32_t estimated_timestamp;
  };

  NackTracker();
  NackTracker(const NackTracker&) = delete;
  NackTracker& operator=(const NackTracker&) = delete;
  ~NackTracker();

  // The RTP clock rate; rates below 1 kHz are ignored (times to play are
  // divided by the rate in kHz).
  void UpdateSampleRate(int sample_rate_hz);
  void UpdateLastReceivedPacket(uint16_t sequence_number, uint32_t timestamp);
  void UpdateLastDecodedPacket(uint16_t sequence_number, uint32_t timestamp);
  // Missing sequence numbers worth a request, oldest first. A round-trip
  // time of 0 means unknown.
  std::vector<uint16_t> GetNackList(int64_t round_trip_time_ms);
  // 1 to kNackListSizeLimitLocal; false (logged, nothing changed) outside.
  // Trims the list at once.
  bool SetMaxNackListSize(size_t max_nack_list_size);
  // Forgets the packets; keeps the loss rate and the maximum list size.
  void Reset();

  // Q30.
  uint32_t packet_loss_rate() const { return packet_loss_rate_; }
  const Config& config() const { return config_; }
  // The whole list, oldest first.
  std::vector<std::pair<uint16_t, NackElement>> Entries() const;

 private:
  // a before b when b is newer (wrap-around; half the range apart counts
  // for the larger value). Consistent because the list never spans more
  // than kNackListSizeLimitLocal numbers.
  struct OlderThan {
    bool operator()(uint16_t a, uint16_t b) const;
  };

  void UpdatePacketLossRate(int packets_lost);
  int64_t TimeToPlay(uint32_t estimated_timestamp) const;
  // Removes every entry from the oldest up to and including `last`.
  void EraseUpTo(uint16_t last);
  void LimitNackListSize();

  const Config config_;
  uint16_t sequence_num_last_received_rtp_ = 0;
  uint32_t timestamp_last_received_rtp_ = 0;
  bool any_rtp_received_ = false;
  uint16_t sequence_num_last_decoded_rtp_ = 0;
  uint32_t timestamp_last_decoded_rtp_ = 0;
  bool any_rtp_decoded_ = false;
  int sample_rate_khz_ = 48;
  std::map<uint16_t, NackElement, OlderThan> nack_list_;
  size_t max_nack_list_size_ = kNackListSizeLimitLocal;
  uint32_t packet_loss_rate_ = 0;  // Q30
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_NACK_TRACKER_H_
