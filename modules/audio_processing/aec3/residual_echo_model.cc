/*
 * Computes, in place in R2, the residual echo power for each capture channel and bin. Each
 * Estimate call first advances a per-bin render noise floor from the newest render spectrum. It
 * then picks one of two models: with a usable linear estimate, the linear echo divided by the
 * ERLE, or else the render power around the direct-path delay times a squared echo path gain. When
 * echo saturates, both models use the capture power instead. A reverberant tail kept in tail_
 * across calls is added, and the echo state's per-bin scaling applies last. The floor's hold
 * counters and the tail's decay each advance once per call.
 */
#include "modules/audio_processing/aec3/residual_echo_model.h"

#include <algorithm>

namespace vrtc {
namespace {

// spectra must hold at least one channel, since the first is copied before any check; the others
// are added bin by bin.
void ChannelSum(const RenderSpectra& spectra, Spectrum65* sum) {
  *sum = spectra[0];
  for (size_t ch = 1; ch < spectra.size(); ++ch) {
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
      (*sum)[k] += spectra[ch][k];
  }
}

// Every capture channel gets the same tail spectrum added.
void AddTo(const Spectrum65& tail, rtc::ArrayView<Spectrum65> R2) {
  for (Spectrum65& r : R2) {
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
      r[k] += tail[k];
  }
}

}  // namespace

// The render channel count is not used. Hold counters start full, so a bin whose power never drops
// below the floor begins to grow on the first call.
ResidualEchoModel::ResidualEchoModel(const Aec3Settings& settings, size_t /*num_render_channels*/)
    : settings_(settings) {
  tail_.Reset();
  noise_floor_.fill(settings_.echo_model.min_noise_floor_power);
  hold_counters_.fill(static_cast<int>(settings_.echo_model.noise_floor_hold));
}

// A lower power sets the floor at once and restarts the hold. Otherwise the floor holds, then
// rises 10% per call, never below min_noise_floor_power. Example: hold 3, floor 100, power steady
// at 200: the counter goes 1, 2, 3, then the floor becomes 110, then 121.
void ResidualEchoModel::UpdateRenderNoiseFloor(const RenderHistoryView& history) {
  // The newest render spectrum sits at the write position of the ring.
  const RenderSpectrumRing& ring = history.spectrum_ring();
  Spectrum65 power;
  ChannelSum(ring.buffer[ring.write], &power);
  const int hold = static_cast<int>(settings_.echo_model.noise_floor_hold);
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    if (power[k] < noise_floor_[k]) {
      noise_floor_[k] = power[k];
      hold_counters_[k] = 0;
    } else if (hold_counters_[k] < hold) {
      ++hold_counters_[k];
    } else {
      noise_floor_[k] =
          std::max(1.1f * noise_floor_[k], settings_.echo_model.min_noise_floor_power);
    }
  }
}

// The window runs from delay minus the pre window, clamped at 0, to delay plus the post window.
// Example: delay 4, pre 1, post 2 scans blocks 3 to 6 and keeps each bin's largest channel sum.
void ResidualEchoModel::MaxRenderPowerAroundDelay(const RenderHistoryView& history,
                                                  int delay_blocks, Spectrum65* X2) const {
  const int first =
      std::max(delay_blocks - static_cast<int>(settings_.echo_model.render_pre_window_size), 0);
  const int last = delay_blocks + static_cast<int>(settings_.echo_model.render_post_window_size);
  X2->fill(0.f);
  Spectrum65 sum;
  for (int d = first; d <= last; ++d) {
    ChannelSum(history.Spectrum(d), &sum);
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
      (*X2)[k] = std::max((*X2)[k], sum[k]);
  }
}

void ResidualEchoModel::Estimate(const EchoState& echo_state, const RenderHistoryView& history,
                                 rtc::ArrayView<const Spectrum65> S2_linear,
                                 rtc::ArrayView<const Spectrum65> Y2,
                                 rtc::ArrayView<Spectrum65> R2) {
  UpdateRenderNoiseFloor(history);
  const size_t num_capture = R2.size();

  if (echo_state.UsableLinearEstimate()) {
    if (echo_state.SaturatedEcho()) {
      for (size_t ch = 0; ch < num_capture; ++ch)
        R2[ch] = Y2[ch];
    } else {
      // erle must have an entry for every capture channel, as S2_linear must.
      const std::vector<Spectrum65>& erle = echo_state.Erle();
      for (size_t ch = 0; ch < num_capture; ++ch) {
        for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
          R2[ch][k] = S2_linear[ch][k] / erle[ch][k];
      }
    }
    // The echo beyond the filter's reach.
    Spectrum65 render_power;
    // The tail is fed the render one block past the filter's length, which the filter cannot
    // model, shaped by the reverb frequency response.
    ChannelSum(history.Spectrum(echo_state.FilterLengthBlocks() + 1), &render_power);
    tail_.UpdateReverb(render_power, echo_state.ReverbFrequencyResponse(),
                       echo_state.ReverbDecay());
    AddTo(tail_.reverb(), R2);
  } else {
    // Power scales with the squared gain, e.g. a gain of 0.5 gives 0.25.
    const float gain = echo_state.TransparentModeActive() ? 0.01f
                                                           : settings_.ep_strength.default_gain;
    const float gain2 = gain * gain;
    if (echo_state.SaturatedEcho()) {
      for (size_t ch = 0; ch < num_capture; ++ch)
        R2[ch] = Y2[ch];
    } else {
      Spectrum65 X2;
      MaxRenderPowerAroundDelay(history, echo_state.MinDirectPathFilterDelay(), &X2);
      if (!settings_.echo_audibility.use_stationarity_properties) {
        // Quiet render bins hold mostly the far end's noise, whose echo is
        // masked by the near end's own.
        const float gate = settings_.echo_model.noise_gate_power;
        const float slope = settings_.echo_model.noise_gate_slope;
        for (float& x : X2) {
          // Example: gate 30, slope 2. An x of 25 becomes 15, and an x of 20 or less becomes 0.
          if (x < gate)
            x = std::max(0.f, x - slope * (gate - x));
        }
      }
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
        // Bins whose render power is near the render noise floor get no echo.
        X2[k] = std::max(X2[k] - settings_.echo_model.stationary_gate_slope * noise_floor_[k],
                         0.f);
      }
      for (size_t ch = 0; ch < num_capture; ++ch) {
        for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
          R2[ch][k] = gain2 * X2[k];
      }
    }
    // In transparent mode tail_ is neither updated nor added, so it keeps its last value until
    // updated again.
    if (!echo_state.TransparentModeActive()) {
      Spectrum65 render_power;
      ChannelSum(history.Spectrum(echo_state.MinDirectPathFilterDelay() + 1), &render_power);
      tail_.UpdateReverbNoFreqShaping(render_power, gain2, echo_state.ReverbDecay());
      AddTo(tail_.reverb(), R2);
    }
  }

  // The scaling comes from the echo state and multiplies every channel alike.
  if (echo_state.UseStationarityProperties()) {
    std::array<float, kFftLengthBy2Plus1> scaling;
    echo_state.GetResidualEchoScaling(absl::MakeSpan(scaling));
    for (size_t ch = 0; ch < num_capture; ++ch) {
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
        R2[ch][k] *= scaling[k];
    }
  }
}

}  // namespace vrtc
