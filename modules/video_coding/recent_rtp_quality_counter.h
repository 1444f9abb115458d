// vrtc::RecentRtpQualityCounter: what one video stream received recently,
// counted per packet by the packet buffer and read (and restarted) by the
// receive stream for its recent-RTP-quality report: how many packets the
// sequence numbers say were sent, how many never came as sent, how many of
// those FEC or RTX brought back, and how many stayed lost.
//
//   vrtc::RecentRtpQualityCounter counter;
//   counter.Add(seq, vrtc::RecentRtpQualityCounter::Origin::kAsSent);
//   vrtc::RecentRtpQualityCounter::Snapshot recent = counter.GetAndReset();
//
// The window is simply "since the last read or reset": the report's reader
// gives it its length.
#ifndef MODULES_VIDEO_CODING_RECENT_RTP_QUALITY_COUNTER_H_
#define MODULES_VIDEO_CODING_RECENT_RTP_QUALITY_COUNTER_H_

#include <stdint.h>

#include <mutex>

#include "absl/types/optional.h"

namespace vrtc {

class RecentRtpQualityCounter {
 public:
  enum class Origin { kAsSent, kFec, kRtx };

  struct Snapshot {
    // Distinct sequence numbers from the first to the newest of the window.
    int64_t expected_packets = 0;
    // Expected packets that did not arrive as sent.
    int64_t lost_before_recovery = 0;
    // Of those, the ones neither FEC nor RTX brought back.
    int64_t lost_after_recovery = 0;
    int64_t recovered_by_fec = 0;
    int64_t recovered_by_rtx = 0;
    // Shares of the lost-before-recovery packets, 0..1 (0 with no loss).
    double fec_share() const;
    double rtx_share() const;
  };

  RecentRtpQualityCounter();
  ~RecentRtpQualityCounter();

  void Add(uint16_t sequence_number, Origin origin);
  // Starts a new window.
  void Reset();
  // The current window; a new one starts.
  Snapshot GetAndReset();

 private:
  Snapshot Current() const;
  void ResetLocked();

  mutable std::mutex mutex_;
  absl::optional<uint16_t> first_seq_;
  int64_t newest_unwrapped_ = 0;   // relative to first_seq_
  int64_t received_as_sent_ = 0;
  int64_t recovered_by_fec_ = 0;
  int64_t recovered_by_rtx_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_RECENT_RTP_QUALITY_COUNTER_H_
