/*
 * Judges each capture channel's linear filters by comparing the refined and coarse error energies
 * with the capture energy, and folds the per-channel verdicts into three flags for the caller.
 * Update overwrites the stored per-channel verdict for every channel it visits, and
 * OnEchoPathChange clears all stored verdicts until the next Update.
 */
#include "modules/audio_processing/aec3/filter_convergence_analyzer.h"

#include <algorithm>

#include "modules/audio_processing/aec3/aec3_common.h"

namespace vrtc {
namespace ovelo {
namespace {

// Capture energies of a block whose samples have an RMS of 50, 20 and 30:
// below them the error ratios say more about noise than about the filters.
constexpr float kConvergedMinEnergy = 50.f * 50.f * kBlockSize;
constexpr float kRelaxedCoarseMinEnergy = 20.f * 20.f * kBlockSize;
constexpr float kDivergedMinEnergy = 30.f * 30.f * kBlockSize;

}  // namespace

FilterConvergenceAnalyzer::FilterConvergenceAnalyzer(size_t num_capture_channels)
    : filters_converged_(num_capture_channels, false) {}

void FilterConvergenceAnalyzer::Update(rtc::ArrayView<const SubtractorResult> outputs,
                                       bool* any_filter_converged,
                                       bool* any_coarse_filter_converged,
                                       bool* all_filters_diverged) {
  *any_filter_converged = false;
  *any_coarse_filter_converged = false;
  *all_filters_diverged = true;
  // Only channels present both in `outputs` and in the stored vector are visited; stored entries
  // past `outputs.size()` keep their previous verdict.
  for (size_t ch = 0; ch < outputs.size() && ch < filters_converged_.size(); ++ch) {
    const float y2 = outputs[ch].y2;
    const float e2_refined = outputs[ch].e2_refined;
    const float e2_coarse = outputs[ch].e2_coarse;
    // For y2 = 10000, the refined filter counts as converged below an error of 5000, while the
    // coarse filter needs less than 500 (or less than 2000 in the relaxed test below).
    const bool refined_converged = e2_refined < 0.5f * y2;
    const bool coarse_converged_strict = e2_coarse < 0.05f * y2;
    filters_converged_[ch] =
        (refined_converged || coarse_converged_strict) && y2 > kConvergedMinEnergy;
    const bool coarse_converged_relaxed = e2_coarse < 0.2f * y2 && y2 > kRelaxedCoarseMinEnergy;
    // Taking the smaller error means a channel counts as diverged only when both errors exceed 1.5
    // times the capture energy. The flag is and-ed over channels, so one non-diverged channel
    // clears it.
    const bool diverged = std::min(e2_refined, e2_coarse) > 1.5f * y2 && y2 > kDivergedMinEnergy;
    *any_filter_converged = *any_filter_converged || filters_converged_[ch];
    *any_coarse_filter_converged = *any_coarse_filter_converged || coarse_converged_relaxed;
    *all_filters_diverged = *all_filters_diverged && diverged;
  }
}

void FilterConvergenceAnalyzer::OnEchoPathChange() {
  // This clears only the stored verdicts; the next Update recomputes them from its outputs.
  std::fill(filters_converged_.begin(), filters_converged_.end(), false);
}

}  // namespace ovelo
}  // namespace vrtc
