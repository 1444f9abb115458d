/*
 * Runs two adaptive linear echo filters per capture channel, a refined one and a coarse one, over
 * the aligned render history, subtracts their predictions from capture band 0 and adapts both.
 * Process first sums render power over each filter's length. For each channel it then forms
 * predictions, errors, powers and peaks, rescales the refined filter when the misadjustment
 * tracker asks for it, builds Hanning-windowed error spectra and adapts the refined filter. It
 * then adapts the coarse filter from its own error, or reseeds the coarse filter from the refined
 * one after five blocks in a row in which the refined filter did better. HandleEchoPathChange and
 * ExitInitialState switch filters and gains between their initial and steady settings.
 */
#include "modules/audio_processing/aec3/echo_subtractor.h"

#include <algorithm>
#include <cmath>

#include "rtc_base/checks.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// Blocks in a row with a better refined filter before the coarse filter is
// reseeded from it.
constexpr size_t kCoarseReseedBlocks = 5;

// The prediction from a filter output spectrum: the last 64 samples of the
// inverse transform, normalised.
void PredictionFromSpectrum(const BlockFft& fft, const ComplexSpectrum& S,
                            std::array<float, kBlockSize>* s) {
  std::array<float, kFftLength> time;
  fft.Ifft(S, &time);
  // Only the samples from kFftLengthBy2 onwards form this block's prediction, scaled by 1 /
  // kFftLengthBy2.
  constexpr float kScale = 1.0f / kFftLengthBy2;
  for (size_t i = 0; i < kBlockSize; ++i)
    (*s)[i] = time[kFftLengthBy2 + i] * kScale;
}

float Power(const std::array<float, kBlockSize>& x) {
  float sum = 0.f;
  for (float v : x)
    sum += v * v;
  return sum;
}

// Takes the peak magnitude from the largest value and the negated smallest one. For example, {-3,
// 2} gives max(2, 3) = 3.
float MaxAbs(const std::array<float, kBlockSize>& x) {
  const auto minmax = std::minmax_element(x.begin(), x.end());
  return std::max(*minmax.second, -*minmax.first);
}

}  // namespace

void FilterMisadjustmentTracker::Update(float e2, float y2) {
  e2_sum_ += e2;
  y2_sum_ += y2;
  // Energies are summed over kBlocksToAccumulate blocks before any decision is made, and the sums
  // are cleared after every window whether or not it counted.
  if (++blocks_accumulated_ < kBlocksToAccumulate)
    return;
  // Only periods with real capture energy say anything about the filter.
  if (y2_sum_ > kBlocksToAccumulate * 200.f * 200.f * kBlockSize) {
    const float ratio = e2_sum_ / y2_sum_;
    // Very large error energy, above 7500 per sample in RMS, arms an overhang of 4 windows.
    // Otherwise the overhang counts down to 0.
    overhang_ = e2_sum_ > kBlocksToAccumulate * 7500.f * 7500.f * kBlockSize
                    ? 4
                    : std::max(overhang_ - 1, 0);
    // The smoothed ratio moves 10% toward each new ratio. It does so always when the ratio falls,
    // but only during an overhang when the ratio rises. For example, 0.5 with a ratio of 0.3
    // becomes 0.48.
    if (ratio < inv_misadjustment_ || overhang_ > 0)
      inv_misadjustment_ += 0.1f * (ratio - inv_misadjustment_);
  }
  e2_sum_ = 0.f;
  y2_sum_ = 0.f;
  blocks_accumulated_ = 0;
}

float FilterMisadjustmentTracker::GetMisadjustment() const {
  // For example, a smoothed ratio of 4 gives 2 / 2 = 1 and a ratio of 16 gives 0.5.
  return 2.f / std::sqrt(inv_misadjustment_);
}

void FilterMisadjustmentTracker::Reset() {
  e2_sum_ = 0.f;
  y2_sum_ = 0.f;
  blocks_accumulated_ = 0;
  inv_misadjustment_ = 0.f;
  overhang_ = 0;
}

