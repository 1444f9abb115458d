/*
 * Updates the echo canceller's view of the echo path once per capture block, using the subtractor
 * results, the filter responses and the aligned render history. Update runs a fixed sequence of
 * steps. They are per-channel convergence, filter shape and direct-path delays, render activity at
 * the direct path, render power with a smoothed reverb tail, audibility, ERLE and ERL, echo
 * saturation, the initial phase, transparency, linear quality and reverb. Later steps read flags
 * set earlier in the same call, and a few read flags left over from the previous block.
 * UpdateCaptureSaturation must run before Update. A delay change clears the counters, so the
 * initial phase, the filter delays and linear usability have to be earned again.
 */
#include "modules/audio_processing/aec3/echo_state.h"

#include <algorithm>
#include <cmath>

namespace vrtc {
namespace {

// Each 64-sample block at a 16 kHz band rate lasts 4 ms, so 16000 / 64 = 250 blocks make one
// second.
constexpr size_t kBlocksPerSecond = 250;

// Energy of band 0 of one render channel.
float BlockEnergy(const std::array<float, kBlockSize>& x) {
  float e = 0.f;
  for (float v : x)
    e += v * v;
  return e;
}

// Looks only at band 0 and stops at the first render channel whose energy passes the threshold. If
// there are no channels, it returns false.
bool AnyChannelAbove(const Aec3Block& block, float threshold) {
  for (const auto& channel : block[0]) {
    if (BlockEnergy(channel) > threshold)
      return true;
  }
  return false;
}

// Expects at least one render channel, because it starts by copying channel 0.
void SumOverChannels(const RenderSpectra& spectra, Spectrum65* sum) {
  *sum = spectra[0];
  for (size_t ch = 1; ch < spectra.size(); ++ch) {
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
      (*sum)[k] += spectra[ch][k];
  }
}

}  // namespace

// A startup phase of 500 blocks is 2 s at 250 blocks per second. All per-channel filter delays
// start at 0, so with the linear filter off they stay 0.
EchoState::EchoState(const Aec3Settings& settings, size_t num_capture_channels)
    : settings_(settings),
      num_capture_channels_(num_capture_channels),
      filter_delays_blocks_(num_capture_channels, 0),
      transparency_(settings.echo_removal_control.linear_and_stable_echo_path,
                    settings.ep_strength.bounded_erl),
      usable_per_channel_(num_capture_channels, false),
      erl_(/*startup_phase_length_blocks=*/500),
      erle_(settings, num_capture_channels, /*startup_phase_length_blocks=*/500),
      shape_(settings, num_capture_channels),
      audibility_(settings),
      reverb_estimator_(settings, num_capture_channels),
      convergence_(num_capture_channels),
      converged_(num_capture_channels) {}

// Leaves update_blocks_since_start_, convergence_seen_ and delay_estimate_seen_ as they are. Once
// more than 100 blocks have been counted since start, only the more-than-50-blocks-since-reset
// condition holds back usable_linear_. Zeroing blocks_with_proper_filter_adaptation_ puts
// UpdateFilterDelays back on the headroom delay.
void EchoState::ResetAfterDelayChange() {
  shape_.Reset();
  capture_saturation_ = false;
  initial_strong_blocks_ = 0;
  initial_state_ = true;
  transparency_.Reset();
  blocks_with_proper_filter_adaptation_ = 0;
  blocks_with_active_render_ = 0;
  erle_.Reset(/*time_domain_too=*/true);
  erl_.Reset();
  std::fill(usable_per_channel_.begin(), usable_per_channel_.end(), false);
  usable_linear_ = false;
  update_blocks_since_reset_ = 0;
}

// Any delay adjustment clears everything through ResetAfterDelayChange. A gain change alone resets
// only the frequency-domain ERLE. The convergence flags are cleared in both cases and also when
// nothing changed.
void EchoState::HandleEchoPathChange(const EchoPathChange& change) {
  if (change.delay_change != EchoPathChange::DelayAdjustment::kNoChange) {
    ResetAfterDelayChange();
  } else if (change.gain_change) {
    erle_.Reset(/*time_domain_too=*/false);
  }
  std::fill(convergence_.begin(), convergence_.end(), Convergence());
}

// delay_estimate_seen_ latches and nothing here clears it. Without any estimate ever seen, the
// delays come from the filter shape from the first block.
void EchoState::UpdateFilterDelays(const absl::optional<EchoDelayEstimate>& delay_estimate) {
  if (delay_estimate &&
      (!last_delay_estimate_ || last_delay_estimate_->delay != delay_estimate->delay)) {
    last_delay_estimate_ = delay_estimate;
    delay_estimate_seen_ = true;
  }
  // For the first 500 blocks of active, unsaturated render, which is 2 s, every channel gets the
  // headroom in whole blocks. For example, 128 samples / 64 gives 2 and 100 samples gives 1
  // through integer division.
  if (blocks_with_proper_filter_adaptation_ < 500 && delay_estimate_seen_) {
    // Until the filters had time to find the peak, trust the delay search:
    // the echo's onset sits at the headroom.
    const int headroom_blocks =
        static_cast<int>(settings_.delay.delay_headroom_samples / kBlockSize);
    std::fill(filter_delays_blocks_.begin(), filter_delays_blocks_.end(), headroom_blocks);
  } else {
    filter_delays_blocks_ = shape_.FilterDelaysBlocks();
  }
  // Needs at least one capture channel; an empty vector would dereference end().
  min_filter_delay_blocks_ =
      *std::min_element(filter_delays_blocks_.begin(), filter_delays_blocks_.end());
}

void EchoState::Update(const absl::optional<EchoDelayEstimate>& delay_estimate,
                       const FilterFrequencyResponses& frequency_responses,
                       const std::vector<std::vector<float>>& impulse_responses,
                       const RenderHistoryView& history, rtc::ArrayView<const Spectrum65> E2,
                       rtc::ArrayView<const Spectrum65> Y2,
                       rtc::ArrayView<const SubtractorResult> results) {
  // 1. Convergence per capture channel.
  bool any_converged = false;
  bool all_diverged = true;
  // A member, so that the block path allocates nothing.
  std::vector<bool>& converged = converged_;
  for (size_t ch = 0; ch < num_capture_channels_; ++ch) {
    const SubtractorResult& r = results[ch];
    Convergence& c = convergence_[ch];
    // Capture must carry more than 50 per sample in RMS, which is 50 * 50 * 64 = 160000 in block
    // energy. The refined filter counts as converged below 50% residual and the coarse filter only
    // below 5%. Divergence needs both residuals above 150% with capture above 30 * 30 * 64 =
    // 57600. For example, y2 = 1e8 with e2 = 1e6 is converged, while e2 = 1e8 is neither converged
    // nor diverged.
    c.refined_converged = r.e2_refined < 0.5f * r.y2 && r.y2 > 50.f * 50.f * kBlockSize;
    c.coarse_converged = r.e2_coarse < 0.05f * r.y2 && r.y2 > 50.f * 50.f * kBlockSize;
    c.diverged = std::min(r.e2_refined, r.e2_coarse) > 1.5f * r.y2 &&
                 r.y2 > 30.f * 30.f * kBlockSize;
    converged[ch] = c.refined_converged || c.coarse_converged;
    any_converged = any_converged || converged[ch];
    all_diverged = all_diverged && c.diverged;
  }

  // 2.-3. Filter shape and delays.
  shape_.Update(impulse_responses, history);
  // With the linear filter off, the delays keep their constructor zeros, so the render block and
  // spectra below are taken at delay 0.
  if (settings_.filter.use_linear_filter)
    UpdateFilterDelays(delay_estimate);

  // 4. Render activity at the direct path.
  const Aec3Block& render_block = history.Block(-filter_delays_blocks_[0]);
  const float active_limit = settings_.render_levels.active_render_limit;
  // The threshold is the RMS limit squared times 64 samples, so it asks whether some render
  // channel's per-sample RMS exceeds active_render_limit.
  const bool active_render =
      AnyChannelAbove(render_block, active_limit * active_limit * kBlockSize);
  blocks_with_active_render_ += active_render ? 1 : 0;
  // capture_saturation_ holds this block's value, set by UpdateCaptureSaturation. Saturated blocks
  // therefore never count as proper adaptation time.
  blocks_with_proper_filter_adaptation_ += active_render && !capture_saturation_ ? 1 : 0;

  // 5. Render power with its reverberant tail.
  Spectrum65 render_power;
  // The reverb tail is fed with render one block older than the direct path. render_power is then
  // overwritten with the direct-path spectrum, and the tail is added to it.
  SumOverChannels(history.Spectrum(min_filter_delay_blocks_ + 1), &render_power);
  average_reverb_.UpdateReverbNoFreqShaping(render_power, 1.f, reverb_estimator_.ReverbDecay());
  SumOverChannels(history.Spectrum(min_filter_delay_blocks_), &render_power);
  Spectrum65 render_power_with_reverb;
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
    render_power_with_reverb[k] = render_power[k] + average_reverb_.reverb()[k];

  // 6. Echo audibility.
  if (settings_.echo_audibility.use_stationarity_properties) {
    audibility_.Update(history, average_reverb_.reverb(), min_filter_delay_blocks_,
                       delay_estimate_seen_);
  }

  // 7.-9. ERLE and ERL.
  if (transition_triggered_)
    erle_.Reset(/*time_domain_too=*/false);
  // transition_triggered_, tested just above, was set in step 11 of the previous block. The ERLE
  // reset therefore lands one block after the initial phase ends.
  erle_.Update(history, frequency_responses, render_power_with_reverb, Y2, E2, converged,
               settings_.erle.onset_detection);
  // ERL follows capture channel 0 only: its convergence flag, render channel 0's spectrum at the
  // minimum delay, and Y2[0].
  erl_.Update(converged[0], history.Spectrum(min_filter_delay_blocks_)[0], Y2[0]);

  // 10. Echo saturation.
  saturated_echo_ = false;
  // Echo saturation is only considered while the capture itself saturates. usable_linear_ here is
  // still the previous block's value, because step 13 runs later.
  if (capture_saturation_) {
    if (usable_linear_ && settings_.filter.use_linear_filter) {
      for (size_t ch = 0; ch < num_capture_channels_; ++ch) {
        saturated_echo_ = saturated_echo_ || results[ch].s_refined_max_abs > 20000.f ||
                          results[ch].s_coarse_max_abs > 20000.f;
      }
    } else {
      float max_abs = 0.f;
      for (const auto& channel : render_block[0]) {
        for (float v : channel)
          max_abs = std::max(max_abs, std::fabs(v));
      }
      // Without a usable linear filter, the render peak is scaled by the filter's largest gain and
      // a margin of 10. For example, a peak of 1000 with a gain of 4 gives 40000 > 32000, which
      // marks the echo as saturated.
      saturated_echo_ = max_abs * shape_.MaxGain() * 10.f > 32000.f;
    }
  }

  // 11. Initial phase.
  const bool strong_unsaturated = active_render && !capture_saturation_;
  initial_strong_blocks_ += strong_unsaturated ? 1 : 0;
  const bool was_initial = initial_state_;
  // In the conservative mode, the phase lasts 5 s, which is 1250 strong blocks. Otherwise it lasts
  // initial_state_seconds times 250 blocks. Only active, unsaturated blocks advance the count.
  initial_state_ = settings_.filter.conservative_initial_phase
                       ? initial_strong_blocks_ < 5 * kBlocksPerSecond
                       : initial_strong_blocks_ <
                             settings_.filter.initial_state_seconds * kBlocksPerSecond;
  // True for exactly one block when the initial phase ends. A delay change sets initial_state_
  // again, so it can fire once more later.
  transition_triggered_ = was_initial && !initial_state_;

  // 12.-13. Transparency and linear quality.
  UpdateTransparency(shape_.AnyConsistent(), any_converged, all_diverged, active_render,
                     capture_saturation_);
  // Reads transparent_ as just updated, so entering transparency withdraws the linear estimate in
  // the same block.
  UpdateLinearQuality(active_render, capture_saturation_, any_converged,
                      delay_estimate.has_value());

  // 14. Reverb.
  const bool stationary_block = settings_.echo_audibility.use_stationarity_properties &&
                                audibility_.IsBlockStationary();
  reverb_estimator_.Update(shape_.HighPassedResponses(), frequency_responses,
                           erle_.LinearFilterQualities(), filter_delays_blocks_,
                           usable_per_channel_, stationary_block);
}

void EchoState::UpdateTransparency(bool any_consistent, bool any_converged, bool all_diverged,
                                   bool active_render, bool saturated) {
  transparency_.Update(filter_delays_blocks_[0], any_consistent, any_converged, all_diverged,
                       active_render, saturated);
  transparent_ = transparency_.IsActive();
}

// Usability requires more than 100 counted blocks overall and more than 50 since the last reset.
// It also requires either some convergence seen so far or a delay estimate in this block, and no
// transparency. With the linear filter off, usable_per_channel_ stays false, and
// UsableLinearEstimate masks usable_linear_.
void EchoState::UpdateLinearQuality(bool active_render, bool saturated, bool any_converged,
                                    bool delay_given) {
  const size_t n = active_render && !saturated ? 1 : 0;
  update_blocks_since_reset_ += n;
  update_blocks_since_start_ += n;
  convergence_seen_ = convergence_seen_ || any_converged;
  usable_linear_ = update_blocks_since_start_ > 100 && update_blocks_since_reset_ > 50 &&
                   (convergence_seen_ || delay_given) && !transparent_;
  if (settings_.filter.use_linear_filter)
    std::fill(usable_per_channel_.begin(), usable_per_channel_.end(), usable_linear_);
}

// scaling must hold at least kFftLengthBy2Plus1 entries, because all of them are copied in.
void EchoState::GetResidualEchoScaling(rtc::ArrayView<float> scaling) const {
  if (!settings_.echo_audibility.use_stationarity_properties) {
    std::fill(scaling.begin(), scaling.end(), 1.f);
    return;
  }
  // The conservative mode asks for more than 374 adapted blocks (about 1.5 s). Otherwise 200
  // blocks (0.8 s) are enough.
  const bool had_time_to_converge = settings_.filter.conservative_initial_phase
                                        ? blocks_with_proper_filter_adaptation_ > 374
                                        : blocks_with_proper_filter_adaptation_ >= 200;
  std::array<float, kFftLengthBy2Plus1> s;
  audibility_.GetResidualEchoScaling(had_time_to_converge, &s);
  std::copy(s.begin(), s.end(), scaling.begin());
}

}  // namespace vrtc
