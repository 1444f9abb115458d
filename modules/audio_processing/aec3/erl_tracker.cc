/*
 * Tracks echo return loss, capture power over render power, per frequency bin and over the full
 * band. Only blocks after a startup count in which the filter has converged are used. The
 * multi-channel Update reduces all channels to bin-wise maxima and hands them to the
 * single-channel Update. That method pulls an estimate a tenth of the way down on any lower
 * reading and holds it there. Once the hold runs out, it doubles the estimate back toward the cap.
 */
#include "modules/audio_processing/aec3/erl_tracker.h"

#include <algorithm>
#include <numeric>

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// Estimates stay within [kMinErl, kMaxErl]. The constructor starts them at the upper bound, so
// early readings can only pull them down.
constexpr float kMinErl = 0.01f;
constexpr float kMaxErl = 1000.f;
// Number of blocks an estimate stays put after its last downward step before it starts doubling.
constexpr int kHoldBlocks = 1000;

}  // namespace

ErlTracker::ErlTracker(size_t startup_phase_length_blocks)
    : startup_phase_length_blocks_(startup_phase_length_blocks), erl_time_domain_(kMaxErl) {
  erl_.fill(kMaxErl);
}

void ErlTracker::Update(const std::vector<bool>& converged,
                        rtc::ArrayView<const std::array<float, kFftLengthBy2Plus1>> render_power,
                        rtc::ArrayView<const std::array<float, kFftLengthBy2Plus1>> capture_power) {
  std::array<float, kFftLengthBy2Plus1> max_capture{};
  bool any_converged = false;
  // Channels past the shorter of `converged` and `capture_power` are ignored. If none has
  // converged, max_capture stays zero and any_converged stays false, so the inner Update only
  // counts the block.
  for (size_t ch = 0; ch < converged.size() && ch < capture_power.size(); ++ch) {
    if (!converged[ch])
      continue;
    if (!any_converged) {
      max_capture = capture_power[ch];
      any_converged = true;
    } else {
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
        max_capture[k] = std::max(max_capture[k], capture_power[ch][k]);
    }
  }
  std::array<float, kFftLengthBy2Plus1> max_render{};
  // With no render channels, max_render stays all zero.
  if (!render_power.empty()) {
    max_render = render_power[0];
    for (size_t ch = 1; ch < render_power.size(); ++ch) {
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
        max_render[k] = std::max(max_render[k], render_power[ch][k]);
    }
  }
  Update(any_converged, max_render, max_capture);
}

void ErlTracker::Update(bool converged_filter,
                        const std::array<float, kFftLengthBy2Plus1>& render_power,
                        const std::array<float, kFftLengthBy2Plus1>& capture_power) {
  // The block counter advances on every call, converged or not. After startup, unconverged blocks
  // return here, so they neither update estimates nor run down the holds.
  if (++blocks_since_reset_ < startup_phase_length_blocks_ || !converged_filter)
    return;

  const auto& X2 = render_power;
  const auto& Y2 = capture_power;
  // Bins 0 and kFftLengthBy2 are skipped here and copied from their neighbours below. Only
  // readings under the current estimate count; e.g. erl_ 1000 and a reading of 10 give 1000 + 0.1
  // * (10 - 1000) = 901.
  for (size_t k = 1; k < kFftLengthBy2; ++k) {
    if (X2[k] > kErlErleRenderPowerThreshold) {
      const float new_erl = Y2[k] / X2[k];
      if (new_erl < erl_[k]) {
        hold_counters_[k - 1] = kHoldBlocks;
        erl_[k] += 0.1f * (new_erl - erl_[k]);
        erl_[k] = std::max(erl_[k], kMinErl);
      }
    }
  }
  for (size_t k = 1; k < kFftLengthBy2; ++k) {
    // hold_counters_[k - 1] belongs to bin k. A counter set this block already reads 999 after
    // this step. Counters start at 0 and keep falling below it, so a bin with no lower reading
    // doubles every block until it reaches the cap, e.g. 901 goes to 1000.
    if (--hold_counters_[k - 1] <= 0)
      erl_[k] = std::min(2.f * erl_[k], kMaxErl);
  }
  erl_[0] = erl_[1];
  erl_[kFftLengthBy2] = erl_[kFftLengthBy2 - 1];

  const float X2_sum = std::accumulate(X2.begin(), X2.end(), 0.f);
  // The full-band gate is the per-bin threshold times the bin count, i.e. an average render power
  // per bin above the threshold.
  if (X2_sum > kErlErleRenderPowerThreshold * X2.size()) {
    const float Y2_sum = std::accumulate(Y2.begin(), Y2.end(), 0.f);
    const float new_erl = Y2_sum / X2_sum;
    if (new_erl < erl_time_domain_) {
      hold_counter_time_domain_ = kHoldBlocks;
      erl_time_domain_ += 0.1f * (new_erl - erl_time_domain_);
      erl_time_domain_ = std::max(erl_time_domain_, kMinErl);
    }
  }
  // Like the per-bin holds, this counter only runs on converged blocks after startup.
  if (--hold_counter_time_domain_ <= 0)
    erl_time_domain_ = std::min(2.f * erl_time_domain_, kMaxErl);
}

}  // namespace vrtc
