/*
 * Estimates echo return loss enhancement, the ratio of capture power Y2 to the linear filter's
 * error power E2, for each capture channel in three forms. BandErleEstimator keeps per-bin values.
 * FilterSectionErleEstimator scales those per-bin values by correction factors it learns per
 * filter section and subband. WidebandErleEstimator keeps one log2 value with a quality figure.
 * ErleCombinedEstimator waits a startup count after each delay-changing reset and then updates the
 * band, section and wideband estimators in that order, because the section estimator scales the
 * band output of the same block. New ratios are measured only on channels flagged converged; the
 * band and wideband estimators sum six blocks per ratio.
 */
#include "modules/audio_processing/aec3/erle_estimators.h"

#include <algorithm>
#include <numeric>

#include "rtc_base/checks.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {
namespace {

// Blocks summed before one ratio is formed, in both the band and the wideband estimator.
constexpr int kErlePointsToAccumulate = 6;
// In the wideband estimator, blocks without a new value before the accumulators are cleared; in
// the band estimator, the first part of the onset hold, during which the compensated value is left
// alone.
constexpr int kErleBlocksToHold = 100;
// A bin whose render has stayed weak this long after its last strong update is ready for a new
// onset.
constexpr int kErleBlocksForOnsetDetection = kErleBlocksToHold + 150;
constexpr float kWidebandErleSmoothing = 0.05f;
// Bins from here on use the high-band maximum (4 kHz in the 16 kHz band).
constexpr size_t kErleFirstHighBin = kFftLengthBy2 / 2;
// Seven boundaries give six subbands: bins 1–7, 8–15, 16–23, 24–31, 32–47 and 48–64; bin 0 is
// mapped to subband 0 by the constructor's loop but never summed.
constexpr std::array<size_t, FilterSectionErleEstimator::kSubbands + 1> kErleSubbandBoundaries = {
    1, 8, 16, 24, 32, 48, kFftLengthBy2Plus1};
// Measured updates of a subband before its correction factors start to move.
constexpr int kSectionUpdatesBeforeCorrection = 50;

float ClampErle(float x, float lo, float hi) {
  return std::max(lo, std::min(hi, x));
}

// Moves `value` towards `target`, rising at 0.05 and falling at 0.1 (0 when
// the render was too weak to trust a drop).
float BandErleStep(float value, float target, bool low_render, float min_erle, float limit) {
  const float alpha = target >= value ? 0.05f : (low_render ? 0.f : 0.1f);
  // For example, value 2 and target 10 give 2 + 0.05 × 8 = 2.4; target 1 with strong render gives
  // 2 − 0.1 = 1.9; the result is then kept within [min_erle, limit].
  return ClampErle(value + alpha * (target - value), min_erle, limit);
}

}  // namespace

// ---------------------------------------------------------------------------

WidebandErleEstimator::InstantErleTracker::InstantErleTracker(
    const EchoCanceller3Config::Erle& config)
    : floor_quality_at_zero_(config.clamp_quality_estimate_to_zero),
      cap_quality_at_one_(config.clamp_quality_estimate_to_one) {
  Reset();
}

void WidebandErleEstimator::InstantErleTracker::Reset() {
  // An empty range, with the maximum below the minimum, so that the first value sets both and
  // gives quality 0.
  recent_max_log2_ = -10.f;
  recent_min_log2_ = 33.f;
  ClearAccumulators();
}

void WidebandErleEstimator::InstantErleTracker::ClearAccumulators() {
  // Without a value, QualityValue returns nullopt until a full run forms one.
  latest_log2_ = absl::nullopt;
  quality_ = 0.f;
  capture_sum_ = 0.f;
  error_sum_ = 0.f;
  blocks_accumulated_ = 0;
}

