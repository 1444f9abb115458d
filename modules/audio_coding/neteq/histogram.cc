#include "modules/audio_coding/neteq/histogram.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "rtc_base/numerics/safe_conversions.h"

namespace vrtc {

Histogram::Histogram(size_t num_buckets, int forget_factor,
                     absl::optional<double> start_forget_weight)
    : buckets_(num_buckets, 0),
      forget_factor_(0),
      base_forget_factor_(forget_factor),
      add_count_(0),
      start_forget_weight_(start_forget_weight) {}

Histogram::~Histogram() = default;

void Histogram::Add(int value) {
  if (buckets_.empty()) return;
  int64_t vector_sum = 0;
  for (int& bucket : buckets_) {
    bucket = static_cast<int>((static_cast<int64_t>(bucket) * forget_factor_) >> 15);
    vector_sum += bucket;
  }
  const size_t index =
      static_cast<size_t>(std::max(0, std::min(value, static_cast<int>(buckets_.size()) - 1)));
  const int new_weight = (32768 - forget_factor_) << 15;
  buckets_[index] += new_weight;
  vector_sum += new_weight;

  // The scaling rounds every bucket down, so the total falls short of 1.0 by
  // a few units; spread the error over the leading buckets, at most 1/16 of
  // each, so the distribution keeps summing to exactly 1.0.
  vector_sum -= int64_t{1} << 30;
  if (vector_sum != 0) {
    const int flip_sign = vector_sum > 0 ? -1 : 1;
    for (int& bucket : buckets_) {
      if (vector_sum == 0) break;
      const int64_t correction =
          flip_sign * std::min<int64_t>(std::llabs(vector_sum), bucket >> 4);
      bucket = static_cast<int>(bucket + correction);
      vector_sum += correction;
    }
  }

  ++add_count_;
  if (start_forget_weight_) {
    if (forget_factor_ != base_forget_factor_) {
      const double factor = (1.0 - *start_forget_weight_ / (add_count_ + 1)) * 32768;
      forget_factor_ = std::max(0, std::min(base_forget_factor_, static_cast<int>(factor)));
    }
  } else {
    forget_factor_ += (base_forget_factor_ - forget_factor_ + 3) >> 2;
  }
}

int Histogram::Quantile(int probability) {
  if (buckets_.empty()) return 0;
  // Walks from the low end until what is left above the index is at most
  // 1 - probability.
  const int inverse_probability = (1 << 30) - probability;
  size_t index = 0;
  int64_t sum = int64_t{1} << 30;
  sum -= buckets_[index];
  while (sum > inverse_probability && index < buckets_.size() - 1) {
    ++index;
    sum -= buckets_[index];
  }
  return static_cast<int>(index);
}

void Histogram::Reset() {
  // 0x4002 halved before each bucket gives 8193, 4096, 2048, ..., 1, 0 (in
  // units of 2^16): 1/2, 1/4, ... of 2^30 with the halving remainder in the
  // first bucket, so the sum is exactly 2^30.
  uint16_t temp_prob = 0x4002;
  for (int& bucket : buckets_) {
    temp_prob >>= 1;
    bucket = temp_prob << 16;
  }
  forget_factor_ = 0;
  add_count_ = 0;
}

int Histogram::NumBuckets() const { return static_cast<int>(buckets_.size()); }

void Histogram::Scale(int old_bucket_width, int new_bucket_width) {
  if (old_bucket_width <= 0 || new_bucket_width <= 0 || buckets_.empty()) return;
  std::vector<int> new_histogram(buckets_.size(), 0);
  int64_t acc = 0;
  int64_t time_counter = 0;
  size_t new_histogram_idx = 0;
  for (size_t i = 0; i < buckets_.size(); ++i) {
    acc += buckets_[i];
    time_counter += old_bucket_width;
    // Each new bucket gets the accumulated weight per unit of time times its
    // own width, so the total is kept.
    const int64_t scaled_acc = acc * new_bucket_width / time_counter;
    int64_t actually_used_acc = 0;
    while (time_counter >= new_bucket_width) {
      const int64_t old_histogram_val = new_histogram[new_histogram_idx];
      new_histogram[new_histogram_idx] = rtc::SaturatedCastToInt(old_histogram_val + scaled_acc);
      actually_used_acc += new_histogram[new_histogram_idx] - old_histogram_val;
      new_histogram_idx = std::min(new_histogram_idx + 1, new_histogram.size() - 1);
      time_counter -= new_bucket_width;
    }
    acc -= actually_used_acc;
  }
  // What rounding left over goes to the next buckets, as far as they take it.
  while (acc > 0 && new_histogram_idx < new_histogram.size()) {
    const int64_t old_histogram_val = new_histogram[new_histogram_idx];
    new_histogram[new_histogram_idx] = rtc::SaturatedCastToInt(old_histogram_val + acc);
    acc -= new_histogram[new_histogram_idx] - old_histogram_val;
    ++new_histogram_idx;
  }
  buckets_ = std::move(new_histogram);
}

}  // namespace vrtc
