/*
 * Estimates echo return loss enhancement, capture power over error power, in three ways per
 * capture channel; ErleTracker combines them. SubbandErleTracker smooths per-bin ratios taken over
 * six-block sums and pulls them down after render onsets. SectionErleTracker, used when more than
 * one section is configured, scales that per-bin result by correction factors learned per filter
 * section and subband. FullBandErleTracker keeps a log2 full-band estimate and a normalised linear
 * filter quality. ErleTracker::Update skips the startup blocks, then runs the subband tracker
 * before the section tracker, because the section tracker reads the subband output of the same
 * block.
 */
#include "modules/audio_processing/aec3/erle_tracker.h"

#include <algorithm>
#include <numeric>

#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/erl_tracker.h"
#include "rtc_base/checks.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace {

// Number of blocks summed before the full-band and subband trackers form a ratio.
constexpr int kPointsToAccumulate = 6;
constexpr int kBlocksToHoldErle = 100;
// Onset hold counters start 150 blocks above the ERLE hold, and the decay begins once they fall to
// kBlocksToHoldErle + 50. That leaves 100 blocks without strong render before the decay starts.
constexpr int kBlocksForOnsetDetection = kBlocksToHoldErle + 150;
// Bin edges of the six subbands. Bin 0 lies below the first edge, but band_to_subband_ still maps
// it to subband 0.
constexpr std::array<size_t, SectionErleTracker::kSubbands + 1> kSubbandBoundaries = {
    1, 8, 16, 24, 32, 48, kFftLengthBy2Plus1};
constexpr size_t kFirstHighBin = kFftLengthBy2 / 2;  // 4 kHz at 16 kHz
// Number of updates a subband needs before its correction factors start to move.
constexpr int kUpdatesBeforeCorrection = 50;

float Clamp(float x, float lo, float hi) {
  return std::max(lo, std::min(hi, x));
}

}  // namespace

// ---------------------------------------------------------------------------

FullBandErleTracker::FullBandErleTracker(const Aec3Settings::Erle& settings,
                                         size_t num_capture_channels)
    : min_erle_log2_(FastLog2(settings.min + 0.001f)),
      max_erle_lf_log2_(FastLog2(settings.max_l + 0.001f)),
      clamp_quality_to_zero_(settings.clamp_quality_estimate_to_zero),
      clamp_quality_to_one_(settings.clamp_quality_estimate_to_one),
      channels_(num_capture_channels),
      linear_filter_qualities_(num_capture_channels) {
  Reset();
}

// The time-domain estimate restarts at the minimum ERLE and its hold at zero, unlike
// ResetInstantaneous.
void FullBandErleTracker::Reset() {
  for (Channel& channel : channels_) {
    channel.erle_time_domain_log2 = min_erle_log2_;
    channel.hold_counter_time_domain = 0;
    channel.instantaneous = Instantaneous();
  }
  std::fill(linear_filter_qualities_.begin(), linear_filter_qualities_.end(), absl::nullopt);
}

void FullBandErleTracker::ResetInstantaneous() {
  for (Channel& channel : channels_)
    channel.instantaneous = Instantaneous();
  std::fill(linear_filter_qualities_.begin(), linear_filter_qualities_.end(), absl::nullopt);
}

// Sums error and capture power over kPointsToAccumulate calls. On the last of them it forms a log2
// ratio, updates the slowly forgotten range, and moves the quality. It returns true only when a
// new estimate came out.
bool FullBandErleTracker::UpdateInstantaneous(Instantaneous* s, float Y2_sum, float E2_sum) {
  s->Y2_sum += Y2_sum;
  s->E2_sum += E2_sum;
  if (++s->points < kPointsToAccumulate)
    return false;
  bool updated = false;
  // A zero error sum discards the six blocks without producing an estimate.
  if (s->E2_sum > 0.f) {
    const float erle = FastLog2(s->Y2_sum / s->E2_sum + 0.001f);
    s->erle_log2 = erle;
    // The range seen so far, slowly forgotten, scales the quality.
    s->max_erle_log2 = erle > s->max_erle_log2 ? erle : s->max_erle_log2 - 0.0004f;
    s->min_erle_log2 = erle < s->min_erle_log2 ? erle : s->min_erle_log2 + 0.0004f;
    // The target is the position of erle within [min, max]; e.g. min 2, max 6 and erle 5 give
    // 0.75. On the first update both bounds jump to erle, so the target is 0.
    const float target = s->max_erle_log2 > s->min_erle_log2
                             ? (erle - s->min_erle_log2) / (s->max_erle_log2 - s->min_erle_log2)
                             : 0.f;
    // Quality jumps up at once but falls by only 7% of the gap per update.
    s->quality = target > s->quality ? target : s->quality + 0.07f * (target - s->quality);
    updated = true;
  }
  // The sums restart after every sixth block, whether or not an estimate came out.
  s->points = 0;
  s->Y2_sum = 0.f;
  s->E2_sum = 0.f;
  return updated;
}

