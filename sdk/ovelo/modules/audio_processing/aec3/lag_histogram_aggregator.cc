/*
 * Turns the matched filter's per-block lag into an echo delay estimate through sliding histograms
 * over the last kHistoryLength lags. The configured headroom is subtracted from each lag first.
 * The peak histogram counts lags one bin per sample and decides whether anything is reported and
 * at which quality. When pre-echo detection is configured, a second histogram with whole-block
 * bins supplies the reported delay. Reset empties the histograms and can also forget the latched
 * converged state.
 */
#include "modules/audio_processing/aec3/lag_histogram_aggregator.h"

#include <algorithm>
#include <string>

#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {
namespace {

// Two seconds of pre-echo lags in which later delays are penalised.
constexpr int kPenalizedUpdates = 500;
constexpr int kPenaltyWindowBins = 32;
constexpr float kPenaltyPerWindow = 0.7f;

// 64-sample blocks in the pre-echo histogram: 6 less the halvings of the
// factor (4 gives 4, 8 gives 3).
int BinShift(size_t down_sampling_factor) {
  int halvings = 0;
  // This counts floor(log2) of the factor. For example, 6 halves to 3 and then 1, giving 2
  // halvings and a shift of 4. A factor of 0 or 1 gives a shift of 6.
  for (size_t f = down_sampling_factor; f > 1; f >>= 1) ++halvings;
  return std::max(0, 6 - halvings);
}

}  // namespace

void LagHistogramAggregator::PeakHistogram::Add(int lag) {
  // The history starts filled with zeros, so until the ring has wrapped once, each add is charged
  // against bin 0.
  --bins[history[history_index]];
  history[history_index] = lag;
  ++bins[lag];
  history_index = (history_index + 1) % kHistoryLength;
  // max_element returns the first maximum, so ties go to the smaller lag.
  peak_bin = static_cast<int>(std::max_element(bins.begin(), bins.end()) - bins.begin());
}

LagHistogramAggregator::PreEchoHistogram::PreEchoHistogram(size_t max_lag,
                                                           size_t down_sampling_factor)
    : bin_shift(BinShift(down_sampling_factor)),
      penalize_late_bins(
          FindFieldTrialValue("VRTC-Aec3PenalyzeHighDelaysInitialPhase").rfind("Disabled", 0) !=
          0),
      bins(std::max<size_t>(1, ((max_lag + 1) * down_sampling_factor) >> 6), 0) {
  // The value -1 marks empty slots, so no bin is decremented before the ring wraps.
  history.fill(-1);
}

void LagHistogramAggregator::PreEchoHistogram::Add(int lag) {
  const int num_bins = static_cast<int>(bins.size());
  // This maps a downsampled lag to a block bin and clamps it to the existing bins. With shift 4,
  // lag 100 lands in bin 6.
  const int bin = std::min(std::max(lag >> bin_shift, 0), num_bins - 1);
  if (history[history_index] != -1) --bins[history[history_index]];
  history[history_index] = bin;
  ++bins[bin];
  history_index = (history_index + 1) % kHistoryLength;

  int candidate;
  if (penalize_late_bins && updates < kPenalizedUpdates) {
    ++updates;
    float weight = 1.f;
    float best = -1.f;
    candidate = 0;
    // Only full 32-bin windows are searched, and each later window's peak is scaled by a further
    // 0.7. For example, if window 0 peaks at 10 and window 1 at 13, then 13 × 0.7 = 9.1 loses to
    // 10. With fewer than 32 bins, the candidate stays 0.
    for (int start = 0; start + kPenaltyWindowBins <= num_bins; start += kPenaltyWindowBins) {
      const auto window_max =
          std::max_element(bins.begin() + start, bins.begin() + start + kPenaltyWindowBins);
      if (*window_max * weight > best) {
        best = *window_max * weight;
        candidate = static_cast<int>(window_max - bins.begin());
      }
      weight *= kPenaltyPerWindow;
    }
  } else {
    candidate = static_cast<int>(std::max_element(bins.begin(), bins.end()) - bins.begin());
  }
  // This converts the bin back to downsampled samples; bin 6 with shift 4 becomes 96.
  pre_echo_delay = candidate << bin_shift;
}

LagHistogramAggregator::LagHistogramAggregator(size_t max_lag,
                                               const EchoCanceller3Config::Delay& delay)
    : thresholds_(delay.delay_selection_thresholds),
      lag_headroom_(delay.down_sampling_factor == 0
                        ? 0
                        : static_cast<int>(delay.delay_headroom_samples /
                                           delay.down_sampling_factor)),
      peak_(max_lag) {
  if (delay.detect_pre_echo) {
    pre_echo_ = std::make_unique<PreEchoHistogram>(max_lag, delay.down_sampling_factor);
  }
}

LagHistogramAggregator::~LagHistogramAggregator() = default;

absl::optional<EchoDelayEstimate> LagHistogramAggregator::AddLag(
    const absl::optional<MatchedFilterLag>& lag) {
  // A missing lag leaves both histograms and the converged state untouched.
  if (!lag) return absl::nullopt;
  if (pre_echo_) {
    pre_echo_->Add(std::max(0, static_cast<int>(lag->pre_echo_lag_samples) - lag_headroom_));
  }
  const int peak_lag = std::max(0, static_cast<int>(lag->lag_samples) - lag_headroom_);
  // Lags past the last bin are counted in the last bin.
  peak_.Add(std::min(peak_lag, static_cast<int>(peak_.bins.size()) - 1));
  const int votes = peak_.bins[peak_.peak_bin];
  converged_peak_seen_ = converged_peak_seen_ || votes > thresholds_.converged;
  // converged_peak_seen_ latches once the peak's votes pass the converged threshold. For example,
  // with thresholds of 5 (initial) and 20 (converged), 6 votes report kCoarse only before that
  // latch. After the latch, only more than 20 votes report, always as kRefined.
  if (votes > thresholds_.converged || (votes > thresholds_.initial && !converged_peak_seen_)) {
    const auto quality = converged_peak_seen_ ? EchoDelayEstimate::Quality::kRefined
                                              : EchoDelayEstimate::Quality::kCoarse;
    // The peak bin is itself a lag in downsampled samples, since the peak histogram has one bin
    // per lag.
    const int delay = pre_echo_ ? pre_echo_->pre_echo_delay : peak_.peak_bin;
    return EchoDelayEstimate(quality, static_cast<size_t>(delay));
  }
  return absl::nullopt;
}

void LagHistogramAggregator::Reset(bool forget_convergence) {
  std::fill(peak_.bins.begin(), peak_.bins.end(), 0);
  // Zeros restore the peak history's starting state, while the pre-echo history returns to the -1
  // empty marker. Neither peak_bin nor the pre-echo `updates` count is cleared, so PeakLag keeps
  // its old value until the next AddLag, and the penalised phase does not restart.
  peak_.history.fill(0);
  peak_.history_index = 0;
  if (pre_echo_) {
    std::fill(pre_echo_->bins.begin(), pre_echo_->bins.end(), 0);
    pre_echo_->history.fill(-1);
    pre_echo_->history_index = 0;
    pre_echo_->pre_echo_delay = 0;
  }
  if (forget_convergence) converged_peak_seen_ = false;
}

}  // namespace ovelo
}  // namespace vrtc
