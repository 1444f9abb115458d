// vrtc::ovelo::LagHistogramAggregator: collects the matched filter's lags
// over the last second of blocks and reports an echo delay estimate only
// once one lag dominates.
//
// The peak histogram gates the report (and feeds the drift detector); with
// pre-echo detection on, the reported delay is the peak of a second
// histogram of pre-echo lags in whole blocks, in which, during the first two
// seconds, later 32-bin windows must beat earlier ones by 1/0.7 per window
// (trial "VRTC-Aec3PenalyzeHighDelaysInitialPhase" "Disabled" turns that off).
//
//   vrtc::ovelo::LagHistogramAggregator aggregator(filter.MaxLag(), config.delay);
//   absl::optional<vrtc::EchoDelayEstimate> estimate =
//       aggregator.AddLag(filter.BestLag());   // downsampled samples
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_LAG_HISTOGRAM_AGGREGATOR_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_LAG_HISTOGRAM_AGGREGATOR_H_

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio/echo_canceller3_config.h"
#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/pre_echo_matched_filter.h"

namespace vrtc {
namespace ovelo {

class LagHistogramAggregator {
 public:
  LagHistogramAggregator(size_t max_lag, const EchoCanceller3Config::Delay& delay);
  ~LagHistogramAggregator();
  LagHistogramAggregator(const LagHistogramAggregator&) = delete;
  LagHistogramAggregator& operator=(const LagHistogramAggregator&) = delete;

  // The estimate's delay is in downsampled samples.
  absl::optional<EchoDelayEstimate> AddLag(const absl::optional<MatchedFilterLag>& lag);
  void Reset(bool forget_convergence);

  bool ConvergedPeakSeen() const { return converged_peak_seen_; }
  int PeakLag() const { return peak_.peak_bin; }
  // The pre-echo histogram's candidate (0 without pre-echo detection).
  int PreEchoDelay() const { return pre_echo_ ? pre_echo_->pre_echo_delay : 0; }

 private:
  static constexpr int kHistoryLength = 250;

  struct PeakHistogram {
    explicit PeakHistogram(size_t max_lag) : bins(max_lag + 1, 0) {}
    void Add(int lag);
    std::vector<int> bins;
    std::array<int, kHistoryLength> history{};
    int history_index = 0;
    int peak_bin = -1;
  };

  struct PreEchoHistogram {
    PreEchoHistogram(size_t max_lag, size_t down_sampling_factor);
    void Add(int lag);
    int bin_shift;
    bool penalize_late_bins;
    std::array<int, kHistoryLength> history;
    std::vector<int> bins;
    int history_index = 0;
    int pre_echo_delay = 0;
    int updates = 0;
  };

  bool converged_peak_seen_ = false;
  const EchoCanceller3Config::Delay::DelaySelectionThresholds thresholds_;
  const int lag_headroom_;
  PeakHistogram peak_;
  std::unique_ptr<PreEchoHistogram> pre_echo_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_LAG_HISTOGRAM_AGGREGATOR_H_