void FullBandErleTracker::Update(rtc::ArrayView<const float> X2,
                                 rtc::ArrayView<const Spectrum65> Y2,
                                 rtc::ArrayView<const Spectrum65> E2,
                                 const std::vector<bool>& converged) {
  const float X2_sum = std::accumulate(X2.begin(), X2.end(), 0.f);
  for (size_t ch = 0; ch < channels_.size(); ++ch) {
    Channel& c = channels_[ch];
    // Reads converged[ch] for every channel, so `converged` must have at least as many entries as
    // channels_. The render gate is an average per-bin power above the threshold.
    if (converged[ch] && X2_sum > kErlErleRenderPowerThreshold * X2.size()) {
      const float Y2_sum = std::accumulate(Y2[ch].begin(), Y2[ch].end(), 0.f);
      const float E2_sum = std::accumulate(E2[ch].begin(), E2[ch].end(), 0.f);
      if (UpdateInstantaneous(&c.instantaneous, Y2_sum, E2_sum)) {
        // The hold of 100 is decremented below in the same call.
        c.hold_counter_time_domain = kBlocksToHoldErle;
        c.erle_time_domain_log2 +=
            0.1f * (*c.instantaneous.erle_log2 - c.erle_time_domain_log2);
        c.erle_time_domain_log2 =
            Clamp(c.erle_time_domain_log2, min_erle_log2_, max_erle_lf_log2_);
      }
    }
    // Runs on every call. After about 100 calls without a new estimate, the log2 estimate drops by
    // 0.044 per block down to the minimum.
    --c.hold_counter_time_domain;
    if (c.hold_counter_time_domain <= 0) {
      c.erle_time_domain_log2 = std::max(min_erle_log2_, c.erle_time_domain_log2 - 0.044f);
    }
    // Only the one call in which the hold reaches exactly 0 clears the instantaneous estimate and
    // the partial sums. The quality then reads nullopt until six more qualifying blocks arrive.
    // Later calls take the counter negative and skip this.
    if (c.hold_counter_time_domain == 0) {
      c.instantaneous.erle_log2 = absl::nullopt;
      c.instantaneous.points = 0;
      c.instantaneous.Y2_sum = 0.f;
      c.instantaneous.E2_sum = 0.f;
    }
    // The reported quality is optionally clamped to [0, 1]; the stored one is not.
    absl::optional<float>& quality = linear_filter_qualities_[ch];
    if (c.instantaneous.erle_log2) {
      float q = c.instantaneous.quality;
      if (clamp_quality_to_zero_)
        q = std::max(q, 0.f);
      if (clamp_quality_to_one_)
        q = std::min(q, 1.f);
      quality = q;
    } else {
      quality = absl::nullopt;
    }
  }
}

// ---------------------------------------------------------------------------

SubbandErleTracker::SubbandErleTracker(const Aec3Settings::Erle& settings,
                                       size_t num_capture_channels)
    : min_erle_(settings.min),
      use_min_erle_during_onsets_(!IsFieldTrialEnabled("VRTC-Aec3MinErleDuringOnsetsKillSwitch")),
      erle_(num_capture_channels),
      erle_onsets_(num_capture_channels),
      coming_onset_(num_capture_channels),
      hold_counters_(num_capture_channels),
      accumulators_(num_capture_channels) {
  // Bins below kFirstHighBin take the low-band maximum, the rest the high-band one.
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
    max_erle_[k] = k < kFirstHighBin ? settings.max_l : settings.max_h;
  Reset();
}

void SubbandErleTracker::Reset() {
  for (size_t ch = 0; ch < erle_.size(); ++ch) {
    erle_[ch].fill(min_erle_);
    erle_onsets_[ch].fill(min_erle_);
    coming_onset_[ch].fill(true);
    hold_counters_[ch].fill(0);
    accumulators_[ch] = Accumulators();
  }
}