// The refined response buffers are sized for the larger of the initial and steady partition
// counts, so either configuration fits.
EchoSubtractor::EchoSubtractor(const Aec3Settings& settings, size_t num_render_channels,
                               size_t num_capture_channels, Aec3Optimization optimization,
                               const EchoSubtractorOptions& options)
    : settings_(settings),
      options_(options),
      num_capture_channels_(num_capture_channels),
      misadjustment_trackers_(num_capture_channels),
      poor_coarse_counters_(num_capture_channels, 0),
      coarse_reseeded_(num_capture_channels, false),
      coarse_reset_hangovers_(num_capture_channels, 0),
      refined_frequency_responses_(
          num_capture_channels,
          std::vector<std::array<float, kFftLengthBy2Plus1>>(
              std::max(settings.filter.refined_initial.partitions,
                       settings.filter.refined.partitions),
              std::array<float, kFftLengthBy2Plus1>{})),
      refined_impulse_responses_(
          num_capture_channels,
          std::vector<float>(kBlockSize * std::max(settings.filter.refined_initial.partitions,
                                                   settings.filter.refined.partitions),
                             0.f)) {
  // Process reads the filters of channel 0, so at least one capture channel is required.
  RTC_CHECK_GT(num_capture_channels, 0u);
  const auto& filter = settings.filter;
  for (size_t ch = 0; ch < num_capture_channels; ++ch) {
    refined_filters_.push_back(std::make_unique<PartitionedFilter>(
        filter.refined.partitions, filter.refined_initial.partitions,
        filter.config_change_duration_blocks, num_render_channels, optimization));
    coarse_filters_.push_back(std::make_unique<PartitionedFilter>(
        filter.coarse.partitions, filter.coarse_initial.partitions,
        filter.config_change_duration_blocks, num_render_channels, optimization,
        options.coarse_copy_limit));
    refined_gains_.push_back(std::make_unique<RefinedFilterGain>(
        filter.refined_initial, filter.config_change_duration_blocks));
    coarse_gains_.push_back(std::make_unique<CoarseFilterGain>(
        filter.coarse_initial, filter.config_change_duration_blocks));
  }
}

void EchoSubtractor::HandleEchoPathChange(const EchoPathChange& change) {
  // Every channel is returned to the initial filter and gain settings. A gain change alone,
  // further down, only notifies the refined gains.
  if (change.delay_change != EchoPathChange::DelayAdjustment::kNoChange) {
    // A new alignment makes the learned echo path worthless: back to the
    // short, fast initial filters.
    for (size_t ch = 0; ch < num_capture_channels_; ++ch) {
      refined_filters_[ch]->HandleEchoPathChange();
      coarse_filters_[ch]->HandleEchoPathChange();
      refined_gains_[ch]->HandleEchoPathChange(change);
      coarse_gains_[ch]->HandleEchoPathChange();
      refined_gains_[ch]->SetSettings(settings_.filter.refined_initial, true);
      coarse_gains_[ch]->SetSettings(settings_.filter.coarse_initial, true);
      refined_filters_[ch]->SetSizePartitions(settings_.filter.refined_initial.partitions, true);
      coarse_filters_[ch]->SetSizePartitions(settings_.filter.coarse_initial.partitions, true);
    }
  }
  if (change.gain_change) {
    for (auto& gain : refined_gains_)
      gain->HandleEchoPathChange(change);
  }
}

// Switches every channel to the steady filter and gain settings, passing false where the
// echo-path-change path passes true.
void EchoSubtractor::ExitInitialState() {
  for (size_t ch = 0; ch < num_capture_channels_; ++ch) {
    refined_gains_[ch]->SetSettings(settings_.filter.refined, false);
    coarse_gains_[ch]->SetSettings(settings_.filter.coarse, false);
    refined_filters_[ch]->SetSizePartitions(settings_.filter.refined.partitions, false);
    coarse_filters_[ch]->SetSizePartitions(settings_.filter.coarse.partitions, false);
  }
}

