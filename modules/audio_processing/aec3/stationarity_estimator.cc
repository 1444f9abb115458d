/*
 * Decides per bin whether the render signal is stationary noise, so that residual echo in those
 * bins can be zeroed. RenderStationarityTracker keeps a per-bin render noise estimate. It flags
 * bins whose windowed render power plus reverb stays below ten times that noise.
 * EchoAudibilityTracker drives it once per block: it feeds new render spectra to the noise
 * estimate once real render content was seen, refreshes the flags around the echo delay, and turns
 * them into a per-bin scaling of 0 or 1.
 */
#include "modules/audio_processing/aec3/stationarity_estimator.h"

#include <algorithm>
#include <cmath>

#include "rtc_base/checks.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

constexpr float kMinNoisePower = 10.f;
constexpr float kStationarityThreshold = 10.f;
// The first 20 blocks each add a twentieth of their power onto the starting minimum, so the noise
// ends near 10 plus their mean.
constexpr size_t kNoiseInitBlocks = 20;
constexpr size_t kNoiseInitialPhaseBlocks = 500;
constexpr float kOneByNoiseInitBlocks = 1.f / kNoiseInitBlocks;
constexpr float kRenderTooLowLevel = 10.f;

}  // namespace

RenderStationarityTracker::RenderStationarityTracker() {
  Reset();
}

void RenderStationarityTracker::Reset() {
  noise_.fill(kMinNoisePower);
  block_counter_ = 0;
  hangovers_.fill(0);
  stationarity_flags_.fill(false);
}

// Bin 0 always uses the first channel only; other bins use the mean over channels.
float RenderStationarityTracker::AveragePower(const RenderSpectra& spectrum, size_t bin) {
  if (spectrum.size() == 1 || bin == 0)
    return spectrum[0][bin];
  float sum = 0.f;
  for (const auto& channel : spectrum)
    sum += channel[bin];
  return sum / spectrum.size();
}

// Example: block 21 gives an alpha of 0.039928, and block 520 gives 0.004, which matches the
// settled value.
void RenderStationarityTracker::UpdateNoiseEstimator(const RenderSpectra& spectrum) {
  ++block_counter_;
  if (block_counter_ <= kNoiseInitBlocks) {
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
      noise_[k] += kOneByNoiseInitBlocks * AveragePower(spectrum, k);
    return;
  }
  // Smoothing falls from 0.04 to 0.004 over the first 500 blocks.
  const float alpha = block_counter_ > kNoiseInitialPhaseBlocks + kNoiseInitBlocks
                          ? 0.004f
                          : 0.04f - 0.000072f * (block_counter_ - kNoiseInitBlocks);
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    const float power = AveragePower(spectrum, k);
    float& noise = noise_[k];
    if (noise < power) {
      // Rises slowly, and more slowly still for loud blocks once settled, so
      // that speech does not lift the floor.
      float alpha_inc = alpha * (noise / power);
      // Blocks at more than ten times the noise count as loud.
      if (block_counter_ > kNoiseInitialPhaseBlocks && 10.f * noise < power)
        alpha_inc *= 0.1f;
      noise += alpha_inc * (power - noise);
    } else {
      noise += alpha * (power - noise);
    }
    noise = std::max(noise, kMinNoisePower);
  }
}

void RenderStationarityTracker::UpdateStationarityFlags(
    const RenderSpectrumRing& spectra, rtc::ArrayView<const float> reverb_spectrum, int index,
    int lookahead) {
  // The window holds kWindowLookBack+1 spectra read backwards from first. Less lookahead shifts
  // first further from index, and lookahead is clamped to 0 to kWindowLookBack.
  const int bounded = std::min(std::max(lookahead, 0), kWindowLookBack);
  const int first = bounded < kWindowLookBack
                        ? spectra.Offset(index, kWindowLookBack - bounded)
                        : index;
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    float power = 0.f;
    int i = first;
    for (int j = 0; j <= kWindowLookBack; ++j) {
      power += AveragePower(spectra.buffer[i], k);
      i = spectra.Dec(i);
    }
    power += reverb_spectrum[k];
    const float noise = (kWindowLookBack + 1) * noise_[k];
    RTC_CHECK_LT(0.f, noise);
    // Comparing the window sum with (window length) times noise amounts to testing whether the
    // mean power is under ten times the noise.
    stationarity_flags_[k] = power < kStationarityThreshold * noise;
  }

  const bool all_stationary = std::all_of(stationarity_flags_.begin(), stationarity_flags_.end(),
                                          [](bool s) { return s; });
  // A non-stationary bin resets its hangover. Hangovers count down only on blocks where every bin
  // was stationary.
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    if (!stationarity_flags_[k]) {
      hangovers_[k] = kHangoverBlocks;
    } else if (all_stationary) {
      hangovers_[k] = std::max(hangovers_[k] - 1, 0);
    }
  }

  // A bin counts only with both neighbours stationary too.
  std::array<bool, kFftLengthBy2Plus1> smoothed;
  // Edge bins copy their inner neighbour's smoothed flag.
  for (size_t k = 1; k < kFftLengthBy2; ++k)
    smoothed[k] = stationarity_flags_[k - 1] && stationarity_flags_[k] && stationarity_flags_[k + 1];
  smoothed[0] = smoothed[1];
  smoothed[kFftLengthBy2] = smoothed[kFftLengthBy2 - 1];
  stationarity_flags_ = smoothed;
}