bool WidebandErleEstimator::InstantErleTracker::Update(float capture_energy,
                                                       float error_energy) {
  // Returns true only on the sixth call of a run, and only if the summed error energy is positive;
  // latest_log2_ then holds the new value.
  error_sum_ += error_energy;
  capture_sum_ += capture_energy;
  if (++blocks_accumulated_ < kErlePointsToAccumulate)
    return false;
  bool formed = false;
  if (error_sum_ > 0.f) {
    // Adding 0.001 keeps the log defined when the capture sum is 0.
    latest_log2_ = FastLog2(capture_sum_ / error_sum_ + 0.001f);
    formed = true;
  }
  // The run restarts even when no value was formed, so those six blocks are discarded.
  blocks_accumulated_ = 0;
  capture_sum_ = 0.f;
  error_sum_ = 0.f;
  if (formed) {
    const float v = *latest_log2_;
    // The range of recent values, slowly forgotten, scales the quality.
    recent_max_log2_ = std::max(recent_max_log2_ - 0.0004f, v);
    recent_min_log2_ = std::min(recent_min_log2_ + 0.0004f, v);
    // Quality is where the new value sits in the recent range: with minimum 2, maximum 6 and value
    // 5, q = 0.75.
    const float q = recent_max_log2_ > recent_min_log2_
                        ? (v - recent_min_log2_) / (recent_max_log2_ - recent_min_log2_)
                        : 0.f;
    // Quality jumps up at once but falls by 7 % of the gap: from 0.8 towards q = 0.3 it moves to
    // 0.765.
    quality_ = q > quality_ ? q : quality_ + 0.07f * (q - quality_);
  }
  return formed;
}

// nullopt until a run forms a value; ClearAccumulators makes it nullopt again.
absl::optional<float> WidebandErleEstimator::InstantErleTracker::QualityValue() const {
  if (!latest_log2_)
    return absl::nullopt;
  float q = quality_;
  if (floor_quality_at_zero_)
    q = std::max(q, 0.f);
  if (cap_quality_at_one_)
    q = std::min(q, 1.f);
  return q;
}

// The floor is the configured minimum ERLE in log2, and every channel starts there.
WidebandErleEstimator::WidebandErleEstimator(const EchoCanceller3Config::Erle& config,
                                             size_t num_capture_channels)
    : erle_floor_log2_(FastLog2(config.min + 0.001f)),
      hold_blocks_(num_capture_channels, 0),
      smoothed_erle_log2_(num_capture_channels, erle_floor_log2_),
      instant_trackers_(num_capture_channels, InstantErleTracker(config)),
      quality_per_channel_(num_capture_channels) {
  Reset();
}

void WidebandErleEstimator::Reset() {
  for (size_t ch = 0; ch < instant_trackers_.size(); ++ch) {
    instant_trackers_[ch].Reset();
    quality_per_channel_[ch] = instant_trackers_[ch].QualityValue();
  }
  std::fill(smoothed_erle_log2_.begin(), smoothed_erle_log2_.end(), erle_floor_log2_);
  std::fill(hold_blocks_.begin(), hold_blocks_.end(), 0);
}

// The smallest log2 ERLE over the channels; the dereference needs at least one channel.
float WidebandErleEstimator::MinFullbandErleLog2() const {
  return *std::min_element(smoothed_erle_log2_.begin(), smoothed_erle_log2_.end());
}

