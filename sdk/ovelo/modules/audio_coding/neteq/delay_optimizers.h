// The delay manager's two optimizers, each over a forgetting histogram of
// 20 ms buckets (vrtc::Histogram):
// - UnderrunOptimizer (also named DelayQuantileOptimizer) keeps the relative
//   arrival delays in 600 buckets and answers the delay at a quantile, the
//   delay that covers that share of packets;
// - ReorderOptimizer keeps the delays of reordered packets in 100 buckets
//   and answers the delay that minimises delay plus a cost per percent of
//   packets that would come too late.
//
//   vrtc::TickTimer ticks;
//   vrtc::ovelo::UnderrunOptimizer underrun(&ticks, 1030792151 /* 0.96 Q30 */,
//                                           32745, absl::nullopt, absl::nullopt);
//   underrun.Update(relative_delay_ms);
//   absl::optional<int> target_ms = underrun.GetOptimalDelayMs();
//
//   vrtc::ovelo::ReorderOptimizer reorder(32745, /*ms_per_loss_percent=*/20,
//                                         absl::nullopt);
//   reorder.Update(relative_delay_ms, /*reordered=*/true, base_delay_ms);
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_DELAY_OPTIMIZERS_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_DELAY_OPTIMIZERS_H_

#include <memory>

#include "absl/types/optional.h"
#include "modules/audio_coding/neteq/histogram.h"
#include "modules/audio_coding/neteq/tick_timer.h"

namespace vrtc {
namespace ovelo {

class UnderrunOptimizer {
 public:
  static constexpr int kBucketSizeMs = 20;
  static constexpr int kNumBuckets = 600;

  // `histogram_quantile` in Q30, `forget_factor` in Q15. With a resample
  // interval only the largest delay of each interval enters the histogram.
  UnderrunOptimizer(const vrtc::TickTimer* tick_timer, int histogram_quantile,
                    int forget_factor, absl::optional<double> start_forget_weight,
                    absl::optional<int> resample_interval_ms);
  UnderrunOptimizer(const UnderrunOptimizer&) = delete;
  UnderrunOptimizer& operator=(const UnderrunOptimizer&) = delete;

  void Update(int relative_delay_ms);
  // Empty until the histogram took its first delay.
  absl::optional<int> GetOptimalDelayMs() const { return optimal_delay_ms_; }
  void Reset();

 private:
  const vrtc::TickTimer* tick_timer_;
  vrtc::Histogram histogram_;
  const int histogram_quantile_;
  const absl::optional<int> resample_interval_ms_;
  std::unique_ptr<vrtc::TickTimer::Stopwatch> resample_stopwatch_;
  int max_delay_in_interval_ms_ = 0;
  absl::optional<int> optimal_delay_ms_;
};

// The name of the underrun optimizer in the jitter buffer's interface.
using DelayQuantileOptimizer = UnderrunOptimizer;

class ReorderOptimizer {
 public:
  static constexpr int kBucketSizeMs = 20;
  static constexpr int kNumBuckets = 100;

  ReorderOptimizer(int forget_factor, int ms_per_loss_percent,
                   absl::optional<double> start_forget_weight);
  ReorderOptimizer(const ReorderOptimizer&) = delete;
  ReorderOptimizer& operator=(const ReorderOptimizer&) = delete;

  void Update(int relative_delay_ms, bool reordered, int base_delay_ms);
  absl::optional<int> GetOptimalDelayMs() const { return optimal_delay_ms_; }
  void Reset();

 private:
  int MinimizeCostFunction(int base_delay_ms) const;

  vrtc::Histogram histogram_;
  const int ms_per_loss_percent_;
  absl::optional<int> optimal_delay_ms_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_DELAY_OPTIMIZERS_H_
