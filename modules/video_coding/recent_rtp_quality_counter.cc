/*
 * Counts, under one mutex, the packets of one stream by origin, and derives the loss figures of
 * the window only when it is read. Add anchors the window at the first sequence number it sees and
 * tracks the furthest forward offset from that anchor. GetAndReset turns the counters into a
 * Snapshot through Current and clears them in the same locked step, so no Add can fall between the
 * read and the reset.
 */
#include "modules/video_coding/recent_rtp_quality_counter.h"

#include <algorithm>

namespace vrtc {

// With no packet lost the share is 0, so no division by zero happens; for example 3 lost with 2
// recovered by FEC gives 0.67.
double RecentRtpQualityCounter::Snapshot::fec_share() const {
  return lost_before_recovery > 0 ? static_cast<double>(recovered_by_fec) / lost_before_recovery
                                  : 0.0;
}

double RecentRtpQualityCounter::Snapshot::rtx_share() const {
  return lost_before_recovery > 0 ? static_cast<double>(recovered_by_rtx) / lost_before_recovery
                                  : 0.0;
}

RecentRtpQualityCounter::RecentRtpQualityCounter() = default;
RecentRtpQualityCounter::~RecentRtpQualityCounter() = default;

void RecentRtpQualityCounter::Add(uint16_t sequence_number, Origin origin) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The first packet after a reset anchors the window at offset 0.
  if (!first_seq_) {
    first_seq_ = sequence_number;
    newest_unwrapped_ = 0;
  }
  // Distance from the window's first packet; packets from before it (a
  // late retransmission) still count as arrivals but do not widen the window.
  const int64_t offset = static_cast<uint16_t>(sequence_number - *first_seq_);
  // A 16-bit offset of 0x8000 or more is read as a packet behind the anchor. For example, anchor
  // 65530 and sequence 4 give offset 10, which widens the window, while sequence 65520 gives 65526
  // and does not.
  if (offset < 0x8000) newest_unwrapped_ = std::max(newest_unwrapped_, offset);
  switch (origin) {
    case Origin::kAsSent:
      ++received_as_sent_;
      break;
    case Origin::kFec:
      ++recovered_by_fec_;
      break;
    case Origin::kRtx:
      ++recovered_by_rtx_;
      break;
  }
}

void RecentRtpQualityCounter::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  ResetLocked();
}

// Needs mutex_ held by the caller; Reset and GetAndReset take it first.
void RecentRtpQualityCounter::ResetLocked() {
  first_seq_.reset();
  newest_unwrapped_ = 0;
  received_as_sent_ = 0;
  recovered_by_fec_ = 0;
  recovered_by_rtx_ = 0;
}

// Reads the members without locking; its only caller, GetAndReset, already holds mutex_.
RecentRtpQualityCounter::Snapshot RecentRtpQualityCounter::Current() const {
  Snapshot snapshot;
  // With no packet since the reset, every field of the snapshot stays 0.
  if (!first_seq_) return snapshot;
  snapshot.expected_packets = newest_unwrapped_ + 1;
  // Duplicates and late packets can push arrivals above the expected count, so the loss is clamped
  // at 0. For example, offsets up to 9 give 10 expected, and 7 received as sent leave 3 lost.
  snapshot.lost_before_recovery = std::max<int64_t>(0, snapshot.expected_packets - received_as_sent_);
  // FEC is credited first and RTX only with what remains, so the recovered packets never exceed
  // the lost ones. With 3 lost, 2 by FEC and 2 by RTX, FEC gets 2, RTX gets 1, and 0 stay lost.
  snapshot.recovered_by_fec = std::min(recovered_by_fec_, snapshot.lost_before_recovery);
  snapshot.recovered_by_rtx =
      std::min(recovered_by_rtx_, snapshot.lost_before_recovery - snapshot.recovered_by_fec);
  snapshot.lost_after_recovery = snapshot.lost_before_recovery - snapshot.recovered_by_fec -
                                 snapshot.recovered_by_rtx;
  return snapshot;
}

RecentRtpQualityCounter::Snapshot RecentRtpQualityCounter::GetAndReset() {
  std::lock_guard<std::mutex> lock(mutex_);
  Snapshot snapshot = Current();
  ResetLocked();
  return snapshot;
}

}  // namespace vrtc