void WidebandErleEstimator::Update(rtc::ArrayView<const float> X2,
                                   rtc::ArrayView<const ErleSpectrum> Y2,
                                   rtc::ArrayView<const ErleSpectrum> E2,
                                   const std::vector<bool>& converged) {
  const float X2_sum = std::accumulate(X2.begin(), X2.end(), 0.f);
  // Render must average more than kErleRenderPowerThreshold per bin over all bins before a channel
  // is measured.
  const bool strong_render = X2_sum > kErleRenderPowerThreshold * kFftLengthBy2Plus1;
  for (size_t ch = 0; ch < instant_trackers_.size(); ++ch) {
    InstantErleTracker& tracker = instant_trackers_[ch];
    if (converged[ch] && strong_render) {
      const float Y2_sum = std::accumulate(Y2[ch].begin(), Y2[ch].end(), 0.f);
      const float E2_sum = std::accumulate(E2[ch].begin(), E2[ch].end(), 0.f);
      if (tracker.Update(Y2_sum, E2_sum)) {
        // Each formed value rearms the hold for another 100 blocks.
        hold_blocks_[ch] = kErleBlocksToHold;
        float& erle = smoothed_erle_log2_[ch];
        // Smoothed in log2 at 0.05, so from 3 towards 5 it moves to 3.1, and it is never left
        // below the floor.
        erle += kWidebandErleSmoothing * (*tracker.latest_log2() - erle);
        erle = std::max(erle, erle_floor_log2_);
      }
    }
    // Without new values for the hold time the run starts afresh; the
    // smoothed value itself is kept.
    if (--hold_blocks_[ch] == 0)
      tracker.ClearAccumulators();
  }
  // Quality is copied for every channel, including channels skipped above.
  for (size_t ch = 0; ch < instant_trackers_.size(); ++ch)
    quality_per_channel_[ch] = instant_trackers_[ch].QualityValue();
}

// ---------------------------------------------------------------------------

BandErleEstimator::BandErleEstimator(const EchoCanceller3Config& config,
                                     size_t num_capture_channels)
    : use_onset_detection_(config.erle.onset_detection),
      min_erle_(config.erle.min),
      use_min_erle_during_onsets_(
          !field_trial::IsEnabled("VRTC-Aec3MinErleDuringOnsetsKillSwitch")),
      accum_spectra_(num_capture_channels),
      erle_(num_capture_channels),
      erle_onset_compensated_(num_capture_channels),
      erle_unbounded_(num_capture_channels),
      erle_during_onsets_(num_capture_channels),
      coming_onset_(num_capture_channels),
      hold_counters_(num_capture_channels) {
  // Bins below kErleFirstHighBin are bounded by max_l, and the rest by max_h.
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
    max_erle_[k] = k < kErleFirstHighBin ? config.erle.max_l : config.erle.max_h;
  Reset();
}

void BandErleEstimator::Reset() {
  for (size_t ch = 0; ch < erle_.size(); ++ch) {
    erle_[ch].fill(min_erle_);
    erle_onset_compensated_[ch].fill(min_erle_);
    erle_unbounded_[ch].fill(min_erle_);
    erle_during_onsets_[ch].fill(min_erle_);
    // Every bin starts ready for an onset, so its first strong-render update counts as one.
    coming_onset_[ch].fill(true);
    hold_counters_[ch].fill(0);
    accum_spectra_[ch] = AccumulatedSpectra();
  }
}

