/*
 * Counts samples in a ring of bucket_count_ + 1 time buckets and reports them per second. The
 * first AddSamples starts the clock; each call moves the current bucket up to now, zeroing the
 * buckets it passes, then adds to it. The const rate methods only read the ring:
 * ComputeRateForInterval sums the buckets of the last interval with a share of the oldest, and
 * ComputeTotalRate divides the running total by the time since the first sample.
 */
#include "rtc_base/rate_tracker.h"

#include <algorithm>

#include "rtc_base/checks.h"
#include "rtc_base/time_utils.h"

namespace rtc {

RateTracker::RateTracker() : RateTracker(100, 10) {}

RateTracker::RateTracker(int64_t bucket_milliseconds, size_t bucket_count)
    : bucket_milliseconds_(bucket_milliseconds), bucket_count_(bucket_count) {
  RTC_CHECK(bucket_milliseconds > 0);
  RTC_CHECK(bucket_count > 0);
  // One slot more than bucket_count_, because an interval of bucket_count_ bucket lengths ending
  // mid-bucket touches bucket_count_ + 1 buckets.
  sample_buckets_.assign(bucket_count_ + 1, 0);
}

RateTracker::RateTracker(const RateTracker& other)
    : RateTracker(other.bucket_milliseconds_, other.bucket_count_) {}

RateTracker::~RateTracker() = default;

int64_t RateTracker::Time() const {
  return MonotonicMillis();
}

size_t RateTracker::NextBucketIndex(size_t index) const {
  return (index + 1u) % (bucket_count_ + 1u);
}

void RateTracker::EnsureInitialized() {
  // A start time of -1 marks a tracker that has not started, so the clock begins at the first
  // AddSamples, not at construction.
  if (bucket_start_time_milliseconds_ != -1)
    return;
  initialization_time_milliseconds_ = Time();
  bucket_start_time_milliseconds_ = initialization_time_milliseconds_;
  current_bucket_ = 0;
  sample_buckets_[current_bucket_] = 0;
}

void RateTracker::AddSamples(size_t sample_count) {
  EnsureInitialized();
  int64_t now = Time();
  // At most bucket_count_ + 1 steps, which is enough to zero every slot after a long silence.
  for (size_t i = 0;
       i <= bucket_count_ &&
       now >= bucket_start_time_milliseconds_ + bucket_milliseconds_;
       ++i) {
    bucket_start_time_milliseconds_ += bucket_milliseconds_;
    current_bucket_ = NextBucketIndex(current_bucket_);
    sample_buckets_[current_bucket_] = 0;
  }
  // After a long silence the loop stops early; realign so that `now` lies in
  // the current bucket.
  bucket_start_time_milliseconds_ +=
      bucket_milliseconds_ *
      ((now - bucket_start_time_milliseconds_) / bucket_milliseconds_);
  sample_buckets_[current_bucket_] += sample_count;
  total_sample_count_ += sample_count;
}

double RateTracker::ComputeRateForInterval(
    int64_t interval_milliseconds) const {
  if (bucket_start_time_milliseconds_ == -1)
    return 0.0;
  int64_t now = Time();
  int64_t available_interval = std::min<int64_t>(
      interval_milliseconds,
      bucket_milliseconds_ * static_cast<int64_t>(bucket_count_));
  size_t buckets_to_skip;
  int64_t milliseconds_to_skip;
  // With enough history, find the oldest bucket inside the interval. With ten 100-ms buckets,
  // current start 1500, now 1550 and interval 1000, time_to_skip is 1000 + 1550 - 2500 = 50, so no
  // bucket is skipped and 50 ms of the oldest are.
  if (now - initialization_time_milliseconds_ > available_interval) {
    int64_t time_to_skip =
        bucket_milliseconds_ * static_cast<int64_t>(bucket_count_) + now -
        (available_interval + bucket_start_time_milliseconds_);
    buckets_to_skip = static_cast<size_t>(time_to_skip / bucket_milliseconds_);
    milliseconds_to_skip = time_to_skip % bucket_milliseconds_;
  } else {
    // With less history than asked, the interval shrinks to the elapsed time and summing starts at
    // slot 0, the first bucket.
    available_interval = now - initialization_time_milliseconds_;
    if (available_interval < bucket_milliseconds_)
      return 0.0;
    buckets_to_skip = bucket_count_ - current_bucket_;
    milliseconds_to_skip = 0;
  }
  // Too many buckets to skip means the current bucket ended before the interval began, so no
  // bucket lies inside it.
  if (buckets_to_skip > bucket_count_ || available_interval == 0)
    return 0.0;
  size_t start_bucket =
      (current_bucket_ + 1 + buckets_to_skip) % (bucket_count_ + 1);
  // Only part of the first bucket lies inside the interval; add half a bucket
  // so the integer division rounds.
  size_t total_samples =
      (sample_buckets_[start_bucket] *
           static_cast<size_t>(bucket_milliseconds_ - milliseconds_to_skip) +
       static_cast<size_t>(bucket_milliseconds_ / 2)) /
      static_cast<size_t>(bucket_milliseconds_);
  for (size_t i = start_bucket; i != current_bucket_;) {
    i = NextBucketIndex(i);
    total_samples += sample_buckets_[i];
  }
  return static_cast<double>(total_samples * 1000) /
         static_cast<double>(available_interval);
}

double RateTracker::ComputeTotalRate() const {
  if (bucket_start_time_milliseconds_ == -1)
    return 0.0;
  int64_t elapsed = Time() - initialization_time_milliseconds_;
  if (elapsed <= 0)
    return 0.0;
  return static_cast<double>(total_sample_count_ * 1000) /
         static_cast<double>(elapsed);
}

}  // namespace rtc
