/*
 * Keeps the arrival window as records plus a deque of prefix-sum minimum candidates. Add extends
 * the prefix sum and the candidate queue, then trims the window by RTP age and by record count.
 * DropOldest moves the window start and discards candidates before it, so RelativeDelayMs is the
 * newest prefix sum minus the front candidate.
 */
#include "modules/audio_coding/neteq/internal/arrival_delay_history.h"

#include "rtc_base/numerics/safe_conversions.h"

namespace vrtc {
namespace internal {

void ArrivalDelayHistory::Clear() {
  records_.clear();
  minimum_candidates_.clear();
  sum_ = 0;
  first_position_ = 0;
  next_position_ = 1;
  // The empty prefix: a window whose deviations are all negative has a
  // relative delay of 0.
  minimum_candidates_.push_back({0, 0});
}

void ArrivalDelayHistory::Add(int iat_delay_ms, uint32_t timestamp, int sample_rate_hz) {
  sum_ += iat_delay_ms;
  const uint64_t position = next_position_++;
  records_.push_back({timestamp, position});
  // Dropping candidates that are not smaller than the new sum keeps the queue strictly increasing,
  // e.g. sums 0, 5, 3 leave candidates 0, 3.
  while (!minimum_candidates_.empty() && minimum_candidates_.back().sum >= sum_) {
    minimum_candidates_.pop_back();
  }
  minimum_candidates_.push_back({position, sum_});

  const uint32_t max_history =
      static_cast<uint32_t>(kMaxHistoryMs / 1000) * static_cast<uint32_t>(sample_rate_hz);
  while (!records_.empty() &&
         static_cast<uint32_t>(timestamp - records_.front().timestamp) > max_history) {
    DropOldest();
  }
  while (records_.size() > kMaxRecords) DropOldest();
}

void ArrivalDelayHistory::DropOldest() {
  first_position_ = records_.front().position;
  records_.pop_front();
  // Candidates before the window start can no longer be its minimum. The one at first_position_
  // stays, since it is the prefix sum just before the oldest record.
  while (minimum_candidates_.front().position < first_position_) {
    minimum_candidates_.pop_front();
  }
}

int ArrivalDelayHistory::RelativeDelayMs() const {
  return rtc::SaturatedCastToInt(sum_ - minimum_candidates_.front().sum);
}

}  // namespace internal
}  // namespace vrtc