void EchoSubtractor::Process(const RenderHistoryView& history,
                             rtc::ArrayView<const std::array<float, kBlockSize>> capture_band0,
                             const NarrowBandDetector& detector, bool saturated_capture,
                             std::vector<SubtractorResult>* results) {
  // One capture band-0 block per channel is required, and results is resized to match.
  RTC_CHECK_EQ(capture_band0.size(), num_capture_channels_);
  results->resize(num_capture_channels_);

  // Render power over each filter's length (the filters are the same size
  // outside a cross-fade, and per capture channel).
  const size_t refined_size = refined_filters_[0]->SizePartitions();
  const size_t coarse_size = coarse_filters_[0]->SizePartitions();
  std::array<float, kFftLengthBy2Plus1> X2_refined;
  std::array<float, kFftLengthBy2Plus1> X2_coarse;
  if (refined_size == coarse_size) {
    history.SpectralSum(refined_size, &X2_refined);
    X2_coarse = X2_refined;
  } else if (refined_size > coarse_size) {
    history.SpectralSums(coarse_size, refined_size, &X2_coarse, &X2_refined);
  } else {
    history.SpectralSums(refined_size, coarse_size, &X2_refined, &X2_coarse);
  }

  for (size_t ch = 0; ch < num_capture_channels_; ++ch) {
    SubtractorResult& r = (*results)[ch];
    const std::array<float, kBlockSize>& y = capture_band0[ch];
    PartitionedFilter& refined = *refined_filters_[ch];
    PartitionedFilter& coarse = *coarse_filters_[ch];

    ComplexSpectrum S;
    refined.Filter(history, &S);
    PredictionFromSpectrum(fft_, S, &r.s_refined);
    for (size_t i = 0; i < kBlockSize; ++i)
      r.e_refined[i] = y[i] - r.s_refined[i];
    coarse.Filter(history, &S);
    PredictionFromSpectrum(fft_, S, &r.s_coarse);
    for (size_t i = 0; i < kBlockSize; ++i)
      r.e_coarse[i] = y[i] - r.s_coarse[i];

    r.y2 = Power(y);
    r.e2_refined = Power(r.e_refined);
    r.e2_coarse = Power(r.e_coarse);
    r.s2_refined = Power(r.s_refined);
    r.s2_coarse = Power(r.s_coarse);
    r.s_refined_max_abs = MaxAbs(r.s_refined);
    r.s_coarse_max_abs = MaxAbs(r.s_coarse);

    FilterMisadjustmentTracker& tracker = misadjustment_trackers_[ch];
    // The tracker sees the error from before any rescaling in this block.
    tracker.Update(r.e2_refined, r.y2);
    bool refined_adjusted = false;
    // When a rescale happens, the filter, its impulse response and this block's prediction and
    // error are all scaled together, so the spectra below use the corrected error. The tracker
    // restarts from zero.
    if (tracker.IsAdjustmentNeeded()) {
      const float scale = tracker.GetMisadjustment();
      refined.ScaleFilter(scale);
      for (float& h : refined_impulse_responses_[ch])
        h *= scale;
      for (size_t i = 0; i < kBlockSize; ++i) {
        r.s_refined[i] *= scale;
        r.e_refined[i] = y[i] - r.s_refined[i];
      }
      tracker.Reset();
      refined_adjusted = true;
    }

    ComplexSpectrum E_coarse;
    fft_.ZeroPaddedFft(r.e_refined, BlockFft::Window::kHanning, &r.E_refined);
    fft_.ZeroPaddedFft(r.e_coarse, BlockFft::Window::kHanning, &E_coarse);
    r.E_refined.Spectrum(absl::MakeSpan(r.E2_refined));
    E_coarse.Spectrum(absl::MakeSpan(r.E2_coarse));

    ComplexSpectrum G;
    if (refined_adjusted) {
      // A cleared gain is passed to Adapt in the block of a rescale.
      G.Clear();
    } else {
      // The ERL used by the gain is the sum of the previous block's refined frequency responses
      // over all partitions.
      std::array<float, kFftLengthBy2Plus1> erl{};
      for (const auto& H2 : refined_frequency_responses_[ch]) {
        for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
          erl[k] += H2[k];
      }
      // While the hangover after a reseed is still running, the refined gain receives a flag that
      // disallows leakage or divergence handling.
      const bool disallow_leakage_diverged = coarse_reset_hangovers_[ch] > 0;
      refined_gains_[ch]->Compute(X2_refined, detector, r, erl, refined.SizePartitions(),
                                  saturated_capture, &G, disallow_leakage_diverged);
    }
    refined.Adapt(history, G, &refined_impulse_responses_[ch]);
    refined.ComputeFrequencyResponse(&refined_frequency_responses_[ch]);

    // The counter grows while the refined error is lower and drops to 0 otherwise. For example,
    // the fifth block in a row with a better refined error triggers a reseed.
    poor_coarse_counters_[ch] = r.e2_refined < r.e2_coarse ? poor_coarse_counters_[ch] + 1 : 0;
    coarse_reseeded_[ch] = poor_coarse_counters_[ch] >= kCoarseReseedBlocks;
    if (!coarse_reseeded_[ch]) {
      coarse_gains_[ch]->Compute(X2_coarse, detector, E_coarse, coarse.SizePartitions(),
                                 saturated_capture, &G);
      coarse_reset_hangovers_[ch] = std::max(coarse_reset_hangovers_[ch] - 1, 0);
    } else {
      poor_coarse_counters_[ch] = 0;
      // When reseeding, the refined coefficients are copied in, the coarse gain is driven by the
      // refined error spectrum, and the hangover is re-armed. A negative option is clamped to 0.
      coarse.SetFilter(refined.SizePartitions(), refined.GetFilter());
      coarse_gains_[ch]->Compute(X2_coarse, detector, r.E_refined, coarse.SizePartitions(),
                                 saturated_capture, &G);
      coarse_reset_hangovers_[ch] = std::max(options_.coarse_reset_hangover_blocks, 0);
    }
    coarse.Adapt(history, G);

    // Only the output error is clipped to the 16-bit range. The powers and spectra above use the
    // unclipped values.
    for (float& e : r.e_refined)
      e = std::max(-32768.f, std::min(32767.f, e));
  }
}

}  // namespace vrtc
