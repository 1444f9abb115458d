// The delay manager's arrival history: the inter-arrival deviations of the
// packets of the last two seconds (RTP time), and the relative delay over
// them, which is the running sum of the deviations from oldest to newest,
// clamped at 0 after every addition.
//
//   vrtc::internal::ArrivalDelayHistory history;
//   history.Add(iat_ms - packet_len_ms, rtp_timestamp, sample_rate_hz);
//   int relative_delay_ms = history.RelativeDelayMs();
//
// That clamped sum equals the newest prefix sum minus the smallest prefix sum
// of the window (the clamp restarts the sum where the prefix sum had its
// minimum), so keeping the prefix sums and a monotonic queue of their
// minimum candidates makes each packet cost O(1) amortised instead of a walk
// over the window. Besides the two seconds of RTP time the window also keeps
// at most one record per millisecond of it: a sender whose timestamps stand
// still would otherwise grow it without bound.
#ifndef MODULES_AUDIO_CODING_NETEQ_INTERNAL_ARRIVAL_DELAY_HISTORY_H_
#define MODULES_AUDIO_CODING_NETEQ_INTERNAL_ARRIVAL_DELAY_HISTORY_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>

namespace vrtc {
namespace internal {

class ArrivalDelayHistory {
 public:
  static constexpr int kMaxHistoryMs = 2000;
  static constexpr size_t kMaxRecords = kMaxHistoryMs;

  ArrivalDelayHistory() { Clear(); }

  // Appends one packet's deviation and drops what falls out of the window.
  void Add(int iat_delay_ms, uint32_t timestamp, int sample_rate_hz);
  // The clamped running sum over the window, saturated to int.
  int RelativeDelayMs() const;
  void Clear();
  size_t size() const { return records_.size(); }

 private:
  struct Record {
    uint32_t timestamp;
    uint64_t position;  // of the prefix sum that ends with this record
  };
  struct PrefixSum {
    uint64_t position;
    int64_t sum;
  };
  void DropOldest();

  std::deque<Record> records_;
  // Prefix sums of the window that may still become its minimum, oldest
  // first and strictly increasing; the front is the minimum.
  std::deque<PrefixSum> minimum_candidates_;
  int64_t sum_ = 0;              // prefix sum up to the newest record
  uint64_t next_position_ = 0;   // position of the next prefix sum
  uint64_t first_position_ = 0;  // of the prefix sum before the oldest record
};

}  // namespace internal
}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_INTERNAL_ARRIVAL_DELAY_HISTORY_H_
