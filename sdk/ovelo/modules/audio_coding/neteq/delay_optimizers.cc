/*
 * Keeps both delay optimizers' histograms of 20 ms buckets. On each Update, a delay becomes a
 * bucket index and optimal_delay_ms_ is recomputed as the upper edge of the chosen bucket, (bucket
 * + 1) × 20. UnderrunOptimizer chooses the bucket at a quantile. When a resample interval is set,
 * it holds back each interval's largest delay and adds it only on the first Update after the
 * interval has passed, so its answer trails by one interval. ReorderOptimizer counts in-order
 * packets in bucket 0 and chooses the bucket that costs least in delay plus expected loss. Reset
 * empties a histogram and its answer.
 */
#include "modules/audio_coding/neteq/delay_optimizers.h"

#include <stdint.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace vrtc {
namespace ovelo {

UnderrunOptimizer::UnderrunOptimizer(const vrtc::TickTimer* tick_timer, int histogram_quantile,
                                     int forget_factor,
                                     absl::optional<double> start_forget_weight,
                                     absl::optional<int> resample_interval_ms)
    : tick_timer_(tick_timer),
      histogram_(kNumBuckets, forget_factor, start_forget_weight),
      histogram_quantile_(histogram_quantile),
      resample_interval_ms_(resample_interval_ms) {}

void UnderrunOptimizer::Update(int relative_delay_ms) {
  int histogram_update = relative_delay_ms;
  if (resample_interval_ms_) {
    // The stopwatch is started lazily, so the first interval begins with the first packet rather
    // than at construction.
    if (!resample_stopwatch_) resample_stopwatch_ = tick_timer_->GetNewStopwatch();
    // Saturated at the largest int: a stopwatch that ran for ages has
    // certainly passed the interval.
    const int elapsed_ms = static_cast<int>(std::min<uint64_t>(
        resample_stopwatch_->ElapsedMs(), std::numeric_limits<int>::max()));
    // Within the interval, inclusive of its last millisecond, only the running maximum changes,
    // and the optimal delay is left as it was.
    if (elapsed_ms <= *resample_interval_ms_) {
      max_delay_in_interval_ms_ = std::max(max_delay_in_interval_ms_, relative_delay_ms);
      return;
    }
    // The previous interval's maximum enters the histogram, not the current delay; the current
    // delay opens the new interval, floored at 0.
    histogram_update = max_delay_in_interval_ms_;
    resample_stopwatch_ = tick_timer_->GetNewStopwatch();
    max_delay_in_interval_ms_ = std::max(0, relative_delay_ms);
  }
  const int index = histogram_update / kBucketSizeMs;
  // Delays of 600 × 20 = 12000 ms or more are not added, but the quantile is still recomputed.
  if (index < kNumBuckets) histogram_.Add(index);
  // For example, a quantile landing in bucket 5 gives (1 + 5) × 20 = 120 ms.
  optimal_delay_ms_ = (1 + histogram_.Quantile(histogram_quantile_)) * kBucketSizeMs;
}

void UnderrunOptimizer::Reset() {
  histogram_.Reset();
  resample_stopwatch_.reset();
  max_delay_in_interval_ms_ = 0;
  optimal_delay_ms_.reset();
}

ReorderOptimizer::ReorderOptimizer(int forget_factor, int ms_per_loss_percent,
                                   absl::optional<double> start_forget_weight)
    : histogram_(kNumBuckets, forget_factor, start_forget_weight),
      ms_per_loss_percent_(ms_per_loss_percent) {}

void ReorderOptimizer::Update(int relative_delay_ms, bool reordered, int base_delay_ms) {
  // In-order packets go to bucket 0, so they lower the loss probability of every bucket. A
  // reordered packet 150 ms late goes to bucket 7.
  const int index = reordered ? relative_delay_ms / kBucketSizeMs : 0;
  if (index < kNumBuckets) histogram_.Add(index);
  optimal_delay_ms_ = (1 + MinimizeCostFunction(base_delay_ms)) * kBucketSizeMs;
}

// Walks the buckets in order and returns the first bucket of lowest cost, since ties keep the
// earlier one. The cost is the delay above base_delay_ms plus ms_per_loss_percent for each percent
// of packets that would still be too late. Ignoring forgetting, take 90 % of packets in bucket 0
// and 10 % in bucket 7, with base 0 and 100 ms per percent. Bucket 0 costs 0 + 100 × 10 = 1000,
// while bucket 7 costs 140 + 0. So bucket 7 is chosen, and Update answers 160 ms.
int ReorderOptimizer::MinimizeCostFunction(int base_delay_ms) const {
  const std::vector<int>& buckets = histogram_.buckets();
  // Q30 probability that a packet is later than the delay of bucket i.
  int64_t loss_probability = int64_t{1} << 30;
  int64_t min_cost = std::numeric_limits<int64_t>::max();
  int min_bucket = 0;
  // The buckets rarely sum to exactly 1.0 after forgetting, so the walk
  // ends at the last bucket if the loss never reaches 0.
  for (size_t i = 0; i < buckets.size(); ++i) {
    loss_probability -= buckets[i];
    // This is the extra delay that waiting up to bucket i adds beyond the base delay, never
    // negative, moved to Q30 so it can be added to the loss term.
    const int64_t delay_ms =
        static_cast<int64_t>(std::max(0, static_cast<int>(i) * kBucketSizeMs - base_delay_ms))
        << 30;
    // The factor 100 × ms_per_loss_percent × the Q30 loss fraction equals ms_per_loss_percent ×
    // the percent lost, in the same Q30 units as the delay term.
    const int64_t cost = delay_ms + 100 * static_cast<int64_t>(ms_per_loss_percent_) *
                                        loss_probability;
    if (cost < min_cost) {
      min_cost = cost;
      min_bucket = static_cast<int>(i);
    }
    if (loss_probability <= 0) break;
  }
  return min_bucket;
}

void ReorderOptimizer::Reset() {
  histogram_.Reset();
  // After a reset, GetOptimalDelayMs is empty until the next Update.
  optimal_delay_ms_.reset();
}

}  // namespace ovelo
}  // namespace vrtc