void BandErleEstimator::Update(rtc::ArrayView<const float> X2,
                               rtc::ArrayView<const ErleSpectrum> Y2,
                               rtc::ArrayView<const ErleSpectrum> E2,
                               const std::vector<bool>& converged) {
  const size_t num_channels = erle_.size();
  for (size_t ch = 0; ch < num_channels; ++ch) {
    if (!converged[ch])
      continue;
    AccumulatedSpectra& a = accum_spectra_[ch];
    // A completed run is dropped only on the next converged block, so the second loop of the same
    // call can still read it.
    if (a.num_points == kErlePointsToAccumulate)
      a = AccumulatedSpectra();
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      a.Y2[k] += Y2[ch][k];
      a.E2[k] += E2[ch][k];
      // A bin is flagged low if any block of the run had weak render in it.
      a.low_render_energy[k] = a.low_render_energy[k] || X2[k] < kErleRenderPowerThreshold;
    }
    ++a.num_points;
  }

  for (size_t ch = 0; ch < num_channels; ++ch) {
    const AccumulatedSpectra& a = accum_spectra_[ch];
    if (!converged[ch] || a.num_points != kErlePointsToAccumulate)
      continue;
    // Bins 0 and kFftLengthBy2 are not measured; they copy their neighbours at the end.
    for (size_t k = 1; k < kFftLengthBy2; ++k) {
      // Also skips NaN error sums, since the comparison is false for them.
      if (!(a.E2[k] > 0.f))
        continue;
      const float new_erle = a.Y2[k] / a.E2[k];
      const bool low = a.low_render_energy[k];
      // Only strong-render updates touch the onset state and rearm the 250-block hold.
      if (use_onset_detection_ && !low) {
        if (coming_onset_[ch][k]) {
          coming_onset_[ch][k] = false;
          // With the flag set, erle_during_onsets_ is never updated and stays at min_erle_ from
          // Reset.
          if (!use_min_erle_during_onsets_) {
            float& onset = erle_during_onsets_[ch][k];
            // The onset value falls at 0.3 and rises at 0.15.
            const float alpha = new_erle < onset ? 0.3f : 0.15f;
            onset = ClampErle(onset + alpha * (new_erle - onset), min_erle_, max_erle_[k]);
          }
        }
        hold_counters_[ch][k] = kErleBlocksForOnsetDetection;
      }
      // All three estimates take the same step and differ only in their upper bound: max_erle_[k]
      // for two of them, kMaxUnboundedErle for the unbounded one.
      erle_[ch][k] = BandErleStep(erle_[ch][k], new_erle, low, min_erle_, max_erle_[k]);
      if (use_onset_detection_) {
        erle_onset_compensated_[ch][k] = BandErleStep(erle_onset_compensated_[ch][k], new_erle,
                                                      low, min_erle_, max_erle_[k]);
      }
      erle_unbounded_[ch][k] =
          BandErleStep(erle_unbounded_[ch][k], new_erle, low, min_erle_, kMaxUnboundedErle);
    }
  }

  if (use_onset_detection_) {
    // After a pause in strong render only the compensated estimate falls
    // back towards what onsets showed; the plain one is left alone.
    for (size_t ch = 0; ch < num_channels; ++ch) {
      for (size_t k = 1; k < kFftLengthBy2; ++k) {
        int& hold = hold_counters_[ch][k];
        --hold;
        // For about 100 blocks after a strong update nothing changes. After that, until the hold
        // runs out, a compensated value above the onset value falls by 3 % per block but never
        // below the onset value: 10 with onset 2 goes to 9.7, then to 9.409.
        if (hold > kErleBlocksForOnsetDetection - kErleBlocksToHold)
          continue;
        float& compensated = erle_onset_compensated_[ch][k];
        const float onset = erle_during_onsets_[ch][k];
        if (compensated > onset)
          compensated = std::max(onset, 0.97f * compensated);
        // Once the hold has run out, the bin rests at 0 and is ready for the next onset.
        if (hold <= 0) {
          coming_onset_[ch][k] = true;
          hold = 0;
        }
      }
    }
  }

  for (size_t ch = 0; ch < num_channels; ++ch) {
    // Edge bins copy their neighbours for every channel, converged or not.
    for (ErleSpectrum* spectrum :
         {&erle_[ch], &erle_onset_compensated_[ch], &erle_unbounded_[ch]}) {
      (*spectrum)[0] = (*spectrum)[1];
      (*spectrum)[kFftLengthBy2] = (*spectrum)[kFftLengthBy2 - 1];
    }
  }
}

// ---------------------------------------------------------------------------