void SubbandErleTracker::Update(rtc::ArrayView<const float> X2,
                                rtc::ArrayView<const Spectrum65> Y2,
                                rtc::ArrayView<const Spectrum65> E2,
                                const std::vector<bool>& converged, bool onset_detection) {
  for (size_t ch = 0; ch < erle_.size(); ++ch) {
    Spectrum65& erle = erle_[ch];
    Spectrum65& onsets = erle_onsets_[ch];
    if (converged[ch]) {
      Accumulators& a = accumulators_[ch];
      // A full accumulator is cleared only at the next converged block. Unconverged blocks leave
      // partial sums in place.
      if (a.points == kPointsToAccumulate)
        a = Accumulators();
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
        a.Y2[k] += Y2[ch][k];
        a.E2[k] += E2[ch][k];
        // low_render is sticky: one weak-render block among the six marks the bin for the whole
        // sum.
        a.low_render[k] = a.low_render[k] || X2[k] < kErlErleRenderPowerThreshold;
      }
      ++a.points;
      if (a.points == kPointsToAccumulate) {
        // Only bins 1 to kFftLengthBy2 - 1 update here; the edges are copied after. A bin with a
        // zero error sum keeps its estimate.
        for (size_t k = 1; k < kFftLengthBy2; ++k) {
          if (a.E2[k] <= 0.f)
            continue;
          const float new_erle = a.Y2[k] / a.E2[k];
          // A bin counts as an onset only if its render was strong in all six blocks.
          if (onset_detection && !a.low_render[k]) {
            // Only the first such sum of an onset may adapt the onset estimate, and only when
            // use_min_erle_during_onsets_ is false. Otherwise onsets stay at min_erle_ from Reset.
            // Falling readings move the onset estimate at 0.3, rising ones at 0.15.
            if (coming_onset_[ch][k]) {
              coming_onset_[ch][k] = false;
              if (!use_min_erle_during_onsets_) {
                const float alpha = new_erle < onsets[k] ? 0.3f : 0.15f;
                onsets[k] = Clamp(onsets[k] + alpha * (new_erle - onsets[k]), min_erle_,
                                  max_erle_[k]);
              }
            }
            // Set to 250 here; the loop below already decrements it in this call.
            hold_counters_[ch][k] = kBlocksForOnsetDetection;
          }
          // Weak render says little about a drop: such bins only rise.
          const float alpha =
              new_erle >= erle[k] ? 0.05f : (a.low_render[k] ? 0.f : 0.1f);
          erle[k] = Clamp(erle[k] + alpha * (new_erle - erle[k]), min_erle_, max_erle_[k]);
        }
      }
    }
    if (onset_detection) {
      // Counters start at 0, so without strong render a bin is past its hold at once and decays
      // every block. From 150 down, an estimate above the onset value shrinks 3% per block but not
      // below that value; e.g. 10 with onsets at 1 gives 9.7, then 9.409. At 0 the counter is
      // pinned, and the next strong-render sum starts a new onset.
      for (size_t k = 1; k < kFftLengthBy2; ++k) {
        int& hold = hold_counters_[ch][k];
        --hold;
        if (hold <= kBlocksToHoldErle + 50) {
          if (erle[k] > onsets[k])
            erle[k] = std::max(onsets[k], 0.97f * erle[k]);
          if (hold <= 0) {
            coming_onset_[ch][k] = true;
            hold = 0;
          }
        }
      }
    }
    // The edges are copied on every call, converged or not.
    erle[0] = erle[1];
    erle[kFftLengthBy2] = erle[kFftLengthBy2 - 1];
  }
}

// ---------------------------------------------------------------------------

