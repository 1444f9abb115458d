// vrtc::ovelo::EchoSuppressionGain: how strongly the engine's echo canceller
// suppresses, in each 64-sample block, the echo the linear stage left: a
// 65-bin amplitude gain for the lowest band and one gain for all upper
// bands. One gain serves every capture channel: each channel proposes its
// own and the smallest per bin wins.
//
// A nearend detector picks, every block, between the normal tuning (echo
// dominates) and the gentler nearend tuning (the local talker dominates).
// Gains are formed in the power domain, limited in how fast they rise and
// fall, kept above what holds the echo at the audibility floor, and turned
// into amplitude gains at the end.
//
//   vrtc::ovelo::EchoSuppressionGain gain(config, vrtc::ovelo::DetectAec3Optimization(),
//                                         48000, /*num_capture_channels=*/1);
//   std::array<float, 65> low_band_gain;
//   float high_bands_gain;
//   gain.ComputeGain(nearend, echo, R2, R2_unbounded, comfort_noise, narrowband,
//                    echo_path_state, render_block, clock_drift, &high_bands_gain,
//                    &low_band_gain);
//
// `config` must have passed ValidateEchoCanceller3Config (it keeps
// last_lf_band below first_hf_band and the smoothing bands within the
// spectrum). Capture processing thread only; ComputeGain allocates nothing.
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_ECHO_SUPPRESSION_GAIN_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_ECHO_SUPPRESSION_GAIN_H_

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "api/audio/echo_canceller3_config.h"
#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/narrow_band_detector.h"
#include "modules/audio_processing/aec3/power_moving_average.h"
#include "rtc_base/array_view.h"
#include "sdk/ovelo/modules/audio_processing/aec3/echo_path_state.h"
#include "sdk/ovelo/modules/audio_processing/aec3/nearend_detectors.h"

namespace vrtc {
namespace ovelo {

class EchoSuppressionGain {
 public:
  using Spectrum = std::array<float, kFftLengthBy2Plus1>;

  // One tuning's per-bin thresholds, blended from its low- to its
  // high-frequency values between suppressor.last_lf_band and
  // suppressor.first_hf_band.
  struct BandGainParameters {
    BandGainParameters(int last_lf_band, int first_hf_band,
                       const EchoCanceller3Config::Suppressor::SuppressorTuning& tuning);
    float max_inc_factor;
    float max_dec_factor_lf;
    Spectrum enr_transparent;
    Spectrum enr_suppress;
    Spectrum emr_transparent;
  };

  // The sample rate is not used.
  EchoSuppressionGain(const EchoCanceller3Config& config, Aec3Optimization optimization,
                      int sample_rate_hz, size_t num_capture_channels);
  EchoSuppressionGain(const EchoSuppressionGain&) = delete;
  EchoSuppressionGain& operator=(const EchoSuppressionGain&) = delete;

  // The five spectra have one entry per capture channel; `render` is the
  // current render block (every band and render channel).
  void ComputeGain(rtc::ArrayView<const Spectrum> nearend_spectrum,
                   rtc::ArrayView<const Spectrum> echo_spectrum,
                   rtc::ArrayView<const Spectrum> residual_echo_spectrum,
                   rtc::ArrayView<const Spectrum> residual_echo_spectrum_unbounded,
                   rtc::ArrayView<const Spectrum> comfort_noise_spectrum,
                   const NarrowBandDetector& narrowband_analyzer,
                   const EchoPathState& echo_path_state, const Aec3Block& render,
                   bool clock_drift, float* high_bands_gain, Spectrum* low_band_gain);
  // Same, with the strong render peak band given directly (what the
  // narrowband analyzer reports).
  void ComputeGain(rtc::ArrayView<const Spectrum> nearend_spectrum,
                   rtc::ArrayView<const Spectrum> echo_spectrum,
                   rtc::ArrayView<const Spectrum> residual_echo_spectrum,
                   rtc::ArrayView<const Spectrum> residual_echo_spectrum_unbounded,
                   rtc::ArrayView<const Spectrum> comfort_noise_spectrum,
                   const absl::optional<int>& strong_peak_band, bool echo_saturated,
                   const Aec3Block& render, bool clock_drift, float* high_bands_gain,
                   Spectrum* low_band_gain);

  void SetInitialPhase(bool initial_phase) { initial_phase_ = initial_phase; }
  bool NearendDominates() const { return nearend_detector_->IsNearend(); }

 private:
  // Tells render too quiet for its echo to be heard well.
  class LowRenderLevelDetector {
   public:
    bool Detect(const Aec3Block& render);

   private:
    float average_power_ = 32768.f * 32768.f;
  };

  void LowerBandGain(bool low_render_level, bool echo_saturated, bool clock_drift,
                     rtc::ArrayView<const Spectrum> nearend_spectrum,
                     rtc::ArrayView<const Spectrum> residual_echo_spectrum,
                     rtc::ArrayView<const Spectrum> comfort_noise_spectrum, Spectrum* gain);
  void WeightEchoForAudibility(const Spectrum& echo, Spectrum* weighted) const;
  void MinimumGain(const Spectrum& weighted_echo, bool low_render_level, bool echo_saturated,
                   const Spectrum& previous_nearend, const Spectrum& previous_echo,
                   Spectrum* min_gain) const;
  float UpperBandsGain(rtc::ArrayView<const Spectrum> echo_spectrum,
                       rtc::ArrayView<const Spectrum> comfort_noise_spectrum,
                       const absl::optional<int>& strong_peak_band, bool echo_saturated,
                       const Aec3Block& render, const Spectrum& low_band_gain) const;

  const Aec3Optimization optimization_;
  const EchoCanceller3Config config_;
  const size_t num_capture_channels_;
  Spectrum previous_gain_;
  std::vector<Spectrum> previous_nearend_;
  std::vector<Spectrum> previous_echo_;
  LowRenderLevelDetector low_render_detector_;
  bool initial_phase_ = true;
  std::vector<SpectrumAverager> nearend_averagers_;
  const BandGainParameters nearend_parameters_;
  const BandGainParameters normal_parameters_;
  const bool use_unbounded_echo_spectrum_;
  std::unique_ptr<NearendDetector> nearend_detector_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_ECHO_SUPPRESSION_GAIN_H_
