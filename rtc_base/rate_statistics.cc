/*
 * Tracks counts in two ring buffers. One holds a bucket for each millisecond, up to
 * max_window_size_ms_, and gives the sliding-window rate. The other holds a total for each whole
 * second and gives the peak and the average over complete seconds. Update writes to both rings.
 * Rate, PeakBitrateInWindow and AverageBitrateInWindow read them after EraseOld or EraseOldSeconds
 * has moved the ring starts up to now. oldest_time_ equal to -max_window_size_ms_ means no sample
 * has arrived since construction or Reset.
 */
#include "rtc_base/rate_statistics.h"

#include <algorithm>

namespace vrtc {

// The maximum is raised to at least 1000 ms, so the second ring has at least one slot. For
// example, 2500 ms gives two slots.
RateStatistics::RateStatistics(int64_t max_window_size_ms, float scale)
    : max_window_size_ms_(std::max<int64_t>(max_window_size_ms, 1000)),
      scale_(scale),
      buckets_(new Bucket[max_window_size_ms_]),
      oldest_time_(-max_window_size_ms_),
      current_window_size_ms_(max_window_size_ms_),
      second_buckets_count_(max_window_size_ms_ / 1000),
      second_buckets_(new int64_t[second_buckets_count_]()),
      oldest_second_(-second_buckets_count_) {}

// The pointers start null so that the assignment below can reset them and allocate fresh copies of
// both rings.
RateStatistics::RateStatistics(const RateStatistics& other)
    : buckets_(nullptr), second_buckets_(nullptr) {
  *this = other;
}

RateStatistics& RateStatistics::operator=(const RateStatistics& other) {
  if (this == &other)
    return *this;
  max_window_size_ms_ = other.max_window_size_ms_;
  scale_ = other.scale_;
  buckets_.reset(new Bucket[max_window_size_ms_]);
  std::copy(other.buckets_.get(), other.buckets_.get() + max_window_size_ms_,
            buckets_.get());
  accumulated_count_ = other.accumulated_count_;
  num_samples_ = other.num_samples_;
  oldest_time_ = other.oldest_time_;
  oldest_index_ = other.oldest_index_;
  current_window_size_ms_ = other.current_window_size_ms_;
  second_buckets_count_ = other.second_buckets_count_;
  second_buckets_.reset(new int64_t[second_buckets_count_]);
  std::copy(other.second_buckets_.get(),
            other.second_buckets_.get() + second_buckets_count_,
            second_buckets_.get());
  second_total_ = other.second_total_;
  oldest_second_ = other.oldest_second_;
  second_index_ = other.second_index_;
  return *this;
}

RateStatistics::~RateStatistics() = default;

// Returns the object to its constructed state, which also restores the full window.
void RateStatistics::Reset() {
  std::fill(buckets_.get(), buckets_.get() + max_window_size_ms_, Bucket());
  accumulated_count_ = 0;
  num_samples_ = 0;
  oldest_time_ = -max_window_size_ms_;
  oldest_index_ = 0;
  current_window_size_ms_ = max_window_size_ms_;
  std::fill(second_buckets_.get(),
            second_buckets_.get() + second_buckets_count_, 0);
  second_total_ = 0;
  second_index_ = 0;
  oldest_second_ = -second_buckets_count_;
}

void RateStatistics::Update(int64_t count, int64_t now_ms) {
  // Counts stamped before the oldest tracked millisecond are dropped.
  if (now_ms < oldest_time_)
    return;
  EraseOld(now_ms);
  // The first sample anchors the ring at its own time.
  if (oldest_time_ == -max_window_size_ms_)
    oldest_time_ = now_ms;

  // For example, with oldest_index_ 3, oldest_time_ 1000 and now_ms 1005, the count lands in
  // bucket 8.
  uint32_t index = static_cast<uint32_t>(
      (oldest_index_ + now_ms - oldest_time_) % max_window_size_ms_);
  buckets_[index].sum += count;
  buckets_[index].samples += 1;
  accumulated_count_ += count;
  num_samples_ += 1;

  int64_t now_s = now_ms / 1000;
  EraseOldSeconds(now_s);
  int64_t second_slot =
      (second_index_ + now_s - oldest_second_) % second_buckets_count_;
  second_buckets_[second_slot] += count;
  second_total_ += count;
}

absl::optional<uint32_t> RateStatistics::Rate(int64_t now_ms) {
  EraseOld(now_ms);
  // The span from the oldest kept millisecond to now, inclusive. For example, 3000 bytes at t and
  // 3000 more at t + 499 give a span of 500 and a rate of 6000 * 8000 / 500 = 96000.
  int64_t active_window_ms = now_ms - oldest_time_ + 1;
  if (num_samples_ == 0 || active_window_ms <= 1 ||
      (num_samples_ == 1 && active_window_ms < current_window_size_ms_)) {
    return absl::nullopt;
  }
  float scale = scale_ / static_cast<float>(active_window_ms);
  return static_cast<uint32_t>(static_cast<float>(accumulated_count_) * scale +
                               0.5f);
}

bool RateStatistics::SetWindowSize(int64_t window_size_ms, int64_t now_ms) {
  if (window_size_ms <= 0 || window_size_ms > max_window_size_ms_)
    return false;
  current_window_size_ms_ = window_size_ms;
  // Shrinking the window drops samples that now fall outside it right away.
  EraseOld(now_ms);
  return true;
}

void RateStatistics::EraseOld(int64_t now_ms) {
  if (oldest_time_ == -max_window_size_ms_)
    return;  // Nothing added since construction or reset.
  // Keeps only now_ms - window + 1 through now_ms. For example, with a 500 ms window at now 1600,
  // the range starts at 1101.
  int64_t new_oldest_time = now_ms - current_window_size_ms_ + 1;
  if (new_oldest_time <= oldest_time_)
    return;
  while (num_samples_ > 0 && oldest_time_ < new_oldest_time) {
    Bucket& oldest = buckets_[oldest_index_];
    accumulated_count_ -= oldest.sum;
    num_samples_ -= oldest.samples;
    oldest = Bucket();
    if (++oldest_index_ >= max_window_size_ms_)
      oldest_index_ = 0;
    ++oldest_time_;
  }
  // If the samples ran out before the loop reached the new start, the window start jumps straight
  // there.
  oldest_time_ = new_oldest_time;
}

void RateStatistics::EraseOldSeconds(int64_t now_s) {
  int64_t new_oldest_second = now_s - second_buckets_count_ + 1;
  // The first call after construction or Reset only sets where the second ring starts.
  if (oldest_second_ < 0) {
    // Never below second 0: a negative start would leave the first second's
    // sum in the slot that the next second is later mapped to.
    oldest_second_ = std::max<int64_t>(new_oldest_second, 0);
    return;
  }
  if (new_oldest_second - oldest_second_ >= second_buckets_count_) {
    // Every bucket expired; skip the walk over a long silence.
    std::fill(second_buckets_.get(),
              second_buckets_.get() + second_buckets_count_, 0);
    second_total_ = 0;
    second_index_ = 0;
    oldest_second_ = new_oldest_second;
    return;
  }
  while (oldest_second_ < new_oldest_second) {
    second_total_ -= second_buckets_[second_index_];
    second_buckets_[second_index_] = 0;
    ++oldest_second_;
    second_index_ = static_cast<uint32_t>((second_index_ + 1) %
                                          second_buckets_count_);
  }
}

int64_t RateStatistics::CompleteSeconds(int64_t window_ms, int64_t now_ms) {
  int64_t k = std::min(window_ms / 1000, second_buckets_count_);
  int64_t now_s = now_ms / 1000;
  EraseOldSeconds(now_s);
  // Too little history gives -1. Otherwise the result is k whole seconds that end before the
  // current one. With two slots, oldest_second_ is at least now_s - 1, so only k = 1 can pass.
  if (now_s - k < oldest_second_ || now_s <= oldest_second_)
    return -1;
  return std::min(k, now_s - oldest_second_);
}

absl::optional<uint32_t> RateStatistics::PeakBitrateInWindow(int64_t window_ms,
                                                             int64_t now_ms) {
  // Windows shorter than one second give no value.
  if (window_ms < 1000)
    return absl::nullopt;
  int64_t seconds = CompleteSeconds(window_ms, now_ms);
  // Without enough complete seconds, the result falls back to the sliding rate, or 0 when there is
  // none.
  if (seconds < 0)
    return Rate(now_ms).value_or(0);
  int64_t now_s = now_ms / 1000;
  int64_t peak = 0;
  for (int64_t s = now_s - seconds; s < now_s; ++s) {
    // Second s is s - oldest_second_ slots past second_index_.
    int64_t slot = (second_index_ + s - oldest_second_) % second_buckets_count_;
    peak = std::max(peak, second_buckets_[slot]);
  }
  // Bytes in the busiest second, times 8, as bits per second.
  return static_cast<uint32_t>(peak * 8);
}

absl::optional<uint32_t> RateStatistics::AverageBitrateInWindow(
    int64_t window_ms,
    int64_t now_ms) {
  // Windows longer than the second ring can hold give no value.
  if (window_ms < 1000 || window_ms / 1000 > second_buckets_count_)
    return absl::nullopt;
  int64_t seconds = CompleteSeconds(window_ms, now_ms);
  if (seconds < 0)
    return Rate(now_ms).value_or(0);
  if (seconds <= 0)
    return 0;
  int64_t now_s = now_ms / 1000;
  // 64-bit: a few seconds of a high bitrate overflow 32 bits once times 8.
  uint64_t bits = 0;
  for (int64_t s = now_s - seconds; s < now_s; ++s) {
    int64_t slot = (second_index_ + s - oldest_second_) % second_buckets_count_;
    bits += static_cast<uint64_t>(second_buckets_[slot]) * 8;
  }
  // The mean, in bits per second, of the complete seconds inside the window.
  return static_cast<uint32_t>(bits / static_cast<uint64_t>(seconds));
}

}  // namespace vrtc
