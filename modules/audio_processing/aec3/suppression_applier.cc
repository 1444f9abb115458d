/*
 * Mixes each capture channel's band-0 spectrum with comfort noise under the clamped per-bin gains.
 * It turns the result back into 64 samples by inverse FFT and windowed overlap-add with the tail
 * kept from the previous call. It scales the upper bands, adds noise to band 1 and delays them one
 * block through the same memory_. State carries across calls, so each call must be the next block,
 * and all output ends in the 16-bit sample range.
 */
#include "modules/audio_processing/aec3/suppression_applier.h"

#include <algorithm>
#include <cmath>

namespace NORVANE_NAMESPACE(vrtc) {

// The band count is the sample rate over 16000, so 16000 gives 1 and 48000 gives 3; memory starts
// at zero, so the first output block overlaps with silence.
SuppressionApplier::SuppressionApplier(int sample_rate_hz, size_t num_capture_channels)
    : num_bands_(static_cast<size_t>(sample_rate_hz / 16000)),
      memory_(num_bands_, std::vector<std::array<float, kBlockSize>>(
                              num_capture_channels, std::array<float, kBlockSize>{})) {}

void SuppressionApplier::Apply(rtc::ArrayView<const ComplexSpectrum> low_band_noise,
                               rtc::ArrayView<const ComplexSpectrum> high_band_noise,
                               const std::array<float, kFftLengthBy2Plus1>& gain,
                               float high_bands_gain,
                               rtc::ArrayView<const ComplexSpectrum> band0_spectra,
                               Aec3Block* output) {
  // The suppression gain never leaves [0, 1]; a caller's gain outside it
  // would amplify the echo or invert it, and would leave no room for noise.
  std::array<float, kFftLengthBy2Plus1> g;
  std::array<float, kFftLengthBy2Plus1> noise_gain;
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    g[k] = std::min(std::max(gain[k], 0.f), 1.f);
    // The noise gain is the power complement of the gain: g = 0.6 gives 0.8, so what the gain
    // removes is refilled with comfort noise.
    noise_gain[k] = std::sqrt(1.f - g[k] * g[k]);
  }
  const float high_gain = std::min(std::max(high_bands_gain, 0.f), 1.f);
  const std::array<float, kFftLength>& w = SqrtHanningWindow128();
  // The upper-band noise gets the same complement times 0.4/64: high gain 0.6 gives 0.4 · 0.8 / 64
  // = 0.005.
  const float high_noise_gain =
      0.4f * std::sqrt(1.f - high_gain * high_gain) / 64.f;

  std::array<float, kFftLength> e;
  for (size_t ch = 0; ch < band0_spectra.size(); ++ch) {
    ComplexSpectrum E = band0_spectra[ch];
    E.im[0] = E.im[kFftLengthBy2] = 0.f;
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      E.re[k] = g[k] * E.re[k] + noise_gain[k] * low_band_noise[ch].re[k];
      E.im[k] = g[k] * E.im[k] + noise_gain[k] * low_band_noise[ch].im[k];
    }
    fft_.Ifft(E, &e);
    std::array<float, kBlockSize>& out = (*output)[0][ch];
    std::array<float, kBlockSize>& mem = memory_[0][ch];
    for (size_t j = 0; j < kBlockSize; ++j)
      out[j] = (mem[j] * w[kBlockSize + j] + e[j] * w[j]) * (1.f / 64.f);
    std::copy(e.begin() + kBlockSize, e.end(), mem.begin());

    if (num_bands_ > 1) {
      for (size_t band = 1; band < num_bands_; ++band) {
        for (float& v : (*output)[band][ch])
          v *= high_gain;
      }
      ComplexSpectrum noise = high_band_noise[ch];
      fft_.Ifft(noise, &e);
      std::array<float, kBlockSize>& band1 = (*output)[1][ch];
      for (size_t j = 0; j < kBlockSize; ++j)
        band1[j] += e[j] * high_noise_gain;
      // One block of delay, matching band 0's overlap-add.
      for (size_t band = 1; band < num_bands_; ++band)
        std::swap((*output)[band][ch], memory_[band][ch]);
    }
  }

  // Clamping comes after the swap, so the delayed upper bands are clamped as they leave.
  for (auto& band : *output) {
    for (size_t ch = 0; ch < band0_spectra.size(); ++ch) {
      for (float& v : band[ch])
        v = std::min(std::max(v, -32768.f), 32767.f);
    }
  }
}

}  // namespace vrtc
