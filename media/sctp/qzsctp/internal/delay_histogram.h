// An adaptive histogram of small integer samples with exponential forgetting,
// used by the QZSctp handler for the 97 % quantile of its arrival jitter.
//
//   QZSctp::internal::DelayHistogram histogram(1000, 32604, 2.0);
//   histogram.Add(bucket_index);
//   int jitter_buckets = histogram.Quantile(1041529569);  // 0.97 in Q30
//
// Weights are kept in Q30 and sum to 1 once a sample was added. Each new
// sample first scales every bucket by the forget factor (Q15) and then adds
// the weight that was taken away to its own bucket. With a start weight w the
// forget factor of the n-th sample is 1 - w / (n + 1), so early samples are
// not trusted for long, rising to the configured factor.
#ifndef MEDIA_SCTP_QZSCTP_INTERNAL_DELAY_HISTOGRAM_H_
#define MEDIA_SCTP_QZSCTP_INTERNAL_DELAY_HISTOGRAM_H_

#include <stdint.h>

#include <vector>

#include "absl/types/optional.h"

namespace QZSctp {
namespace internal {

class DelayHistogram {
 public:
  DelayHistogram(int bucket_count, int forget_factor_q15,
                 absl::optional<double> start_forget_weight);

  // `index` is clamped to the bucket range.
  void Add(int index);
  // The smallest index below which (at least) `probability_q30` of the weight
  // lies; 0 for an empty histogram.
  int Quantile(int probability_q30) const;

 private:
  std::vector<int64_t> buckets_;  // Q30
  const int base_forget_factor_;
  int forget_factor_ = 0;
  const absl::optional<double> start_forget_weight_;
  int add_count_ = 0;
};

}  // namespace internal
}  // namespace QZSctp

#endif  // MEDIA_SCTP_QZSCTP_INTERNAL_DELAY_HISTOGRAM_H_
