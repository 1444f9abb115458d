#include "modules/rtp_rtcp/source/rtp_sequence_number_map.h"

#include <algorithm>

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// RFC 3550 16-bit comparison: `a` was sent after `b`.
bool AheadOf(uint16_t a, uint16_t b) {
  if (static_cast<uint16_t>(a - b) == 0x8000) return a > b;
  return a != b && static_cast<uint16_t>(a - b) < 0x8000;
}

bool AheadOrAt(uint16_t a, uint16_t b) { return a == b || AheadOf(a, b); }

}  // namespace

RtpSequenceNumberMap::RtpSequenceNumberMap(size_t max_entries) : max_entries_(max_entries) {
  RTC_DCHECK_GE(max_entries_, 4u);
}

RtpSequenceNumberMap::~RtpSequenceNumberMap() = default;

void RtpSequenceNumberMap::InsertPacket(uint16_t sequence_number, Info info) {
  if (associations_.empty()) {
    associations_.emplace_back(sequence_number, info);
    return;
  }

  // A number inside the span already held means the numbering jumped back
  // (a restart or a wrap we did not see); nothing held can be trusted.
  if (AheadOrAt(sequence_number, associations_.front().sequence_number) &&
      AheadOrAt(associations_.back().sequence_number, sequence_number)) {
    RTC_LOG(LS_WARNING) << "Sequence number wrapped-around unexpectedly.";
    associations_.clear();
    associations_.emplace_back(sequence_number, info);
    return;
  }

  if (associations_.size() == max_entries_) {
    // Dropping a quarter at once keeps the removal cost amortised.
    const size_t to_remove = max_entries_ - 3 * max_entries_ / 4;
    associations_.erase(associations_.begin(), associations_.begin() + to_remove);
  }

  // Entries ahead of the new number belong to a numbering that is gone; they
  // are at the front because the deque is in send order.
  auto first_kept = std::lower_bound(
      associations_.begin(), associations_.end(), sequence_number,
      [](const Association& a, uint16_t s) { return AheadOf(a.sequence_number, s); });
  associations_.erase(associations_.begin(), first_kept);
  associations_.emplace_back(sequence_number, info);
}

void RtpSequenceNumberMap::InsertFrame(uint16_t first_sequence_number, size_t packet_count,
                                       uint32_t timestamp) {
  for (size_t i = 0; i < packet_count; ++i) {
    const bool is_first = i == 0;
    const bool is_last = i + 1 == packet_count;
    InsertPacket(static_cast<uint16_t>(first_sequence_number + i),
                 Info(timestamp, is_first, is_last));
  }
}

absl::optional<RtpSequenceNumberMap::Info> RtpSequenceNumberMap::Get(
    uint16_t sequence_number) const {
  if (associations_.empty()) return absl::nullopt;
  // Shifting by the oldest number makes the held span monotonic as plain
  // unsigned 16-bit values.
  const uint16_t offset = static_cast<uint16_t>(0 - associations_.front().sequence_number);
  auto shifted = [offset](uint16_t s) { return static_cast<uint16_t>(s + offset); };
  auto it = std::lower_bound(associations_.begin(), associations_.end(),
                             shifted(sequence_number), [&](const Association& a, uint16_t s) {
                               return shifted(a.sequence_number) < s;
                             });
  if (it == associations_.end() || it->sequence_number != sequence_number) return absl::nullopt;
  return it->info;
}

}  // namespace vrtc
