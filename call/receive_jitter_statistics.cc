/*
 * Keeps a sliding window over one RTP stream's packets. OnPacketReceived places each packet
 * through TakePacket at its sequence-number offset from the front entry, fills gaps with
 * unreceived entries, and resets the window after a run of rejections. ComputeStats scans from the
 * front for packets inside window_ms of media time and derives relative delays, lateness, loss and
 * loss runs from them. DropFront then removes the scanned stretch, so the packet that stopped the
 * scan leads next time. The front entry is always a received packet, because a received packet
 * anchors the window and every drop either stops at one or empties the window.
 */
#include "call/receive_jitter_statistics.h"

#include <algorithm>
#include <vector>

namespace vrtc {

namespace {

int32_t ClampHoldOff(int32_t hold_off_ms) {
  if (hold_off_ms < 0) return 0;
  return std::min(hold_off_ms, ReceiveJitterStatistics::kMaxHoldOffMs);
}

// Media times wrap like the RTP timestamps they come from.
bool IsLater(int32_t a, int32_t b) {
  // Compares the signed difference of the wrapped values. For a = 0x80000000 and b = 0x7FFFFFFF
  // the difference is 1, so a is later even though a is negative as an int32.
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)) > 0;
}

// Values above 65535 keep only their low 16 bits, so 70000 becomes 4464.
uint16_t ToJitterField(int64_t value) { return value < 0 ? 0xFFFF : static_cast<uint16_t>(value); }

}  // namespace

ReceiveJitterStatistics::ReceiveJitterStatistics(int32_t hold_off_ms)
    : hold_off_ms_(ClampHoldOff(hold_off_ms)) {}

void ReceiveJitterStatistics::Reset() {
  entries_.clear();
  first_sequence_number_ = 0;
  rejected_count_ = 0;
  last_accepted_arrival_ms_ = 0;
}

bool ReceiveJitterStatistics::OnPacketReceived(uint16_t sequence_number, int32_t media_time_ms,
                                               int64_t arrival_ms) {
  // A taken packet clears the count, so only consecutive rejections can lead to a reset.
  if (TakePacket(sequence_number, media_time_ms, arrival_ms)) {
    last_accepted_arrival_ms_ = arrival_ms;
    rejected_count_ = 0;
    return true;
  }
  // A rejection more than 5000 ms after the last taken packet resets at once. Otherwise the 65th
  // consecutive rejection resets. After a reset the next packet anchors a fresh window.
  if (arrival_ms - last_accepted_arrival_ms_ > kRejectionResetMs) {
    Reset();
  } else if (++rejected_count_ > kMaxConsecutiveRejections) {
    Reset();
  }
  return false;
}

bool ReceiveJitterStatistics::TakePacket(uint16_t s, int32_t media_time_ms, int64_t arrival_ms) {
  const uint16_t f = first_sequence_number_;
  const uint16_t end = static_cast<uint16_t>(f + entries_.size());
  if (entries_.empty()) {
    first_sequence_number_ = s;
    entries_.push_back({media_time_ms, arrival_ms, true});
    return true;
  }
  const uint16_t ahead_of_first = static_cast<uint16_t>(s - f);
  // Because s - f of 32767 or more is refused, appends stop once the window holds 32767 entries.
  if (s != f && ahead_of_first >= 32767) return false;  // older than the window

  const uint16_t g = static_cast<uint16_t>(end - s);
  if (end != s && g <= 32766) {
    // Inside the window: `ahead_of_first` < size here.
    Entry& entry = entries_[ahead_of_first];
    if (entry.received) return false;  // a second copy
    entry = {media_time_ms, arrival_ms, true};
    return true;
  }
  // Only s - end (mod 65536) from 0 to 1023 passes this check. With end 5000, s = 6023 is taken
  // and s = 6024 is refused.
  if (s == static_cast<uint16_t>(end + kMaxGap + 1) || (g >= 31743 && g <= 64511)) {
    return false;  // too far beyond the end
  }
  // The skipped sequence numbers become unreceived entries, and ComputeStats later counts them as
  // loss runs.
  const size_t gap = static_cast<uint16_t>(s - end);
  entries_.resize(entries_.size() + gap);
  entries_.push_back({media_time_ms, arrival_ms, true});
  return true;
}

void ReceiveJitterStatistics::DropFront(size_t count) {
  entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(count));
  first_sequence_number_ = static_cast<uint16_t>(first_sequence_number_ + count);
}

