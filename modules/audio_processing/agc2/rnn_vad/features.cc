/*
 * Turns each 10 ms frame at 24 kHz into the 42 input features of the neural voice detector.
 * FeaturesExtractor keeps a sliding pitch buffer, whitens it with a short linear predictor and
 * asks PitchEstimator for the period. It then hands SpectralFeaturesExtractor two windows of the
 * buffer: the newest one and one a pitch period earlier. That class transforms both and pools bin
 * powers into 20 overlapping triangular bands through SpectralCorrelator. From these it derives a
 * band cepstrum, its differences over an eight-frame ring, the band cross-correlation of the two
 * windows and a spectral variability measure. Silent frames end early and leave the ring
 * untouched.
 */
#include "modules/audio_processing/agc2/rnn_vad/features.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace NORVANE_NAMESPACE(vrtc) {
namespace rnn_vad {
namespace {

// Band widths in FFT bins. They sum to 240, half the 480-point frame, and adjacent bands share
// bins through triangular weights.
constexpr int kBandWidths[kOpusBands - 1] = {4, 4, 4, 4, 4, 4, 4, 4, 8, 8, 8, 8, 16, 16, 16, 24, 24, 32, 48};
constexpr float kDctScaling = 0.30151135f;  // sqrt(2 / 22)

}  // namespace

SpectralCorrelator::SpectralCorrelator() {
  int k = 0;
  for (int width : kBandWidths) {
    // Within each band the weight m / width rises from 0 at the band's first bin toward 1 at the
    // next band's first bin.
    for (int m = 0; m < width; ++m) weights_[k++] = static_cast<float>(m) / static_cast<float>(width);
  }
}

void SpectralCorrelator::ComputeCrossCorrelation(const float* x, const float* y, float* out) const {
  int k = 0;
  out[0] = 0.0f;
  for (int j = 0; j < kOpusBands - 1; ++j) {
    out[j + 1] = 0.0f;
    for (int m = 0; m < kBandWidths[j]; ++m, ++k) {
      // Bin 0 is the DC term alone (the Nyquist slot is cleared).
      const float v = k == 0 ? x[0] * y[0] : x[2 * k] * y[2 * k] + x[2 * k + 1] * y[2 * k + 1];
      const float tmp = weights_[k] * v;
      // Each bin splits its value, giving 1 - weight to band j and weight to band j + 1; a band's
      // first bin (weight 0) goes wholly to that band.
      out[j] += v - tmp;
      out[j + 1] += tmp;
    }
  }
  // Band 0 gets contributions only from the first band's bins, on one side of its triangle, and is
  // doubled.
  out[0] *= 2.0f;
}

SpectralFeaturesExtractor::SpectralFeaturesExtractor()
    : fft_(kFrameSize20ms24kHz, FftType::kReal), fft_buffer_(fft_.CreateBuffer()) {
  constexpr double kPi = 3.14159265358979323846;
  for (int i = 0; i < kFrameSize20ms24kHz / 2; ++i) {
    // Symmetric window sin(pi/2 times sin squared), with the 1 / kFrameSize20ms24kHz FFT scaling
    // folded in; only half is stored, and WindowedFft mirrors it.
    const double s = std::sin((i + 0.5) * kPi / kFrameSize20ms24kHz);
    half_window_[i] = static_cast<float>(std::sin(0.5 * kPi * s * s) / kFrameSize20ms24kHz);
  }
  for (int i = 0; i < kNumBands; ++i) {
    for (int j = 0; j < kNumBands; ++j) {
      // DCT-II basis indexed [band * kNumBands + coefficient]. Column 0 is scaled by 1/sqrt(2), so
      // together with kDctScaling the transform is orthonormal.
      double v = std::cos((i + 0.5) * j * kPi / kNumBands);
      if (j == 0) v *= 0.7071067811865476;
      dct_table_[i * kNumBands + j] = static_cast<float>(v);
    }
  }
}

SpectralFeaturesExtractor::~SpectralFeaturesExtractor() = default;

void SpectralFeaturesExtractor::Reset() {
  for (auto& row : cepstral_coeffs_ring_buf_) row.fill(0.0f);
  ring_write_position_ = 0;
  cepstral_diffs_buf_.fill(0.0f);
}

void SpectralFeaturesExtractor::WindowedFft(const float* frame, float* spectrum) {
  float* b = fft_buffer_->data();
  for (int i = 0; i < kFrameSize20ms24kHz / 2; ++i) {
    b[i] = frame[i] * half_window_[i];
    b[kFrameSize20ms24kHz - 1 - i] = frame[kFrameSize20ms24kHz - 1 - i] * half_window_[i];
  }
  fft_.ForwardTransform(*fft_buffer_, fft_buffer_.get(), /*ordered=*/true);
  std::copy(b, b + kFrameSize20ms24kHz, spectrum);
  // Index 1 of the ordered output is cleared, and the correlator reads bin 0 alone.
  spectrum[1] = 0.0f;
}

bool SpectralFeaturesExtractor::CheckSilenceComputeFeatures(const float* reference, const float* lagged,
                                                            float* features) {
  WindowedFft(reference, reference_frame_fft_.data());
  spectral_correlator_.ComputeCrossCorrelation(reference_frame_fft_.data(), reference_frame_fft_.data(),
                                               reference_frame_bands_energy_.data());
  float total = 0.0f;
  for (float e : reference_frame_bands_energy_) total += e;
  // Total band energy under 0.04 marks silence: the function returns before touching the ring or
  // the features.
  if (total < 0.04f) return true;
  WindowedFft(lagged, lagged_frame_fft_.data());
  spectral_correlator_.ComputeCrossCorrelation(lagged_frame_fft_.data(), lagged_frame_fft_.data(),
                                               lagged_frame_bands_energy_.data());

  // Smoothed log band energies.
  std::array<float, kNumBands> log_spectrum;
  float log_max = -2.0f, follow = -2.0f;
  // Bands 20 and 21 have no energy and take -2, the log10 of the 0.01 offset. Each value is kept
  // no more than 7 below the running maximum and 1.5 below the previous band, e.g. 0 then -4
  // becomes 0 then -1.5.
  for (int i = 0; i < kNumBands; ++i) {
    float x = i < kOpusBands ? std::log10(0.01f + reference_frame_bands_energy_[i]) : -2.0f;
    x = std::max(std::max(log_max - 7.0f, follow - 1.5f), x);
    log_max = std::max(log_max, x);
    follow = std::max(follow - 1.5f, x);
    log_spectrum[i] = x;
  }
  // Cepstrum into the ring.
  std::array<float, kNumBands>& c = cepstral_coeffs_ring_buf_[ring_write_position_];
  for (int i = 0; i < kNumBands; ++i) {
    float sum = 0.0f;
    for (int j = 0; j < kNumBands; ++j) sum += log_spectrum[j] * dct_table_[j * kNumBands + i];
    c[i] = kDctScaling * sum;
  }
  // Fixed offsets on the first two coefficients.
  c[0] -= 12.0f;
  c[1] -= 4.0f;
  // Delay 0 is the slot being written and 1 the previous non-silent frame; slots never written
  // hold zeros from construction or Reset.
  auto ring_at = [this](int delay) -> const std::array<float, kNumBands>& {
    return cepstral_coeffs_ring_buf_[(ring_write_position_ - delay + kCepstralRing) % kCepstralRing];
  };
  // Distances to the seven previous frames, into the symmetric matrix.
  std::memmove(cepstral_diffs_buf_.data(), cepstral_diffs_buf_.data() + 8, (49 - 8) * sizeof(float));
  for (int i = 0; i < 7; ++i) {
    const auto& other = ring_at(i + 1);
    float d = 0.0f;
    for (int k = 0; k < kNumBands; ++k) d += (c[k] - other[k]) * (c[k] - other[k]);
    // With col 7 and row 6 - i, the index is 48 - 7i.
    cepstral_diffs_buf_[(7 - i) * 7 - 1] = d;
  }
  // Layout: 0-5 are sums over three frames, 6-21 the current coefficients, 22-27 the first
  // difference and 28-33 the second difference over two frames.
  for (int i = 6; i < kNumBands; ++i) features[i] = c[i];
  const auto& c1 = ring_at(1);
  const auto& c2 = ring_at(2);
  for (int i = 0; i < 6; ++i) {
    features[i] = c[i] + c1[i] + c2[i];
    features[22 + i] = c[i] - c2[i];
    features[28 + i] = c[i] - 2.0f * c1[i] + c2[i];
  }
  // Band cross-correlation with the lagged frame, through the DCT.
  spectral_correlator_.ComputeCrossCorrelation(reference_frame_fft_.data(), lagged_frame_fft_.data(),
                                               bands_cross_corr_.data());
  for (int i = 0; i < kOpusBands; ++i) {
    // Each band is normalised by the geometric mean of the two energies; 0.001 keeps the divisor
    // non-zero for empty bands.
    bands_cross_corr_[i] /= std::sqrt(0.001f + reference_frame_bands_energy_[i] * lagged_frame_bands_energy_[i]);
  }
  for (int i = 0; i < 6; ++i) {
    float sum = 0.0f;
    // Only the 20 real bands enter this DCT, which fills features 34-39.
    for (int j = 0; j < kOpusBands; ++j) sum += bands_cross_corr_[j] * dct_table_[j * kNumBands + i];
    features[34 + i] = kDctScaling * sum;
  }
  features[34] -= 1.3f;
  features[35] -= 0.9f;
  // Variability: each frame's distance to its nearest neighbour in the ring.
  float sum_min = 0.0f;
  // For each of the eight ring frames, the distance to its nearest other frame is taken; their
  // mean, offset by 2.1, becomes feature 41.
  for (int d1 = 0; d1 < kCepstralRing; ++d1) {
    float min_distance = 1e30f;
    for (int d2 = 0; d2 < kCepstralRing; ++d2) {
      if (d2 == d1) continue;
      int row = 7 - d1, col = 7 - d2;
      if (row > col) std::swap(row, col);
      min_distance = std::min(min_distance, cepstral_diffs_buf_[row * 7 + col - 1]);
    }
    sum_min += min_distance;
  }
  features[41] = sum_min / 8.0f - 2.1f;
  // The ring advances only after a non-silent frame, so delay 1 on the next call is this frame.
  ring_write_position_ = (ring_write_position_ + 1) % kCepstralRing;
  return false;
}

FeaturesExtractor::FeaturesExtractor(PitchLagEnergy lag_energy) : pitch_estimator_(lag_energy) {}
FeaturesExtractor::~FeaturesExtractor() = default;

void FeaturesExtractor::Reset() {
  pitch_buf_24kHz_.fill(0.0f);
  spectral_features_extractor_.Reset();
}

bool FeaturesExtractor::CheckSilenceComputeFeatures(const float* samples, float* features) {
  // The pitch buffer slides by one 10 ms frame, and the new samples go at its end.
  std::memmove(pitch_buf_24kHz_.data(), pitch_buf_24kHz_.data() + kFrameSize10ms24kHz,
               (kBufSize24kHz - kFrameSize10ms24kHz) * sizeof(float));
  std::copy(samples, samples + kFrameSize10ms24kHz, pitch_buf_24kHz_.end() - kFrameSize10ms24kHz);
  float lpc[kNumLpcCoefficients];
  // LPC analysis and the residual cover the whole buffer on every call.
  ComputeAndPostProcessLpcCoefficients(pitch_buf_24kHz_.data(), lpc);
  ComputeLpResidual(lpc, pitch_buf_24kHz_.data(), lp_residual_.data());
  pitch_info_48kHz_ = pitch_estimator_.Estimate(lp_residual_.data());
  // Pitch period at 48 kHz centred on 300, e.g. 400 gives 1.0; it is written even when the frame
  // is silent.
  features[40] = 0.01f * (pitch_info_48kHz_.period - 300);
  // The reference frame is the buffer after kMaxPitch24kHz. The lagged frame starts half the 48
  // kHz period earlier, e.g. 200 samples for a period of 400.
  const float* reference = pitch_buf_24kHz_.data() + kMaxPitch24kHz;
  const float* lagged = pitch_buf_24kHz_.data() + kMaxPitch24kHz - pitch_info_48kHz_.period / 2;
  return spectral_features_extractor_.CheckSilenceComputeFeatures(reference, lagged, features);
}

}  // namespace rnn_vad
}  // namespace vrtc
