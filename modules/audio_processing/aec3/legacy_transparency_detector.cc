/*
 * Folds six per-block flags into counters once per capture block and recomputes transparent_ from
 * them on every call. Reset restarts the strong-render count and the non-convergence state,
 * leaving the finite-ERL and sane-filter evidence.
 */
#include "modules/audio_processing/aec3/legacy_transparency_detector.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// At 250 blocks per second: 5 s is 1250 blocks, 6 s 1500, 20 s 5000, 30 s 7500 and 60 s 15000.
constexpr size_t kTransparencyBlocksPerSecond = 250;

}  // namespace

LegacyTransparencyDetector::LegacyTransparencyDetector(bool linear_and_stable_echo_path,
                                                       bool bounded_erl)
    : linear_and_stable_echo_path_(linear_and_stable_echo_path), bounded_erl_(bounded_erl) {}

void LegacyTransparencyDetector::Reset() {
  strong_blocks_ = 0;
  // 10000 is already past 5000, so the next unconverged block clears converged_blocks_.
  non_converged_run_ = 10000;
  diverged_run_ = 0;
  if (linear_and_stable_echo_path_)
    recent_convergence_during_activity_ = false;
}

void LegacyTransparencyDetector::Update(int filter_delay_blocks, bool any_filter_consistent,
                                        bool any_filter_converged, bool all_filters_diverged,
                                        bool active_render, bool saturated_capture) {
  constexpr size_t kPerSecond = kTransparencyBlocksPerSecond;
  ++capture_block_counter_;
  strong_blocks_ += active_render && !saturated_capture ? 1 : 0;
  if (any_filter_consistent && filter_delay_blocks <= 4) {
    sane_filter_seen_ = true;
    active_blocks_since_sane_filter_ = 0;
  } else if (active_render) {
    ++active_blocks_since_sane_filter_;
  }
  // Before any sane filter is seen, the first 1250 blocks still count as recent.
  const bool sane_filter_recently = sane_filter_seen_
                                        ? active_blocks_since_sane_filter_ <= 30 * kPerSecond
                                        : capture_block_counter_ <= 5 * kPerSecond;
  if (any_filter_converged) {
    recent_convergence_during_activity_ = true;
    active_non_converged_run_ = 0;
    non_converged_run_ = 0;
    ++converged_blocks_;
  } else {
    if (++non_converged_run_ > 20 * kPerSecond)
      converged_blocks_ = 0;
    if (active_render && ++active_non_converged_run_ > 60 * kPerSecond)
      recent_convergence_during_activity_ = false;
  }
  if (all_filters_diverged) {
    // Sixty consecutive all-diverged blocks push the run past 5000, so the next unconverged block
    // clears converged_blocks_.
    if (++diverged_run_ >= 60)
      non_converged_run_ = 10000;
  } else {
    diverged_run_ = 0;
  }
  if (active_non_converged_run_ > 60 * kPerSecond)
    finite_erl_recently_ = false;
  if (converged_blocks_ > 50)
    finite_erl_recently_ = true;

  // For example, strong_blocks_ must exceed 1500 before any other condition matters.
  transparent_ = !bounded_erl_ && !finite_erl_recently_ &&
                 !(sane_filter_recently && recent_convergence_during_activity_) &&
                 strong_blocks_ > 6 * kPerSecond;
}

}  // namespace vrtc
