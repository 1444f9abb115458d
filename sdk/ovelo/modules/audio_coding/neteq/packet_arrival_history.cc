/*
 * Records packet arrivals in a map keyed by unwrapped RTP timestamp. Insert unwraps the timestamp,
 * stamps the arrival with the tick clock in samples and refuses obsolete or covered packets. Only
 * a new newest timestamp trims the window and updates the two monotonic deques, whose fronts hold
 * the smallest and largest lateness. Delay queries measure against the smallest-lateness front.
 */
#include "modules/audio_coding/neteq/packet_arrival_history.h"

#include <algorithm>
#include <iterator>

namespace vrtc {
namespace ovelo {

PacketArrivalHistory::PacketArrivalHistory(const vrtc::TickTimer* tick_timer, int window_size_ms)
    : tick_timer_(tick_timer), window_size_ms_(window_size_ms) {}

PacketArrivalHistory::~PacketArrivalHistory() = default;

// Adds the signed 32-bit step from the last inserted raw value, so a step past 0xFFFFFFFF keeps
// counting upward: last raw 0xFFFFFE20 and new 0 give forward 480.
int64_t PacketArrivalHistory::Unwrap(uint32_t rtp_timestamp) const {
  if (!has_last_) return rtp_timestamp;
  const uint32_t forward = rtp_timestamp - last_raw_;
  int64_t difference = static_cast<int32_t>(forward);
  // Half the range is ambiguous: forward only when the value grew.
  if (forward == 0x80000000u && rtp_timestamp > last_raw_) difference = 0x80000000LL;
  return last_unwrapped_ + difference;
}

// With 10 ms ticks at 48 kHz, 5 ticks give 50 × 48 = 2400 samples.
int64_t PacketArrivalHistory::NowSamples() const {
  return static_cast<int64_t>(tick_timer_->ticks() * tick_timer_->ms_per_tick()) *
         sample_rate_khz_;
}

bool PacketArrivalHistory::IsObsolete(const PacketArrival& arrival) const {
  // An arrival is obsolete when it is more than window × kHz behind the newest stored timestamp:
  // 2000 ms at 48 kHz allows 96000 samples.
  if (history_.empty()) return false;
  return arrival.rtp_timestamp + static_cast<int64_t>(window_size_ms_) * sample_rate_khz_ <
         history_.rbegin()->first;
}

bool PacketArrivalHistory::Insert(uint32_t rtp_timestamp, int length_samples) {
  const int64_t unwrapped = Unwrap(rtp_timestamp);
  // The unwrapper advances before the obsolete check, so a refused packet still becomes the
  // reference for later unwrapping.
  last_unwrapped_ = unwrapped;
  last_raw_ = rtp_timestamp;
  has_last_ = true;
  const PacketArrival arrival{unwrapped, NowSamples(), length_samples};
  if (IsObsolete(arrival)) return false;

  // Covered: the stored arrival at or before it spans it already.
  auto after = history_.upper_bound(unwrapped);
  if (after != history_.begin()) {
    const PacketArrival& before = std::prev(after)->second;
    if (before.rtp_timestamp <= unwrapped &&
        before.rtp_timestamp + before.length_samples >= unwrapped + length_samples) {
      return false;
    }
  }
  history_.emplace(unwrapped, arrival);

  // A reordered packet leaves the window's extremes alone.
  if (history_.rbegin()->first != unwrapped) return true;

  while (!history_.empty() && IsObsolete(history_.begin()->second)) DropOldest();
  // A zero or negative window still keeps one entry.
  const size_t max_entries = static_cast<size_t>(std::max(window_size_ms_, 1));
  while (history_.size() > max_entries) DropOldest();

  // Popping on >= and <= lets the newer of two equal latenesses win. Each arrival is pushed and
  // popped at most once.
  while (!min_packet_arrivals_.empty() &&
         min_packet_arrivals_.back().Lateness() >= arrival.Lateness()) {
    min_packet_arrivals_.pop_back();
  }
  while (!max_packet_arrivals_.empty() &&
         max_packet_arrivals_.back().Lateness() <= arrival.Lateness()) {
    max_packet_arrivals_.pop_back();
  }
  min_packet_arrivals_.push_back(arrival);
  max_packet_arrivals_.push_back(arrival);
  return true;
}

void PacketArrivalHistory::DropOldest() {
  const PacketArrival oldest = history_.begin()->second;
  // Only in-order arrivals enter the deques, so the oldest entry may be in neither; a deque's
  // front is popped only when it equals that entry.
  if (!min_packet_arrivals_.empty() && min_packet_arrivals_.front() == oldest) {
    min_packet_arrivals_.pop_front();
  }
  if (!max_packet_arrivals_.empty() && max_packet_arrivals_.front() == oldest) {
    max_packet_arrivals_.pop_front();
  }
  history_.erase(history_.begin());
}

int PacketArrivalHistory::GetPacketArrivalDelayMs(const PacketArrival& arrival) const {
  if (sample_rate_khz_ == 0) return 0;
  const PacketArrival& reference = min_packet_arrivals_.front();
  const int64_t k = sample_rate_khz_;
  // Each value is cut to whole milliseconds before subtracting. Take a reference that arrived at
  // 10 ms for RTP 480 and a packet at 70 ms for RTP 960, at 48 kHz: (70 - 10) - (20 - 10) = 50.
  // Negative results clamp to 0.
  const int64_t delay = (arrival.arrival_timestamp / k - reference.arrival_timestamp / k) -
                        (arrival.rtp_timestamp / k - reference.rtp_timestamp / k);
  return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(delay, INT32_MAX)));
}

int PacketArrivalHistory::GetDelayMs(uint32_t rtp_timestamp) const {
  if (min_packet_arrivals_.empty()) return 0;
  return GetPacketArrivalDelayMs(PacketArrival{Unwrap(rtp_timestamp), NowSamples(), 0});
}

int PacketArrivalHistory::GetMaxDelayMs() const {
  if (min_packet_arrivals_.empty() || max_packet_arrivals_.empty()) return 0;
  return GetPacketArrivalDelayMs(max_packet_arrivals_.front());
}

bool PacketArrivalHistory::IsNewestRtpTimestamp(uint32_t rtp_timestamp) const {
  if (history_.empty()) return true;
  return Unwrap(rtp_timestamp) == history_.rbegin()->first;
}

// Keeps the window and the sample rate; the next inserted timestamp is taken as is.
void PacketArrivalHistory::Reset() {
  history_.clear();
  min_packet_arrivals_.clear();
  max_packet_arrivals_.clear();
  last_unwrapped_ = 0;
  last_raw_ = 0;
  has_last_ = false;
}

}  // namespace ovelo
}  // namespace vrtc
