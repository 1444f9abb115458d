// The non-linear stage's gain: per capture channel, turns the near-end,
// echo, residual echo and comfort-noise spectra into a suppression gain per
// bin of band 0 and one gain for the upper bands. The gain is limited in how
// fast it may rise and fall, and it stays above what keeps the echo at the
// audibility floor.
//
//   vrtc::EchoSuppressionGain gain(settings, 16000);
//   std::array<float, 65> g;
//   float high_band_gain;
//   gain.GetGain(nearend, echo, R2, noise, detector, echo_state, render_block,
//                &high_band_gain, &g);
//
// Capture thread only.
#ifndef MODULES_AUDIO_PROCESSING_AEC3_SUPPRESSION_GAIN_H_
#define MODULES_AUDIO_PROCESSING_AEC3_SUPPRESSION_GAIN_H_

#include <array>
#include <cstddef>
#include <vector>

#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/aec3_settings.h"
#include "modules/audio_processing/aec3/echo_state.h"
#include "modules/audio_processing/aec3/narrow_band_detector.h"
#include "modules/audio_processing/aec3/nearend_dominance_detector.h"
#include "modules/audio_processing/aec3/power_moving_average.h"

namespace vrtc {

// Per-bin masking thresholds: the low-frequency values up to bin 5, the
// high-frequency ones from bin 8, a blend in between.
struct MaskingParameters {
  explicit MaskingParameters(const Aec3Settings::Suppressor::Tuning& tuning);
  float max_inc_factor;
  float max_dec_factor_lf;
  std::array<float, kFftLengthBy2Plus1> enr_transparent;
  std::array<float, kFftLengthBy2Plus1> enr_suppress;
  std::array<float, kFftLengthBy2Plus1> emr_limit;
};

class EchoSuppressionGain {
 public:
  EchoSuppressionGain(const Aec3Settings& settings, int sample_rate_hz);

  void GetGain(const Spectrum65& nearend, const Spectrum65& echo,
               const Spectrum65& residual_echo, const Spectrum65& comfort_noise,
               const NarrowBandDetector& detector, const EchoState& echo_state,
               const Aec3Block& render, float* high_bands_gain, Spectrum65* gain);
  void SetInitialState(bool state) { initial_state_ = state; }
  bool initial_state() const { return initial_state_; }
  bool nearend_state() const { return dominance_.IsNearendState(); }

 private:
  void LowerBandGain(const Spectrum65& averaged_nearend, const Spectrum65& echo,
                     const Spectrum65& comfort_noise, bool saturated_echo, bool quiet_render,
                     Spectrum65* gain);
  float UpperBandsGain(const Spectrum65& echo, const Spectrum65& comfort_noise,
                       const NarrowBandDetector& detector, bool saturated_echo,
                       const Aec3Block& render, const Spectrum65& low_band_gain) const;
  bool UpdateQuietRender(const Aec3Block& render);
  void WeightEchoForAudibility(const Spectrum65& echo, Spectrum65* weighted) const;

  const Aec3Settings settings_;
  Spectrum65 last_gain_;
  Spectrum65 last_nearend_{};
  Spectrum65 last_echo_{};
  float quiet_render_average_ = 1073741824.f;
  bool initial_state_ = true;
  SpectrumAverager nearend_averager_;
  const MaskingParameters nearend_params_;
  const MaskingParameters normal_params_;
  NearendDominanceDetector dominance_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_SUPPRESSION_GAIN_H_
