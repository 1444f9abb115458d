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

}  // namespace vrtc
