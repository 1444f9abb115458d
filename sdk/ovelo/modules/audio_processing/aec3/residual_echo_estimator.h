// vrtc::ovelo::ResidualEchoPowerEstimator: the power spectrum, per capture
// channel, of the echo the linear stage left in the capture signal; the
// suppression gain turns it into gains.
//
// With a usable linear estimate the residual is the linear echo estimate
// over the ERLE plus a reverberant tail shaped by the filter's tail
// response; otherwise it is the strongest recent render power around the
// direct path, noise-gated and less a multiple of the render noise floor,
// times an early-reflection gain, plus (when so configured) a flat tail.
// Two results come out: R2 with the ERLE held to its configured range and
// R2_unbounded with the unbounded ERLE (what the nearend detector may use).
//
//   vrtc::ovelo::ResidualEchoPowerEstimator estimator(config, /*num_render_channels=*/1);
//   estimator.Estimate(echo_path_state, aligned_render, S2_linear, Y2,
//                      suppression_gain.NearendDominates(), R2, R2_unbounded);
//
// Trials read at construction: "VRTC-Aec3UseLowEarlyReflectionsDefaultGain"
// and "VRTC-Aec3UseLowLateReflectionsDefaultGain" (gains of 0.1),
// "VRTC-Aec3UseErleOnsetCompensationInDominantNearend".
//
// Capture processing thread only; Estimate allocates nothing.
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_RESIDUAL_ECHO_ESTIMATOR_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_RESIDUAL_ECHO_ESTIMATOR_H_

#include <array>
#include <cstddef>

#include "api/audio/echo_canceller3_config.h"
#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/render_history.h"
#include "modules/audio_processing/aec3/reverb_model.h"
#include "rtc_base/array_view.h"
#include "sdk/ovelo/modules/audio_processing/aec3/echo_path_state.h"

namespace vrtc {
namespace ovelo {

class ResidualEchoPowerEstimator {
 public:
  using Spectrum = std::array<float, kFftLengthBy2Plus1>;

  ResidualEchoPowerEstimator(const EchoCanceller3Config& config, size_t num_render_channels);
  ResidualEchoPowerEstimator(const ResidualEchoPowerEstimator&) = delete;
  ResidualEchoPowerEstimator& operator=(const ResidualEchoPowerEstimator&) = delete;

  // All four views have one spectrum per capture channel.
  void Estimate(const EchoPathState& echo_path_state, const RenderHistoryView& render_buffer,
                rtc::ArrayView<const Spectrum> S2_linear, rtc::ArrayView<const Spectrum> Y2,
                bool dominant_nearend, rtc::ArrayView<Spectrum> R2,
                rtc::ArrayView<Spectrum> R2_unbounded);

  const Spectrum& render_noise_floor() const { return render_noise_floor_; }
  float early_default_gain() const { return early_default_gain_; }
  float late_default_gain() const { return late_default_gain_; }

 private:
  enum class ReverbType { kLinear, kNonLinear };

  void Reset();
  void UpdateRenderNoiseFloor(const RenderHistoryView& render_buffer);
  // Render power at `offset` blocks back: channel 0, or the sum over render
  // channels.
  void RenderPower(const RenderHistoryView& render_buffer, int offset, Spectrum* power) const;
  void EchoGeneratingPower(const RenderHistoryView& render_buffer, int delay_blocks,
                           Spectrum* X2) const;
  void UpdateReverb(ReverbType type, const EchoPathState& echo_path_state,
                    const RenderHistoryView& render_buffer, bool dominant_nearend);
  void AddReverb(rtc::ArrayView<Spectrum> R2, rtc::ArrayView<Spectrum> R2_unbounded) const;

  const EchoCanceller3Config config_;
  const size_t num_render_channels_;
  const float early_transparent_gain_;
  const float early_default_gain_;
  const float late_default_gain_;
  const bool use_onset_compensation_in_dominant_nearend_;
  Spectrum render_noise_floor_;
  std::array<int, kFftLengthBy2Plus1> render_noise_floor_hold_;
  ReverbTailModel reverb_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_RESIDUAL_ECHO_ESTIMATOR_H_
