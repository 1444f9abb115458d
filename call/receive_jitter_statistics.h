// vrtc::ReceiveJitterStatistics: a window of one received RTP stream's
// packets, indexed by sequence number, analysed a stretch at a time for loss,
// transit-delay variation (jitter), lateness and loss-run lengths. The
// analysed stretch is then dropped, so the window slides forward one analysis
// at a time.
//
//   vrtc::ReceiveJitterStatistics jitter(/*hold_off_ms=*/5000);
//   jitter.OnPacketReceived(packet.SequenceNumber(),
//                           packet.Timestamp() / 90, packet.arrival_time_ms());
//   vrtc::ReceiveJitterStats stats;
//   if (jitter.ComputeStats(/*window_ms=*/2000, &stats, clock->TimeInMilliseconds()))
//     Report(stats.jitter95, stats.loss);
//
// No lock: the owner's receive thread makes every call.
#ifndef CALL_RECEIVE_JITTER_STATISTICS_H_
#define CALL_RECEIVE_JITTER_STATISTICS_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <unordered_map>

namespace vrtc {

struct ReceiveJitterStats {
  int64_t first_arrival_ms = 0;
  int64_t last_arrival_ms = 0;
  // Sequence numbers in the analysed stretch, received or not.
  uint16_t expected_packets = 0;
  uint16_t media_span_ms = 0;
  // Maximum, 95th and 90th percentile of the relative transit delay, ms.
  uint16_t jitter100 = 0;
  uint16_t jitter95 = 0;
  uint16_t jitter90 = 0;
  // Percent of the expected packets that did not arrive within 400 / 800 ms
  // of the earliest relative delay (lost ones included).
  double late400 = 0;
  double late800 = 0;
  double loss = 0;
  // Run length (consecutive missing sequence numbers) -> runs seen. Only
  // added to; the caller clears it for a fresh count.
  std::unordered_map<uint16_t, uint16_t> loss_run_histogram;
};

class ReceiveJitterStatistics {
 public:
  static constexpr int32_t kMaxHoldOffMs = 10000;
  static constexpr int32_t kMinWindowMs = 1000;
  static constexpr int32_t kMaxWindowMs = 30000;
  // Gaps up to this many missing packets are filled; further jumps are
  // rejected.
  static constexpr uint16_t kMaxGap = 1023;
  static constexpr int32_t kMaxConsecutiveRejections = 64;
  static constexpr int64_t kRejectionResetMs = 5000;

  // `hold_off_ms`: extra wait for late and reordered packets before a
  // stretch is analysed; clamped to 0 ... 10000.
  explicit ReceiveJitterStatistics(int32_t hold_off_ms);

  void Reset();
  // Whether the packet was taken into the window.
  bool OnPacketReceived(uint16_t sequence_number, int32_t media_time_ms, int64_t arrival_ms);
  // Whether a stretch of about `window_ms` of media time was analysed into
  // `stats`; needs `now_ms` at least window + hold-off past the arrival of
  // the stretch's first packet.
  bool ComputeStats(int32_t window_ms, ReceiveJitterStats* stats, int64_t now_ms);

  size_t NumEntriesForTesting() const { return entries_.size(); }
  uint16_t FirstSequenceNumberForTesting() const { return first_sequence_number_; }
  int32_t media_span_ms() const { return media_span_ms_; }

 private:
  struct Entry {
    int32_t media_time_ms = 0;
    int64_t arrival_ms = 0;
    bool received = false;
  };

  bool TakePacket(uint16_t sequence_number, int32_t media_time_ms, int64_t arrival_ms);
  void DropFront(size_t count);

  const int32_t hold_off_ms_;
  uint16_t first_sequence_number_ = 0;
  int32_t media_span_ms_ = 0;
  int32_t rejected_count_ = 0;
  int64_t last_accepted_arrival_ms_ = 0;
  std::deque<Entry> entries_;
};

}  // namespace vrtc

#endif  // CALL_RECEIVE_JITTER_STATISTICS_H_
