#include "video/report_block_stats.h"

#include <algorithm>

namespace vrtc {

ReportBlockStats::ReportBlockStats() = default;
ReportBlockStats::~ReportBlockStats() = default;

void ReportBlockStats::Store(uint32_t ssrc, const RtcpStatistics& statistics) {
  auto it = previous_by_ssrc_.find(ssrc);
  if (it != previous_by_ssrc_.end()) {
    // Differences in 32 bits, read as signed: a counter that went backwards
    // shows as negative.
    const int32_t sequence_increase = static_cast<int32_t>(
        statistics.extended_highest_sequence_number - it->second.extended_highest_sequence_number);
    const int32_t loss_increase =
        static_cast<int32_t>(static_cast<uint32_t>(statistics.packets_lost) -
                             static_cast<uint32_t>(it->second.packets_lost));
    if (sequence_increase >= 0 && loss_increase >= 0) {
      num_sequence_numbers_ += static_cast<uint32_t>(sequence_increase);
      num_lost_sequence_numbers_ += static_cast<uint32_t>(loss_increase);
    }
  }
  Previous& previous = previous_by_ssrc_[ssrc];
  previous.extended_highest_sequence_number = statistics.extended_highest_sequence_number;
  previous.packets_lost = statistics.packets_lost;
}

int ReportBlockStats::FractionLostInPercent() const {
  if (num_sequence_numbers_ == 0) return -1;
  // 64 bits: lost × 255 passes 32 bits after 16.8 million lost packets.
  const uint64_t total = num_sequence_numbers_;
  const uint64_t fraction_255 = (uint64_t{num_lost_sequence_numbers_} * 255 + total / 2) / total;
  // Reports whose loss grew faster than their sequence numbers (a broken or
  // crafted receiver) cannot make more than everything lost.
  return static_cast<int>(std::min<uint64_t>(fraction_255, 255) * 100 / 255);
}

}  // namespace vrtc
