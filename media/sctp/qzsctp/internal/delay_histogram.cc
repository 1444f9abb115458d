/*
 * Keeps Q30 bucket weights. Each Add decays all buckets by the current Q15 forget factor, and
 * Quantile walks the cumulative weight.
 */
#include "media/sctp/qzsctp/internal/delay_histogram.h"

#include <algorithm>

namespace QZSctp {
namespace internal {

DelayHistogram::DelayHistogram(int bucket_count, int forget_factor_q15,
                               absl::optional<double> start_forget_weight)
    : buckets_(static_cast<size_t>(std::max(bucket_count, 1)), 0),
      base_forget_factor_(forget_factor_q15),
      start_forget_weight_(start_forget_weight) {}

void DelayHistogram::Add(int index) {
  index = std::max(0, std::min(index, static_cast<int>(buckets_.size()) - 1));
  int64_t total = 0;
  for (int64_t& bucket : buckets_) {
    // The forget factor starts at 0, so the first Add clears every bucket and puts the full 1 <<
    // 30 on its index.
    bucket = (bucket * forget_factor_) >> 15;
    total += bucket;
  }
  // Whatever the scaling left out goes to the new sample, so that the weights
  // keep summing to exactly 1.0 in Q30.
  buckets_[static_cast<size_t>(index)] += (int64_t{1} << 30) - total;
  ++add_count_;
  if (start_forget_weight_) {
    // With w = 2.0, the first Add gives 32768 × (1 − 2/2) = 0, so the next sample fully replaces
    // it. The second gives 32768 × (1 − 2/3) ≈ 10922, and the factor is always capped at the base.
    const double factor = (1 << 15) * (1.0 - *start_forget_weight_ / (add_count_ + 1));
    forget_factor_ = std::max(0, std::min(base_forget_factor_, static_cast<int>(factor)));
  } else {
    // Moves about a quarter of the way toward the base each time, rounded up. From 0 with base
    // 32604, the first step is (32604 + 3) >> 2 = 8151.
    forget_factor_ += (base_forget_factor_ - forget_factor_ + 3) >> 2;
  }
}

int DelayHistogram::Quantile(int probability_q30) const {
  if (add_count_ == 0) return 0;
  const int64_t target = probability_q30;
  int64_t sum = 0;
  for (size_t i = 0; i < buckets_.size(); ++i) {
    sum += buckets_[i];
    if (sum >= target) return static_cast<int>(i);
  }
  return static_cast<int>(buckets_.size()) - 1;
}

}  // namespace internal
}  // namespace QZSctp
