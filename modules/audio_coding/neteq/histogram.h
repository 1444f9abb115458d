// A histogram of small integer samples that forgets: each new sample first
// scales all buckets by a forget factor and then receives the weight taken
// away, so the buckets always hold a probability distribution (Q30, summing
// to 1.0) weighted towards recent samples. The jitter buffer's delay manager
// keeps its relative arrival delays in one and reads a high quantile as the
// delay to cover; video jitter estimation uses the same class.
//
//   vrtc::Histogram histogram(100, 32745, 2.0);  // 100 buckets, 0.9993 (Q15)
//   histogram.Reset();                           // 1/2, 1/4, 1/8 ...
//   histogram.Add(3);
//   int index = histogram.Quantile(998579896);   // 0.93 in Q30
//
// The forget factor starts at 0, so the first sample replaces everything,
// and climbs towards the base factor: as 1 - w / (n + 1) with a start
// forget weight w, else by a quarter of the remaining distance per sample.
#ifndef MODULES_AUDIO_CODING_NETEQ_HISTOGRAM_H_
#define MODULES_AUDIO_CODING_NETEQ_HISTOGRAM_H_

#include <stddef.h>

#include <vector>

#include "absl/types/optional.h"

namespace vrtc {

class Histogram {
 public:
  // All buckets 0 until Reset or the first Add.
  Histogram(size_t num_buckets, int forget_factor,
            absl::optional<double> start_forget_weight = absl::nullopt);
  virtual ~Histogram();

  // Buckets 1/2, 1/4, 1/8, ... (the last ones 0); forget factor 0.
  virtual void Reset();
  // Adds one sample in bucket `index` (capped at the bucket range).
  virtual void Add(int index);
  // The smallest index below which, together with itself, at least
  // `probability` (Q30) of the weight lies; the last index if none.
  virtual int Quantile(int probability);
  // Re-bins the distribution from buckets `old_bucket_width` wide to
  // `new_bucket_width` wide (same number of buckets, same total).
  virtual void Scale(int old_bucket_width, int new_bucket_width);
  virtual int NumBuckets() const;

  const std::vector<int>& buckets() const { return buckets_; }
  int forget_factor() const { return forget_factor_; }
  int base_forget_factor() const { return base_forget_factor_; }
  absl::optional<double> start_forget_weight() const { return start_forget_weight_; }

 private:
  std::vector<int> buckets_;
  int forget_factor_;  // Q15
  const int base_forget_factor_;
  int add_count_;
  const absl::optional<double> start_forget_weight_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_HISTOGRAM_H_
