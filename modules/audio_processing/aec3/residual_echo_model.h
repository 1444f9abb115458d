// Estimates, per capture channel and bin, the power of the echo left in the
// signal the suppressor works on (R2). With a usable linear filter that is
// the linear echo estimate over the ERLE plus a reverberant tail; otherwise a
// non-linear model: the strongest recent render power around the direct
// path, gated against the render's own noise floor, times an echo path gain.
//
//   vrtc::ResidualEchoModel model(settings, /*render_channels=*/1);
//   std::vector<vrtc::Spectrum65> R2(capture_channels);
//   model.Estimate(echo_state, history, S2_linear, Y2, R2);
//
// Capture thread only.
#ifndef MODULES_AUDIO_PROCESSING_AEC3_RESIDUAL_ECHO_MODEL_H_
#define MODULES_AUDIO_PROCESSING_AEC3_RESIDUAL_ECHO_MODEL_H_

#include <array>
#include <cstddef>

#include "modules/audio_processing/aec3/aec3_settings.h"
#include "modules/audio_processing/aec3/echo_state.h"
#include "modules/audio_processing/aec3/erle_tracker.h"
#include "modules/audio_processing/aec3/render_history.h"
#include "modules/audio_processing/aec3/reverb_model.h"
#include "rtc_base/array_view.h"

namespace vrtc {

class ResidualEchoModel {
 public:
  ResidualEchoModel(const Aec3Settings& settings, size_t num_render_channels);

  void Estimate(const EchoState& echo_state, const RenderHistoryView& history,
                rtc::ArrayView<const Spectrum65> S2_linear, rtc::ArrayView<const Spectrum65> Y2,
                rtc::ArrayView<Spectrum65> R2);

  const Spectrum65& render_noise_floor() const { return noise_floor_; }

 private:
  void UpdateRenderNoiseFloor(const RenderHistoryView& history);
  // The largest channel-summed render power over the spectra around the
  // direct-path delay.
  void MaxRenderPowerAroundDelay(const RenderHistoryView& history, int delay_blocks,
                                 Spectrum65* X2) const;

  const Aec3Settings settings_;
  Spectrum65 noise_floor_;
  std::array<int, kFftLengthBy2Plus1> hold_counters_;
  ReverbTailModel tail_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_RESIDUAL_ECHO_MODEL_H_
