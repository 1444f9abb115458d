// vrtc::ovelo::PacketArrivalHistory: the arrivals of the packets of the last
// window (RTP time), for the delay manager. It answers how late a packet
// is relative to the earliest-arriving packet of the window (the one whose
// arrival time minus RTP time is smallest), and the largest such lateness.
//
//   vrtc::TickTimer ticks;
//   vrtc::ovelo::PacketArrivalHistory history(&ticks, /*window_size_ms=*/2000);
//   history.set_sample_rate_khz(48);
//   if (history.Insert(rtp_timestamp, 960)) {
//     int delay_ms = history.GetDelayMs(rtp_timestamp);
//   }
//
// Arrival times are in samples (ticks × ms per tick × kHz). The minimum
// and maximum are kept in monotonic queues, so an insertion costs O(1)
// amortised plus a map insertion. Besides the window of RTP time the
// history keeps at most one arrival per millisecond of it: a sender whose
// timestamps creep forward by single samples would otherwise fill it with
// up to window × kHz entries.
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_PACKET_ARRIVAL_HISTORY_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_PACKET_ARRIVAL_HISTORY_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <map>

#include "modules/audio_coding/neteq/tick_timer.h"

namespace vrtc {
namespace ovelo {

class PacketArrivalHistory {
 public:
  PacketArrivalHistory(const vrtc::TickTimer* tick_timer, int window_size_ms);
  PacketArrivalHistory(const PacketArrivalHistory&) = delete;
  PacketArrivalHistory& operator=(const PacketArrivalHistory&) = delete;
  virtual ~PacketArrivalHistory();

  // Stores the arrival of a packet now. False, storing nothing, for a
  // packet older than the window or one whose span is already covered.
  bool Insert(uint32_t rtp_timestamp, int length_samples);
  // Lateness of a packet arriving now with `rtp_timestamp`; 0 while empty.
  virtual int GetDelayMs(uint32_t rtp_timestamp) const;
  // The largest lateness over the window.
  virtual int GetMaxDelayMs() const;
  bool IsNewestRtpTimestamp(uint32_t rtp_timestamp) const;
  void Reset();
  size_t size() const { return history_.size(); }

  // Written by the controller when the sample rate changes.
  void set_sample_rate_khz(int sample_rate_khz) { sample_rate_khz_ = sample_rate_khz; }
  int sample_rate_khz() const { return sample_rate_khz_; }

 private:
  struct PacketArrival {
    int64_t rtp_timestamp;      // unwrapped
    int64_t arrival_timestamp;  // samples
    int32_t length_samples;
    int64_t Lateness() const { return arrival_timestamp - rtp_timestamp; }
    bool operator==(const PacketArrival& b) const {
      return rtp_timestamp == b.rtp_timestamp && arrival_timestamp == b.arrival_timestamp &&
             length_samples == b.length_samples;
    }
  };

  int64_t Unwrap(uint32_t rtp_timestamp) const;
  bool IsObsolete(const PacketArrival& arrival) const;
  void DropOldest();
  int GetPacketArrivalDelayMs(const PacketArrival& arrival) const;
  int64_t NowSamples() const;

  const vrtc::TickTimer* const tick_timer_;
  const int window_size_ms_;
  int sample_rate_khz_ = 0;
  // The timestamp unwrapper.
  int64_t last_unwrapped_ = 0;
  uint32_t last_raw_ = 0;
  bool has_last_ = false;
  std::map<int64_t, PacketArrival> history_;
  // Arrivals that may still become the earliest (front) and the latest
  // (front) of the window, oldest first.
  std::deque<PacketArrival> min_packet_arrivals_;
  std::deque<PacketArrival> max_packet_arrivals_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_PACKET_ARRIVAL_HISTORY_H_