bool RenderStationarityTracker::IsBlockStationary() const {
  int stationary = 0;
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
    stationary += IsBandStationary(k) ? 1 : 0;
  // The block is stationary when more than 75% of bins are.
  return static_cast<float>(stationary) / kFftLengthBy2Plus1 > 0.75f;
}

EchoAudibilityTracker::EchoAudibilityTracker(const Aec3Settings& settings,
                                             bool full_ring_when_caught_up)
    : use_stationarity_at_init_(settings.echo_audibility.use_stationarity_properties_at_init),
      full_ring_when_caught_up_(full_ring_when_caught_up) {}

// The noise estimate updates every block, but the flags only update once an external delay is seen
// or when configured at init.
void EchoAudibilityTracker::Update(const RenderHistoryView& history,
                                   rtc::ArrayView<const float> average_reverb, int delay_blocks,
                                   bool external_delay_seen) {
  UpdateRenderNoiseEstimator(history, external_delay_seen);
  if (external_delay_seen || use_stationarity_at_init_) {
    const RenderSpectrumRing& spectra = history.spectrum_ring();
    const int index = spectra.Offset(spectra.read, delay_blocks);
    // headroom is the distance from write to read, wrapped by the ring size. An equal read and
    // write position counts as a full ring only when configured.
    int headroom = spectra.read - spectra.write;
    if (headroom < 0 || (headroom == 0 && full_ring_when_caught_up_))
      headroom += spectra.size;
    const int lookahead = std::max(0, headroom - delay_blocks + 1);
    stationarity_.UpdateStationarityFlags(spectra, average_reverb, index, lookahead);
  }
}

void EchoAudibilityTracker::GetResidualEchoScaling(
    bool filter_has_had_time_to_converge, std::array<float, kFftLengthBy2Plus1>* scaling) const {
  // Bins are zeroed only once the filter had time to converge, or when stationarity is used from
  // init.
  const bool may_zero = filter_has_had_time_to_converge || use_stationarity_at_init_;
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
    (*scaling)[k] = may_zero && stationarity_.IsBandStationary(k) ? 0.f : 1.f;
}

void EchoAudibilityTracker::UpdateRenderNoiseEstimator(const RenderHistoryView& history,
                                                       bool delay_seen) {
  const RenderSpectrumRing& spectra = history.spectrum_ring();
  // The first call only records the write positions.
  if (!render_spectrum_write_prev_) {
    render_spectrum_write_prev_ = spectra.write;
    render_block_write_prev_ = history.block_ring().write;
    return;
  }
  const int current = spectra.write;
  // Render content is looked for only until a delay estimate exists: when a
  // delay is known before any content was seen, the noise floor stays at its
  // start value for good.
  if (!non_zero_render_seen_ && !delay_seen)
    non_zero_render_seen_ = !IsRenderTooLow(history.block_ring());
  if (non_zero_render_seen_) {
    for (int i = *render_spectrum_write_prev_; i != current; i = spectra.Dec(i))
      stationarity_.UpdateNoiseEstimator(spectra.buffer[i]);
  }
  render_spectrum_write_prev_ = current;
}

// Render is too low when no new block arrived, or when any new block's first band peaks below 10
// in every channel.
bool EchoAudibilityTracker::IsRenderTooLow(const RenderBlockRing& blocks) {
  const int current = blocks.write;
  bool too_low = false;
  if (current == render_block_write_prev_) {
    too_low = true;
  } else {
    for (int i = render_block_write_prev_; i != current; i = blocks.Inc(i)) {
      float max_abs = 0.f;
      for (const auto& channel : blocks.buffer[i][0]) {
        for (float v : channel)
          max_abs = std::max(max_abs, std::fabs(v));
      }
      if (max_abs < kRenderTooLowLevel) {
        too_low = true;
        break;
      }
    }
  }
  render_block_write_prev_ = current;
  return too_low;
}

}  // namespace vrtc
