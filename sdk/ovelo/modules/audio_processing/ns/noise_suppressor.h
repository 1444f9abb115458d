// vrtc::ovelo::NoiseSuppressor: the capture path's stationary-noise
// suppressor. It works on the lowest band (160 samples a 10 ms frame) with a
// 256-point FFT and a Wiener gain per bin, learnt from the noise and speech
// probability estimators; upper bands (32 and 48 kHz processing) get one
// time-domain gain a frame, shared by all channels and delayed to match the
// lowest band.
//
//   vrtc::ovelo::NoiseSuppressor ns(/*level=*/2, 48000, /*num_channels=*/1);
//   buffer.SplitIntoBands();
//   ns.Analyze(buffer);   // may be another buffer (the linear echo output)
//   ns.Process(&buffer);
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_NS_NOISE_SUPPRESSOR_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_NS_NOISE_SUPPRESSOR_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/ns/noise_estimation.h"
#include "modules/audio_processing/ns/ns_common.h"

namespace vrtc {
namespace ovelo {

// The Wiener gain per bin from the decision-directed prior SNR, blended
// during start-up with the gain the parametric noise model gives.
class NsWienerFilter {
 public:
  explicit NsWienerFilter(const NsSuppressionParams& params);

  void Update(int32_t analyzed_frames, const NsSpectrum& noise, const NsSpectrum& previous_noise,
              const NsSpectrum& model_noise, const NsSpectrum& spectrum);
  // The time-domain correction of the filtered frame's level.
  float ComputeOverallScalingFactor(int32_t analyzed_frames, float prior_speech_probability,
                                    float energy_before_filtering,
                                    float energy_after_filtering) const;
  const NsSpectrum& gains() const { return gains_; }

 private:
  const NsSuppressionParams& params_;
  NsSpectrum last_processed_spectrum_{};
  NsSpectrum startup_spectrum_sum_{};
  NsSpectrum gains_;
};

class NoiseSuppressor {
 public:
  // `suppression_level` 0 .. 3 (outside: clamped, with an error line);
  // processing rate 16000, 32000 or 48000 Hz.
  NoiseSuppressor(int suppression_level, int sample_rate_hz, size_t num_channels);
  ~NoiseSuppressor();
  NoiseSuppressor(const NoiseSuppressor&) = delete;
  NoiseSuppressor& operator=(const NoiseSuppressor&) = delete;

  // Learns from band 0 of every channel. An all-zero frame leaves every
  // count and estimate as it was.
  void Analyze(const AudioBuffer& audio);
  // Filters every band of every channel.
  void Process(AudioBuffer* audio);
  // With the output unused the filters keep adapting but the audio is left.
  void SetOutputUsed(bool output_used) { output_used_ = output_used; }

  // For tests and the reference checks.
  struct ChannelData {
    explicit ChannelData(const NsSuppressionParams& params);
    SpeechProbabilityEstimator speech_estimator;
    NsWienerFilter gain_filter;
    NoiseSpectrumEstimator noise_estimator;
    NsSpectrum last_analyzed_spectrum;
    std::array<float, kNsOverlapSize> analysis_overlap{};
    std::array<float, kNsOverlapSize> process_overlap{};
    std::array<float, kNsOverlapSize> synthesis_overlap{};
    std::vector<std::array<float, kNsOverlapSize>> upper_band_delay;
  };
  const ChannelData& channel(size_t ch) const { return *channels_[ch]; }
  int32_t analyzed_frames() const { return analyzed_frames_; }
  const NsSuppressionParams& params() const { return params_; }

 private:
  struct FilterBankState {
    std::array<float, kNsFftSize> real;
    std::array<float, kNsFftSize> imag;
    std::array<float, kNsFftSize> extended_frame;
  };

  const size_t num_bands_;
  const size_t num_channels_;
  const NsSuppressionParams params_;
  int32_t analyzed_frames_ = -1;
  NsFft fft_;
  bool output_used_ = true;
  // Per-channel scratch of Process, allocated once.
  std::vector<FilterBankState> filter_bank_states_;
  std::vector<float> upper_band_gains_;
  std::vector<float> energies_before_filtering_;
  std::vector<float> gain_adjustments_;
  std::vector<std::unique_ptr<ChannelData>> channels_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_NS_NOISE_SUPPRESSOR_H_
