// The 42 input features of the neural voice detector, from 10 ms frames at
// 24 kHz: band cepstrum and its dynamics, band cross-correlation with the
// pitch-lagged signal, spectral variability and the pitch period.
//
//   vrtc::rnn_vad::FeaturesExtractor features;
//   std::array<float, vrtc::rnn_vad::kFeatureVectorSize> f;
//   bool silence = features.CheckSilenceComputeFeatures(frame240, f.data());
#ifndef MODULES_AUDIO_PROCESSING_AGC2_RNN_VAD_FEATURES_H_
#define MODULES_AUDIO_PROCESSING_AGC2_RNN_VAD_FEATURES_H_

#include <array>
#include <memory>

#include "modules/audio_processing/agc2/rnn_vad/pitch_search.h"
#include "modules/audio_processing/utility/fft_engine.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace rnn_vad {

constexpr int kFeatureVectorSize = 42;
constexpr int kNumBands = 22;
constexpr int kOpusBands = 20;
constexpr int kCepstralRing = 8;

class SpectralCorrelator {
 public:
  SpectralCorrelator();
  // Ordered 480-point spectra in; 20 band values out.
  void ComputeCrossCorrelation(const float* x, const float* y, float* out) const;

 private:
  std::array<float, kFrameSize20ms24kHz / 2> weights_;
};

class SpectralFeaturesExtractor {
 public:
  SpectralFeaturesExtractor();
  ~SpectralFeaturesExtractor();
  void Reset();
  // Writes features 0-39 and 41 unless the reference frame is silent (then
  // returns true and updates nothing).
  bool CheckSilenceComputeFeatures(const float* reference_frame, const float* lagged_frame, float* features);

 private:
  void WindowedFft(const float* frame, float* spectrum);

  std::array<float, kFrameSize20ms24kHz / 2> half_window_;
  FftEngine fft_;
  std::unique_ptr<FloatBuffer> fft_buffer_;
  std::array<float, kFrameSize20ms24kHz> reference_frame_fft_{};
  std::array<float, kFrameSize20ms24kHz> lagged_frame_fft_{};
  SpectralCorrelator spectral_correlator_;
  std::array<float, kOpusBands> reference_frame_bands_energy_{};
  std::array<float, kOpusBands> lagged_frame_bands_energy_{};
  std::array<float, kOpusBands> bands_cross_corr_{};
  std::array<float, kNumBands * kNumBands> dct_table_;
  std::array<std::array<float, kNumBands>, kCepstralRing> cepstral_coeffs_ring_buf_{};
  int ring_write_position_ = 0;
  std::array<float, 49> cepstral_diffs_buf_{};
};

class FeaturesExtractor {
 public:
  explicit FeaturesExtractor(PitchLagEnergy lag_energy = PitchLagEnergy::kPlusOne);
  ~FeaturesExtractor();
  void Reset();
  bool CheckSilenceComputeFeatures(const float* samples240, float* features);
  const PitchInfo& pitch_info() const { return pitch_info_48kHz_; }

 private:
  std::array<float, kBufSize24kHz> pitch_buf_24kHz_{};
  std::array<float, kBufSize24kHz> lp_residual_{};
  PitchEstimator pitch_estimator_;
  SpectralFeaturesExtractor spectral_features_extractor_;
  PitchInfo pitch_info_48kHz_;
};

}  // namespace rnn_vad
}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AGC2_RNN_VAD_FEATURES_H_