FilterSectionErleEstimator::FilterSectionErleEstimator(const EchoCanceller3Config& config,
                                                       size_t num_capture_channels)
    : min_erle_(config.erle.min),
      num_sections_(config.erle.num_sections),
      num_blocks_(config.filter.refined.length_blocks),
      delay_headroom_blocks_(config.delay.delay_headroom_samples / kBlockSize),
      use_onset_detection_(config.erle.onset_detection),
      section_boundaries_blocks_(num_sections_ + 1),
      erle_(num_capture_channels),
      erle_onset_compensated_(num_capture_channels),
      channels_(num_capture_channels) {
  // At least one section, and no more sections than filter blocks.
  RTC_CHECK_GE(num_sections_, 1u);
  RTC_CHECK_LE(num_sections_, num_blocks_);
  size_t subband = 0;
  // Walks the subband boundaries once in bin order, so each bin lands in the subband whose range
  // holds it.
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    if (k >= kErleSubbandBoundaries[subband + 1])
      ++subband;
    band_to_subband_[k] = subband;
  }
  // Subbands that start below kErleFirstHighBin use max_l and the rest use max_h.
  for (size_t s = 0; s < kSubbands; ++s)
    max_erle_[s] = s < band_to_subband_[kErleFirstHighBin] ? config.erle.max_l : config.erle.max_h;

  // A single section spans the whole filter, headroom included.
  if (num_sections_ == 1) {
    section_boundaries_blocks_ = {0, num_blocks_};
  } else {
    // Short sections near the direct path, doubling into the tail; the
    // headroom is kept below the filter so that every section has a block.
    const size_t headroom = std::min(delay_headroom_blocks_, num_blocks_ - num_sections_);
    std::vector<size_t> sizes(num_sections_, 0);
    size_t remaining_blocks = num_blocks_ - headroom;
    size_t remaining_sections = num_sections_;
    size_t index = 0;
    size_t size = 2;
    // For example, 40 blocks, 4 sections and headroom 2 leave 38: 38 > 2 × 4 takes 2 (36 left), 36
    // > 4 × 3 takes 4 (32 left), 32 > 8 × 2 takes 8 (24 left), and the last section gets 24,
    // giving boundaries 2, 4, 8, 16, 40.
    while (remaining_sections > 1 && remaining_blocks > size * remaining_sections) {
      sizes[index++] = size;
      remaining_blocks -= size;
      --remaining_sections;
      size *= 2;
    }
    // Sections left after the doubling share the rest evenly, and the last one takes the
    // remainder.
    const size_t shared = remaining_blocks / remaining_sections;
    for (; index < num_sections_; ++index)
      sizes[index] = shared;
    sizes[num_sections_ - 1] += remaining_blocks - shared * remaining_sections;
    // Filter blocks before the headroom belong to no section.
    section_boundaries_blocks_[0] = headroom;
    for (size_t s = 0; s < num_sections_; ++s)
      section_boundaries_blocks_[s + 1] = section_boundaries_blocks_[s] + sizes[s];
    section_boundaries_blocks_[num_sections_] = num_blocks_;
  }

  for (Channel& c : channels_) {
    c.S2_section_accum.assign(num_sections_, ErleSpectrum{});
    c.erle_estimators.assign(num_sections_, std::array<float, kSubbands>{});
    c.correction_factors.assign(num_sections_, std::array<float, kSubbands>{});
  }
  Reset();
}

void FilterSectionErleEstimator::Reset() {
  for (size_t ch = 0; ch < channels_.size(); ++ch) {
    Channel& c = channels_[ch];
    erle_[ch].fill(min_erle_);
    erle_onset_compensated_[ch].fill(min_erle_);
    for (auto& estimators : c.erle_estimators)
      estimators.fill(min_erle_);
    c.erle_ref.fill(min_erle_);
    for (auto& factors : c.correction_factors)
      factors.fill(1.f);
    c.num_updates.fill(0);
    c.n_active_sections.fill(0);
  }
}