bool ReceiveJitterStatistics::ComputeStats(int32_t window_ms, ReceiveJitterStats* stats,
                                           int64_t now_ms) {
  if (window_ms < kMinWindowMs || window_ms > kMaxWindowMs || entries_.empty()) return false;
  const Entry& first = entries_.front();
  // With first arrival 1000, window 2000 and hold-off 5000, analysis waits until now_ms reaches
  // 8000.
  if (now_ms < first.arrival_ms + window_ms + hold_off_ms_) return false;

  const int32_t t0 = first.media_time_ms;
  const uint32_t window_end = static_cast<uint32_t>(t0) + static_cast<uint32_t>(window_ms);
  size_t counted = 0;
  size_t last_counted = 0;
  size_t stop = entries_.size();
  int32_t smallest = t0;
  int32_t largest = t0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    if (!entry.received) continue;
    const int32_t t = entry.media_time_ms;
    // A time at or past window_end, within half the 32-bit range, ends the stretch. With t0 0 and
    // a 1000 ms window, 999 is counted and 1000 stops the scan.
    if (static_cast<uint32_t>(t) - window_end < 0x7FFFFFFFu) {
      stop = i;
      // The stopping packet's time becomes largest, so media_span reaches up to it.
      largest = t;
      break;
    }
    ++counted;
    last_counted = i;
    if (IsLater(smallest, t)) smallest = t;
    if (IsLater(t, largest)) largest = t;
  }

  // A failed analysis still drops what was scanned. When nothing stopped the scan, stop equals the
  // size and the whole window goes.
  if (counted < 5 || counted >= 32768) {
    DropFront(stop);
    return false;
  }
  media_span_ms_ =
      static_cast<int32_t>(static_cast<uint32_t>(largest) - static_cast<uint32_t>(smallest));

  // Counts from the front to the last counted packet, missing entries included. Missing entries
  // between it and the stop go into neither expected nor runs, yet DropFront(stop) still removes
  // them.
  const uint16_t expected = static_cast<uint16_t>(last_counted + 1);
  std::vector<int32_t> delays;
  delays.reserve(counted);
  std::vector<uint16_t> runs;
  uint16_t missing = 0;
  for (size_t i = 0; i <= last_counted; ++i) {
    const Entry& entry = entries_[i];
    if (!entry.received) {
      ++missing;
      continue;
    }
    // A run is recorded only when a received packet ends it, and no run trails at the end because
    // last_counted is always a received entry.
    if (missing > 0) runs.push_back(missing);
    missing = 0;
    // 32-bit arithmetic, wrapping like the times it compares.
    const uint32_t arrival_delta =
        static_cast<uint32_t>(entry.arrival_ms) - static_cast<uint32_t>(first.arrival_ms);
    const uint32_t media_delta =
        static_cast<uint32_t>(entry.media_time_ms) - static_cast<uint32_t>(t0);
    // Example: with the first packet at media 1000 and arrival 5000, a packet at media 1040
    // arriving at 5100 gets a delay of 100 - 40 = 60.
    delays.push_back(i == 0 ? 0 : static_cast<int32_t>(arrival_delta - media_delta));
  }
  std::sort(delays.begin(), delays.end());
  // Packets that arrived early relative to the front packet pull base below 0; otherwise the front
  // packet's own 0 is the base.
  const int64_t base = std::min<int64_t>(delays.front(), 0);
  size_t within400 = 0;
  size_t within800 = 0;
  for (int32_t delay : delays) {
    if (delay - base < 400) ++within400;
    if (delay - base < 800) ++within800;
  }

  stats->first_arrival_ms = first.arrival_ms;
  stats->last_arrival_ms = entries_[last_counted].arrival_ms;
  stats->expected_packets = expected;
  stats->media_span_ms = static_cast<uint16_t>(media_span_ms_);
  // Lost packets count as late here: with 20 expected and 17 delays under 400, late400 is 15.
  stats->late400 = (expected - static_cast<double>(within400)) * 100 / expected;
  stats->late800 = (expected - static_cast<double>(within800)) * 100 / expected;
  stats->loss = (expected - static_cast<double>(delays.size())) * 100 / expected;

  // A stretch of one media time (a single video frame) waits for more; its
  // loss runs are counted when it is finally analysed, not once per try.
  if (media_span_ms_ == 0) return false;

  for (uint16_t run : runs) ++stats->loss_run_histogram[run];
  const float size = static_cast<float>(delays.size());
  // There are at least 5 delays, so both indexes are valid; with 5, floor(4.75) - 1 = 3 and
  // floor(4.5) - 1 = 3.
  const size_t index95 = static_cast<size_t>(size * 0.95f) - 1;
  const size_t index90 = static_cast<size_t>(size * 0.9f) - 1;
  stats->jitter100 = ToJitterField(delays.back() - base);
  stats->jitter95 = ToJitterField(delays[index95] - base);
  stats->jitter90 = ToJitterField(delays[index90] - base);
  // Success drops the stretch up to the stopping packet, which then leads the window.
  DropFront(stop);
  return true;
}

}  // namespace vrtc
