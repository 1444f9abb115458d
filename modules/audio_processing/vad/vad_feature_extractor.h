// Features of 16 kHz mono audio for the pitch-based voice activity detector,
// three 10 ms blocks at a time: RMS, log pitch gain and pitch frequency (the
// iSAC pitch analysis of the 0-4 kHz band) and the first spectral peak of a
// 16th-order LPC envelope. A high-pass filter removes DC and rumble first;
// 80 samples of the previous block overlap the next.
//
//   vrtc::VadFeatureExtractor extractor;
//   vrtc::VadFeatures features;
//   extractor.ExtractFeatures(block160, 160, &features);
//   if (features.num_frames == 3 && !features.silence) { ... }
#ifndef MODULES_AUDIO_PROCESSING_VAD_VAD_FEATURE_EXTRACTOR_H_
#define MODULES_AUDIO_PROCESSING_VAD_VAD_FEATURE_EXTRACTOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "modules/audio_processing/vad/pole_zero_filter.h"
#include "modules/audio_processing/vad/vad_features.h"
#include "rtc_base/system/library_namespace.h"

// The iSAC analysis states; both libraries link the same iSAC analysis.
namespace vrtc {
struct PitchAnalysisState;
struct PreFilterBankState;
}  // namespace vrtc

namespace NORVANE_NAMESPACE(vrtc) {

class VadFeatureExtractor {
 public:
  static constexpr size_t kFrameSamples = 160;  // 10 ms at 16 kHz.
  static constexpr size_t kPastSamples = 80;
  static constexpr size_t kBufferSamples = kPastSamples + 3 * kFrameSamples;
  static constexpr size_t kDftSize = 512;
  static constexpr int kLpcOrder = 16;

  VadFeatureExtractor();
  ~VadFeatureExtractor();
  VadFeatureExtractor(const VadFeatureExtractor&) = delete;
  VadFeatureExtractor& operator=(const VadFeatureExtractor&) = delete;

  // Takes one 10 ms block; on every third, fills three blocks of `features`
  // (num_frames 3). 0, or -1 for a length other than 160.
  int ExtractFeatures(const int16_t* frame, size_t length, VadFeatures* features);

 private:
  void ResetBuffer();
  void Rms(double* rms);
  void PitchAnalysis(double* log_pitch_gains, double* pitch_lags_hz);
  void FindFirstSpectralPeaks(double* f_peak);
  void GetLpcPolynomial(size_t block, double* lpc);

  size_t ip_[2] = {0, 0};
  float w_fft_[kDftSize / 2] = {};
  float audio_buffer_[kBufferSamples] = {};
  size_t num_buffer_samples_ = kPastSamples;
  double log_old_gain_ = -2.0;
  double old_lag_ = 50.0;
  std::unique_ptr<::vrtc::PitchAnalysisState> pitch_analysis_state_;
  std::unique_ptr<::vrtc::PreFilterBankState> pre_filter_state_;
  std::unique_ptr<PoleZeroFilter> high_pass_filter_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_VAD_VAD_FEATURE_EXTRACTOR_H_