void FilterSectionErleEstimator::UpdateSectionEchoEstimates(
    const RenderHistoryView& history, const std::vector<ErleSpectrum>& filter_response,
    Channel* channel) const {
  const RenderSpectrumRing& ring = history.spectrum_ring();
  // Starts at the ring's read position offset by the headroom, then steps one render block for
  // each filter block.
  int index = ring.Offset(ring.read, static_cast<int>(section_boundaries_blocks_[0]));
  for (size_t s = 0; s < num_sections_; ++s) {
    ErleSpectrum X2_section{};
    ErleSpectrum H2_section{};
    // A filter response shorter than the configured length ends the sections early.
    const size_t end = std::min(section_boundaries_blocks_[s + 1], filter_response.size());
    for (size_t block = section_boundaries_blocks_[s]; block < end; ++block) {
      // The render averaged over its channels.
      const RenderSpectra& spectra = ring.buffer[index];
      const float one_by_channels = 1.f / spectra.size();
      for (const auto& channel_spectrum : spectra) {
        for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
          X2_section[k] += channel_spectrum[k] * one_by_channels;
      }
      const ErleSpectrum& H2 = filter_response[block];
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
        H2_section[k] += H2[k];
      index = ring.Inc(index);
    }
    // Each section's echo estimate is render power times filter power, each summed over the
    // section's blocks.
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
      channel->S2_section_accum[s][k] = X2_section[k] * H2_section[k];
  }
  // Turns the section estimates into running sums, so the last entry holds the total over all
  // sections.
  for (size_t s = 1; s < num_sections_; ++s) {
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
      channel->S2_section_accum[s][k] += channel->S2_section_accum[s - 1][k];
  }
  // The earliest section whose cumulative echo still reaches 90 % of the
  // whole.
  const ErleSpectrum& total = channel->S2_section_accum[num_sections_ - 1];
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    const float target = 0.9f * total[k];
    size_t s = num_sections_;
    size_t active = 0;
    // Walks down from the last section while the running sum still reaches the target; for
    // example, running sums 1, 9.5 and 10 give a target of 9 and active section 1.
    while (s > 0 && channel->S2_section_accum[s - 1][k] >= target) {
      --s;
      active = s;
    }
    channel->n_active_sections[k] = active;
  }
}

void FilterSectionErleEstimator::UpdateCorrectionFactors(rtc::ArrayView<const float> X2,
                                                         const ErleSpectrum& Y2,
                                                         const ErleSpectrum& E2,
                                                         Channel* c) {
  for (size_t sb = 0; sb < kSubbands; ++sb) {
    float X2_sum = 0.f;
    float E2_sum = 0.f;
    float Y2_sum = 0.f;
    size_t idx = num_sections_;
    // Sums render, error and capture power over the subband's bins and takes the earliest active
    // section among those bins.
    for (size_t k = kErleSubbandBoundaries[sb]; k < kErleSubbandBoundaries[sb + 1]; ++k) {
      X2_sum += X2[k];
      E2_sum += E2[k];
      Y2_sum += Y2[k];
      idx = std::min(idx, c->n_active_sections[k]);
    }
    // The render threshold applies to the subband's summed power, not to each bin; the error sum
    // must also be positive, which also rules out NaN.
    if (!(X2_sum > kErleRenderPowerThreshold && E2_sum > 0.f))
      continue;
    const float new_erle = Y2_sum / E2_sum;
    ++c->num_updates[sb];
    float& estimator = c->erle_estimators[idx][sb];
    // Rises at 0.05 and falls at 0.1, as the subband-wide reference below does.
    estimator += (new_erle > estimator ? 0.05f : 0.1f) * (new_erle - estimator);
    estimator = ClampErle(estimator, min_erle_, max_erle_[sb]);
    float& reference = c->erle_ref[sb];
    reference += (new_erle > reference ? 0.05f : 0.1f) * (new_erle - reference);
    reference = ClampErle(reference, min_erle_, max_erle_[sb]);
    // After 50 measured updates, the factor moves 10 % towards the section's ERLE over the
    // reference: estimator 6, reference 4 and factor 1 give 1.05.
    if (c->num_updates[sb] > kSectionUpdatesBeforeCorrection) {
      float& correction = c->correction_factors[idx][sb];
      correction += 0.1f * (estimator / reference - correction);
    }
  }
}

