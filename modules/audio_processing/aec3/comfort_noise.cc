#include "modules/audio_processing/aec3/comfort_noise.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vrtc {
namespace {

constexpr float kNoiseFloor = 17.1267f;

// sqrt(2) sin(2 pi j / 32): random phases from a 32-entry table, the cosine
// read 8 entries on.
const std::array<float, 32>& PhaseTable() {
  static const std::array<float, 32> table = [] {
    std::array<float, 32> t;
    for (size_t j = 0; j < t.size(); ++j)
      t[j] = std::sqrt(2.f) * static_cast<float>(std::sin(2.0 * M_PI * j / 32.0));
    return t;
  }();
  return table;
}

}  // namespace

ComfortNoiseSource::ComfortNoiseSource(uint32_t seed) : seed_(seed), N2_initial_(Spectrum65{}) {
  N2_.fill(1.0e6f);
}

void ComfortNoiseSource::Compute(bool saturated_capture, const Spectrum65& Y2,
                                 ComplexSpectrum* low_band_noise,
                                 ComplexSpectrum* high_band_noise) {
  if (!saturated_capture) {
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
      Y2_smoothed_[k] += 0.1f * (Y2[k] - Y2_smoothed_[k]);
    if (counter_ > 50) {
      // Falls quickly to a lower capture level, creeps up slowly.
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
        const float n = Y2_smoothed_[k] < N2_[k] ? 0.9f * Y2_smoothed_[k] + 0.1f * N2_[k] : N2_[k];
        N2_[k] = n * 1.0002f;
      }
    }
    if (N2_initial_) {
      if (++counter_ == 1000) {
        N2_initial_.reset();
      } else {
        for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
          float& init = (*N2_initial_)[k];
          init = N2_[k] > init ? init + 0.001f * (N2_[k] - init) : N2_[k];
        }
      }
    }
  }
  for (float& n : N2_)
    n = std::max(n, kNoiseFloor);
  if (N2_initial_) {
    for (float& n : *N2_initial_)
      n = std::max(n, kNoiseFloor);
  }

  Spectrum65 N = NoiseSpectrum();
  SqrtInPlace(absl::MakeSpan(N));
  const float high_band_level = std::accumulate(N.begin() + 32, N.end(), 0.f) * (1.f / 33.f);

  const std::array<float, 32>& s = PhaseTable();
  low_band_noise->re[0] = low_band_noise->re[64] = 0.f;
  low_band_noise->im[0] = low_band_noise->im[64] = 0.f;
  high_band_noise->re[0] = high_band_noise->re[64] = 0.f;
  high_band_noise->im[0] = high_band_noise->im[64] = 0.f;
  for (size_t k = 1; k < kFftLengthBy2; ++k) {
    seed_ = (seed_ * 69069u + 1u) & 0x7fffffffu;
    const uint32_t i = seed_ >> 26;
    const float re = s[i];
    const float im = s[(i + 8) & 31];
    low_band_noise->re[k] = N[k] * re;
    low_band_noise->im[k] = N[k] * im;
    high_band_noise->re[k] = high_band_level * re;
    high_band_noise->im[k] = high_band_level * im;
  }
}

SuppressionApplier::SuppressionApplier(int sample_rate_hz, size_t num_capture_channels)
    : num_bands_(static_cast<size_t>(sample_rate_hz / 16000)),
      memory_(num_bands_, std::vector<std::array<float, kBlockSize>>(
                              num_capture_channels, std::array<float, kBlockSize>{})) {}

void SuppressionApplier::Apply(rtc::ArrayView<const ComplexSpectrum> low_band_noise,
                               rtc::ArrayView<const ComplexSpectrum> high_band_noise,
                               const Spectrum65& gain, float high_bands_gain,
                               rtc::ArrayView<const ComplexSpectrum> band0_spectra,
                               Aec3Block* output) {
  Spectrum65 noise_gain;
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
    noise_gain[k] = std::sqrt(std::max(0.f, 1.f - gain[k] * gain[k]));
  const std::array<float, kFftLength>& w = SqrtHanningWindow128();
  const float high_noise_gain =
      0.4f * std::sqrt(std::max(0.f, 1.f - high_bands_gain * high_bands_gain)) / 64.f;

  std::array<float, kFftLength> e;
  for (size_t ch = 0; ch < band0_spectra.size(); ++ch) {
    ComplexSpectrum E = band0_spectra[ch];
    E.im[0] = E.im[kFftLengthBy2] = 0.f;
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      E.re[k] = gain[k] * E.re[k] + noise_gain[k] * low_band_noise[ch].re[k];
      E.im[k] = gain[k] * E.im[k] + noise_gain[k] * low_band_noise[ch].im[k];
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
          v *= high_bands_gain;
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

  for (auto& band : *output) {
    for (size_t ch = 0; ch < band0_spectra.size(); ++ch) {
      for (float& v : band[ch])
        v = std::min(std::max(v, -32768.f), 32767.f);
    }
  }
}

}  // namespace vrtc
