// Comfort noise. ComfortNoiseSource tracks the capture noise floor of one
// channel and makes random-phase noise of that spectrum; a fixed seed gives
// the same noise on every run. SuppressionApplier (suppression_applier.h)
// mixes it in where the suppression gains took signal out.
//
//   vrtc::ComfortNoiseSource noise(/*seed=*/42);
//   vrtc::ComplexSpectrum low, high;
//   noise.Compute(saturated, Y2, &low, &high);
//   vrtc::SuppressionApplier applier(16000, /*capture_channels=*/1);
//   applier.Apply({&low, 1}, {&high, 1}, gain, high_gain, {&E, 1}, &capture_block);
//
// Capture thread only.
#ifndef MODULES_AUDIO_PROCESSING_AEC3_COMFORT_NOISE_H_
#define MODULES_AUDIO_PROCESSING_AEC3_COMFORT_NOISE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "absl/types/optional.h"
#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/block_fft.h"
#include "modules/audio_processing/aec3/erle_tracker.h"
#include "modules/audio_processing/aec3/suppression_applier.h"
#include "rtc_base/array_view.h"

namespace vrtc {

class ComfortNoiseSource {
 public:
  explicit ComfortNoiseSource(uint32_t seed);

  void Compute(bool saturated_capture, const Spectrum65& Y2, ComplexSpectrum* low_band_noise,
               ComplexSpectrum* high_band_noise);
  // The noise power: the initial estimate while it lives, then the tracked one.
  const Spectrum65& NoiseSpectrum() const { return N2_initial_ ? *N2_initial_ : N2_; }

 private:
  uint32_t seed_;
  absl::optional<Spectrum65> N2_initial_;
  Spectrum65 Y2_smoothed_{};
  Spectrum65 N2_;
  int counter_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_COMFORT_NOISE_H_