SectionErleTracker::SectionErleTracker(const Aec3Settings& settings, size_t num_capture_channels)
    : min_erle_(settings.erle.min),
      num_sections_(std::max<size_t>(1, settings.erle.num_sections)),
      num_blocks_(settings.filter.refined.partitions),
      delay_headroom_blocks_(settings.delay.delay_headroom_samples / kBlockSize),
      section_boundaries_blocks_(num_sections_ + 1),
      erle_(num_capture_channels),
      channels_(num_capture_channels) {
  // Guarantees that num_blocks_ - num_sections_ below cannot wrap around.
  RTC_CHECK_LE(num_sections_, num_blocks_);
  size_t subband = 0;
  // Walks the edges once; e.g. bins 0 to 7 map to subband 0, 8 to 15 to subband 1, and 48 upward
  // to subband 5.
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    if (k >= kSubbandBoundaries[subband + 1])
      ++subband;
    band_to_subband_[k] = subband;
  }
  // Subbands before the one holding kFirstHighBin use max_l.
  for (size_t sb = 0; sb < kSubbands; ++sb)
    max_erle_[sb] = sb < band_to_subband_[kFirstHighBin] ? settings.erle.max_l
                                                          : settings.erle.max_h;

  if (num_sections_ == 1) {
    section_boundaries_blocks_ = {0, num_blocks_};
  } else {
    // Short sections near the direct path, longer ones into the tail.
    const size_t headroom = std::min(delay_headroom_blocks_, num_blocks_ - num_sections_);
    // Sizes start at 2 and double while the remaining blocks exceed size times the sections left.
    // The rest is split evenly, and any remainder goes to the last section. E.g. 12 blocks, 3
    // sections and headroom 2 give sizes 2, 4, 4 and boundaries 2, 4, 8, 12. Blocks before the
    // headroom belong to no section.
    std::vector<size_t> sizes(num_sections_, 0);
    size_t remaining_blocks = num_blocks_ - headroom;
    size_t remaining_sections = num_sections_;
    size_t index = 0;
    size_t size = 2;
    while (remaining_sections > 1 && remaining_blocks > size * remaining_sections) {
      sizes[index++] = size;
      remaining_blocks -= size;
      --remaining_sections;
      size *= 2;
    }
    const size_t shared = remaining_blocks / remaining_sections;
    for (; index < num_sections_; ++index)
      sizes[index] = shared;
    sizes[num_sections_ - 1] += remaining_blocks - shared * remaining_sections;
    section_boundaries_blocks_[0] = headroom;
    for (size_t s = 0; s < num_sections_; ++s)
      section_boundaries_blocks_[s + 1] = section_boundaries_blocks_[s] + sizes[s];
    // Forces the last boundary to the full filter length.
    section_boundaries_blocks_[num_sections_] = num_blocks_;
  }

  // Sized here because num_sections_ is only known now; Reset fills the values.
  for (Channel& c : channels_) {
    c.S2_section_accum.assign(num_sections_, Spectrum65{});
    c.erle_estimators.assign(num_sections_, std::array<float, kSubbands>{});
    c.correction_factors.assign(num_sections_, std::array<float, kSubbands>{});
  }
  Reset();
}

void SectionErleTracker::Reset() {
  for (size_t ch = 0; ch < channels_.size(); ++ch) {
    Channel& c = channels_[ch];
    erle_[ch].fill(min_erle_);
    for (auto& estimators : c.erle_estimators)
      estimators.fill(min_erle_);
    c.erle_reference.fill(min_erle_);
    for (auto& factors : c.correction_factors)
      factors.fill(1.f);
    c.num_updates.fill(0);
    c.n_active_sections.fill(0);
  }
}

// For each section, multiplies the summed spectrum of the first render channel over the section's
// blocks by the summed filter power over the same blocks. It then turns the products into running
// totals, so entry s holds the estimate for sections 0 to s. Blocks beyond the filter's partition
// count are left out.
void SectionErleTracker::ComputeEchoEstimatePerSection(
    const RenderHistoryView& history, const std::vector<Spectrum65>& frequency_responses,
    Channel* channel) const {
  for (size_t s = 0; s < num_sections_; ++s) {
    Spectrum65 X2_section{};
    Spectrum65 H2_section{};
    const size_t limit = std::min(section_boundaries_blocks_[s + 1], frequency_responses.size());
    for (size_t block = section_boundaries_blocks_[s]; block < limit; ++block) {
      const Spectrum65& X2 = history.Spectrum(static_cast<int>(block))[0];
      const Spectrum65& H2 = frequency_responses[block];
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
        X2_section[k] += X2[k];
        H2_section[k] += H2[k];
      }
    }
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
      channel->S2_section_accum[s][k] = X2_section[k] * H2_section[k];
  }
  for (size_t s = 1; s < num_sections_; ++s) {
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
      channel->S2_section_accum[s][k] += channel->S2_section_accum[s - 1][k];
  }
}