void FilterSectionErleEstimator::Update(
    const RenderHistoryView& history, const ErleFilterResponses& filter_responses,
    rtc::ArrayView<const float> X2, rtc::ArrayView<const ErleSpectrum> Y2,
    rtc::ArrayView<const ErleSpectrum> E2, const std::vector<ErleSpectrum>& average_erle,
    const std::vector<ErleSpectrum>& average_erle_onset_compensated,
    const std::vector<bool>& converged) {
  for (size_t ch = 0; ch < channels_.size(); ++ch) {
    Channel& c = channels_[ch];
    // Section echo estimates are refreshed for every channel; only the correction factors wait for
    // convergence.
    UpdateSectionEchoEstimates(history, filter_responses[ch], &c);
    if (converged[ch])
      UpdateCorrectionFactors(X2, Y2[ch], E2[ch], &c);
    // Bin 64 is never measured and keeps its value.
    for (size_t k = 0; k < kFftLengthBy2; ++k) {
      const size_t sb = band_to_subband_[k];
      // The factor is picked by the bin's active section and subband, then scales the band
      // estimate passed in.
      const float factor = c.correction_factors[c.n_active_sections[k]][sb];
      erle_[ch][k] = ClampErle(average_erle[ch][k] * factor, min_erle_, max_erle_[sb]);
      // Without onset detection, erle_onset_compensated_ keeps the min_erle_ value it got from
      // Reset.
      if (use_onset_detection_) {
        erle_onset_compensated_[ch][k] =
            ClampErle(average_erle_onset_compensated[ch][k] * factor, min_erle_, max_erle_[sb]);
      }
    }
  }
}

// ---------------------------------------------------------------------------

ErleCombinedEstimator::ErleCombinedEstimator(uint64_t startup_blocks,
                                             const EchoCanceller3Config& config,
                                             size_t num_capture_channels)
    : startup_blocks_(startup_blocks),
      wideband_(config.erle, num_capture_channels),
      band_(config, num_capture_channels),
      section_(config.erle.num_sections > 1
                   ? std::make_unique<FilterSectionErleEstimator>(config, num_capture_channels)
                   : nullptr) {
  // Passing true also starts the startup count at 0.
  Reset(/*delay_changed=*/true);
}

void ErleCombinedEstimator::Reset(bool delay_changed) {
  wideband_.Reset();
  band_.Reset();
  if (section_)
    section_->Reset();
  // Without a delay change the estimates restart but the startup count carries on, so updates
  // resume without a new wait.
  if (delay_changed)
    blocks_after_reset_ = 0;
}

void ErleCombinedEstimator::Update(const RenderHistoryView& history,
                                   const ErleFilterResponses& filter_responses,
                                   rtc::ArrayView<const float> X2,
                                   rtc::ArrayView<const ErleSpectrum> Y2,
                                   rtc::ArrayView<const ErleSpectrum> E2,
                                   const std::vector<bool>& converged) {
  RTC_DCHECK_EQ(X2.size(), kFftLengthBy2Plus1);
  // Nothing is updated until the startup count is reached: with startup_blocks_ 100, the 100th
  // call after a delay-changing reset is the first to update, and with 0 the first call already
  // does.
  if (++blocks_after_reset_ < startup_blocks_)
    return;
  // The band estimator must run first, because the section estimator scales its fresh output.
  band_.Update(X2, Y2, E2, converged);
  if (section_) {
    section_->Update(history, filter_responses, X2, Y2, E2, band_.Erle(false),
                     band_.Erle(band_.uses_onset_detection()), converged);
  }
  wideband_.Update(X2, Y2, E2, converged);
}

}  // namespace ovelo
}  // namespace vrtc
