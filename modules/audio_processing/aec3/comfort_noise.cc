/*
 * Tracks the noise power of each capture channel and turns it into random-phase comfort noise.
 * Compute smooths the capture power and lets a slow tracker N2_ follow it. For the first 1000
 * unsaturated blocks, a separate initial estimate shapes the noise instead. Saturated blocks
 * freeze every estimate but still yield noise. seed_ runs on through every channel and call.
 */
#include "modules/audio_processing/aec3/comfort_noise.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// sqrt(2) sin(2 pi j / 32): random phases from a 32-entry table, the cosine
// read 8 entries on.
const std::array<float, 32>& PhaseTable() {
  // Built once, on first use. Since the second phase is read 8 entries on, re^2 + im^2 is 2 for
  // every index.
  static const std::array<float, 32> table = [] {
    std::array<float, 32> t;
    for (size_t j = 0; j < t.size(); ++j)
      t[j] = std::sqrt(2.f) * static_cast<float>(std::sin(2.0 * M_PI * j / 32.0));
    return t;
  }();
  return table;
}

}  // namespace

float ComfortNoiseFloorFromDbfs(float dbfs) {
  // 20 log10(32768): 0 dBFS is a full-scale 16-bit signal.
  constexpr float kFullScaleDb = 90.30899810791016f;
  // Example: dbfs = -80.309 gives exponent (-80.309 + 90.309) x 0.1 = 1, so the floor is 64 x 10 =
  // 640.
  return 64.f * std::pow(10.f, (dbfs + kFullScaleDb) * 0.1f);
}

ComfortNoiseSource::ComfortNoiseSource(uint32_t seed, size_t num_channels,
                                       const Options& options)
    : options_(options),
      seed_(seed),
      N2_initial_(num_channels, PowerSpectrum{}),
      Y2_smoothed_(num_channels, PowerSpectrum{}),
      N2_(num_channels, PowerSpectrum{}) {
  // The tracker starts high and falls to the capture level once it begins updating. The initial
  // estimates start at zero and are lifted to the floor in the first Compute.
  for (PowerSpectrum& n : N2_)
    n.fill(1.0e6f);
}

void ComfortNoiseSource::Compute(bool saturated_capture, rtc::ArrayView<const PowerSpectrum> Y2,
                                 rtc::ArrayView<ComplexSpectrum> low_band_noise,
                                 rtc::ArrayView<ComplexSpectrum> high_band_noise) {
  const size_t num_channels = N2_.size();
  if (!saturated_capture) {
    for (size_t ch = 0; ch < num_channels; ++ch) {
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
        Y2_smoothed_[ch][k] += 0.1f * (Y2[ch][k] - Y2_smoothed_[ch][k]);
    }
    // counter_ is read here before it is incremented below, so tracking starts on the 52nd
    // unsaturated block. counter_ then stops at 1000, so tracking stays on.
    if (counter_ > 50) {
      // Falls quickly to a lower capture level, creeps up slowly.
      for (size_t ch = 0; ch < num_channels; ++ch) {
        for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
          const float smoothed = Y2_smoothed_[ch][k];
          const float n = smoothed < N2_[ch][k] ? 0.9f * smoothed + 0.1f * N2_[ch][k] : N2_[ch][k];
          N2_[ch][k] = n * 1.0002f;
        }
      }
    }
    if (has_initial_) {
      if (++counter_ == 1000) {
        has_initial_ = false;
      } else {
        for (size_t ch = 0; ch < num_channels; ++ch) {
          for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
            float& init = N2_initial_[ch][k];
            // Falls straight to a lower tracked value but rises by only 0.1% of the gap per block;
            // from 100 toward 1100 it moves to 101.
            init = N2_[ch][k] > init ? init + 0.001f * (N2_[ch][k] - init) : N2_[ch][k];
          }
        }
      }
    }
  }
  for (size_t ch = 0; ch < num_channels; ++ch) {
    for (float& n : N2_[ch])
      n = std::max(n, options_.noise_floor);
    if (has_initial_) {
      for (float& n : N2_initial_[ch])
        n = std::max(n, options_.noise_floor);
    }
  }

  const std::array<float, 32>& s = PhaseTable();
  for (size_t ch = 0; ch < num_channels; ++ch) {
    // The initial estimate shapes the noise while it lives.
    PowerSpectrum N = has_initial_ ? N2_initial_[ch] : N2_[ch];
    SqrtInPlace(absl::MakeSpan(N));
    // Mean amplitude of bins 32 to the end, divided by 33, applied flat to every upper-band bin.
    const float high_band_level = std::accumulate(N.begin() + 32, N.end(), 0.f) * (1.f / 33.f);
    ComplexSpectrum& low = low_band_noise[ch];
    ComplexSpectrum& high = high_band_noise[ch];
    low.re[0] = low.re[64] = 0.f;
    low.im[0] = low.im[64] = 0.f;
    high.re[0] = high.re[64] = 0.f;
    high.im[0] = high.im[64] = 0.f;
    for (size_t k = 1; k < kFftLengthBy2; ++k) {
      // Linear congruential step kept to 31 bits. The top 5 bits pick one of the 32 phases, and (i
      // + 8) & 31 wraps, so i = 28 reads entry 4.
      seed_ = (seed_ * 69069u + 1u) & 0x7fffffffu;
      const uint32_t i = seed_ >> 26;
      const float re = s[i];
      const float im = s[(i + 8) & 31];
      low.re[k] = N[k] * re;
      low.im[k] = N[k] * im;
      high.re[k] = high_band_level * re;
      high.im[k] = high_band_level * im;
    }
  }
}

}  // namespace vrtc
