/*
 * Holds per-sequence loss reports in a map ordered by sequence number and counts them lazily.
 * LossRate first forgets entries older than kDelayMs + kWindowMs, then counts, in sequence order
 * after last_counted_sequence_, entries older than kDelayMs. Add only changes entries that are not
 * yet counted, so a lost packet can still turn into a received one until it is counted.
 * ArmFirstSent and Add together detect a feedback cycle: once a report reaches the armed sequence,
 * Add returns true a single time.
 */
#include "modules/congestion_controller/vrtc_cc/internal/loss_rate_window.h"

#include "rtc_base/logging.h"

namespace vrtc {
namespace loss_internal {

bool LossRateWindow::Add(int64_t sequence, bool lost, int64_t time_ms) {
  bool cycle_completed = false;
  // Any sequence at or past the armed one completes the cycle, so a report that skips the exact
  // packet still ends it.
  if (waiting_for_first_ && sequence >= first_sequence_) {
    waiting_for_first_ = false;
    cycle_completed = true;
  }
  // A counted packet is part of the figures already; changing it would make
  // the counts disagree with the entries.
  if (sequence <= last_counted_sequence_)
    return cycle_completed;
  auto it = packets_.find(sequence);
  if (it == packets_.end()) {
    // The first report fixes the entry's time; later reports never move it, so forgetting and
    // counting go by first sight.
    packets_.emplace(sequence, Entry{time_ms, lost});
  } else if (it->second.lost && !lost) {
    // A later report found the packet after all; a receipt is never undone.
    it->second.lost = false;
  }
  return cycle_completed;
}

void LossRateWindow::Uncount(const Entry& entry) {
  // Guarded at zero so that a count which is already off cannot wrap around.
  uint32_t& count = entry.lost ? lost_count_ : received_count_;
  if (count > 0)
    --count;
}

absl::optional<float> LossRateWindow::LossRate(int64_t now_ms) {
  const int64_t forget_before = now_ms - kDelayMs - kWindowMs;
  // The walk follows sequence order and stops at the first entry that is recent enough.
  while (!packets_.empty() && packets_.begin()->second.time_ms < forget_before) {
    if (packets_.begin()->first <= last_counted_sequence_)
      Uncount(packets_.begin()->second);
    packets_.erase(packets_.begin());
  }

  // If the last counted entry has been forgotten, counting restarts from zero over the oldest
  // remaining entry; otherwise it resumes just after that entry.
  auto it = packets_.find(last_counted_sequence_);
  if (it == packets_.end()) {
    it = packets_.begin();
    lost_count_ = 0;
    received_count_ = 0;
    last_counted_sequence_ = 0;
  } else {
    ++it;
  }
  // With now_ms 5000, entries older than 4000 are counted and entries older than 2000 were
  // forgotten above.
  const int64_t count_before = now_ms - kDelayMs;
  for (; it != packets_.end() && it->second.time_ms < count_before; ++it) {
    if (it->second.lost)
      ++lost_count_;
    else
      ++received_count_;
    last_counted_sequence_ = it->first;
  }

  const uint64_t counted = static_cast<uint64_t>(lost_count_) + received_count_;
  // More counted packets than stored entries means the counts are out of step with the map, so
  // everything is cleared.
  if (packets_.size() < counted) {
    // The window may be empty here: every entry was forgotten while the
    // counts were off.
    const bool empty = packets_.empty();
    RTC_LOG(LS_ERROR) << "something wrong, do reset. "
                      << "lost:" << lost_count_ << ", recv:" << received_count_
                      << ", lost+recv:" << counted << ", map:" << packets_.size()
                      << ", firstSeq:" << (empty ? 0 : packets_.begin()->first)
                      << ", lastSeq:" << (empty ? 0 : packets_.rbegin()->first)
                      << ", nowMs-FirstMs:" << (empty ? 0 : now_ms - packets_.begin()->second.time_ms)
                      << ", nowMs-LastMs:" << (empty ? 0 : now_ms - packets_.rbegin()->second.time_ms);
    Reset();
    return absl::nullopt;
  }
  if (counted == 0)
    return absl::nullopt;
  // For example, 3 lost and 17 received give 0.15.
  return static_cast<float>(lost_count_) / static_cast<float>(counted);
}

void LossRateWindow::ArmFirstSent(int64_t sequence) {
  if (waiting_for_first_)
    return;
  waiting_for_first_ = true;
  first_sequence_ = sequence;
}

// Besides the packets and counts, this also disarms any pending cycle.
void LossRateWindow::Reset() {
  packets_.clear();
  last_counted_sequence_ = 0;
  received_count_ = 0;
  lost_count_ = 0;
  waiting_for_first_ = false;
  first_sequence_ = 0;
}

}  // namespace loss_internal
}  // namespace vrtc