void SectionErleTracker::Update(const RenderHistoryView& history,
                                const FilterFrequencyResponses& filter_frequency_responses,
                                rtc::ArrayView<const float> X2,
                                rtc::ArrayView<const Spectrum65> Y2,
                                rtc::ArrayView<const Spectrum65> E2,
                                const std::vector<Spectrum65>& average_erle,
                                const std::vector<bool>& converged) {
  for (size_t ch = 0; ch < channels_.size(); ++ch) {
    Channel& c = channels_[ch];
    ComputeEchoEstimatePerSection(history, filter_frequency_responses[ch], &c);
    const auto& total = c.S2_section_accum[num_sections_ - 1];
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      size_t s = 0;
      // Picks the first section whose running total reaches 90% of the whole; e.g. totals 1, 5, 10
      // pick section 2, while 9.5, 10, 10 pick section 0. A zero total picks 0. The search never
      // passes the last section.
      while (s + 1 < num_sections_ && c.S2_section_accum[s][k] < 0.9f * total[k])
        ++s;
      c.n_active_sections[k] = s;
    }

    // Subband estimators update only on converged blocks. The render sum must exceed the bare
    // threshold, not one scaled by the bin count, and the error sum must be positive.
    if (converged[ch]) {
      for (size_t sb = 0; sb < kSubbands; ++sb) {
        float X2_sum = 0.f;
        float E2_sum = 0.f;
        float Y2_sum = 0.f;
        size_t index = num_sections_;
        for (size_t k = kSubbandBoundaries[sb]; k < kSubbandBoundaries[sb + 1]; ++k) {
          X2_sum += X2[k];
          E2_sum += E2[ch][k];
          Y2_sum += Y2[ch][k];
          // A subband is attributed to the earliest active section among its bins.
          index = std::min(index, c.n_active_sections[k]);
        }
        if (!(X2_sum > kErlErleRenderPowerThreshold && E2_sum > 0.f))
          continue;
        const float new_erle = Y2_sum / E2_sum;
        ++c.num_updates[sb];
        float& estimator = c.erle_estimators[index][sb];
        // The section estimator and the subband reference both rise at 0.05 and fall at 0.1, and
        // are clamped to the subband range.
        estimator += (new_erle > estimator ? 0.05f : 0.1f) * (new_erle - estimator);
        estimator = Clamp(estimator, min_erle_, max_erle_[sb]);
        float& reference = c.erle_reference[sb];
        reference += (new_erle > reference ? 0.05f : 0.1f) * (new_erle - reference);
        reference = Clamp(reference, min_erle_, max_erle_[sb]);
        // After 50 updates, this section's factor moves 10% toward estimator over reference.
        // Factors start at 1, so until then the output equals the clamped subband estimate.
        if (c.num_updates[sb] > kUpdatesBeforeCorrection) {
          float& correction = c.correction_factors[index][sb];
          correction += 0.1f * (estimator / reference - correction);
        }
      }
    }

    // Runs on every call, converged or not, from the subband tracker's estimate. Bin 0 goes
    // through the loop; the top bin copies its neighbour.
    for (size_t k = 0; k < kFftLengthBy2; ++k) {
      const size_t sb = band_to_subband_[k];
      erle_[ch][k] = Clamp(average_erle[ch][k] * c.correction_factors[c.n_active_sections[k]][sb],
                           min_erle_, max_erle_[sb]);
    }
    erle_[ch][kFftLengthBy2] = erle_[ch][kFftLengthBy2 - 1];
  }
}

// ---------------------------------------------------------------------------

ErleTracker::ErleTracker(const Aec3Settings& settings, size_t num_capture_channels,
                         size_t startup_phase_length_blocks)
    : startup_phase_length_blocks_(startup_phase_length_blocks),
      use_sections_(settings.erle.num_sections > 1),
      fullband_(settings.erle, num_capture_channels),
      subband_(settings.erle, num_capture_channels),
      section_(settings, num_capture_channels) {}

// The subband and section trackers always reset fully and the startup phase restarts.
void ErleTracker::Reset(bool time_domain_too) {
  if (time_domain_too) {
    fullband_.Reset();
  } else {
    fullband_.ResetInstantaneous();
  }
  subband_.Reset();
  section_.Reset();
  blocks_since_reset_ = 0;
}

void ErleTracker::Update(const RenderHistoryView& history,
                         const FilterFrequencyResponses& filter_frequency_responses,
                         rtc::ArrayView<const float> render_power,
                         rtc::ArrayView<const Spectrum65> capture_power,
                         rtc::ArrayView<const Spectrum65> error_power,
                         const std::vector<bool>& converged, bool onset_detection) {
  // Render power must have exactly kFftLengthBy2Plus1 bins.
  RTC_CHECK_EQ(render_power.size(), kFftLengthBy2Plus1);
  // During startup no tracker updates, and no holds or decays run.
  if (++blocks_since_reset_ < startup_phase_length_blocks_)
    return;
  // Must run before section_.Update, which takes this block's subband_.Erle() as its base.
  subband_.Update(render_power, capture_power, error_power, converged, onset_detection);
  if (use_sections_) {
    section_.Update(history, filter_frequency_responses, render_power, capture_power,
                    error_power, subband_.Erle(), converged);
  }
  // The full-band tracker is independent of the other two and runs last.
  fullband_.Update(render_power, capture_power, error_power, converged);
}

}  // namespace vrtc
