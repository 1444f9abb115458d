// Comfort noise. ComfortNoiseSource tracks the capture noise floor of its
// capture channels and makes random-phase noise of that spectrum; a fixed
// seed gives the same noise on every run. SuppressionApplier
// (suppression_applier.h) mixes it in where the suppression gains took
// signal out.
//
// By default a source serves one channel with the SDK's fixed floor and
// reports the initial estimate while it lives; the engine runs one source
// for all its capture channels (one random state running across them), with
// the floor from its configuration, and always reports the long-term
// estimate:
//
//   vrtc::ComfortNoiseSource noise(/*seed=*/42);
//   vrtc::ComplexSpectrum low, high;
//   noise.Compute(saturated, Y2, &low, &high);
//
//   vrtc::ComfortNoiseSource::Options options;
//   options.noise_floor = vrtc::ComfortNoiseFloorFromDbfs(config.comfort_noise.noise_floor_dbfs);
//   options.report_long_term_estimate = true;
//   vrtc::ComfortNoiseSource shared(42, /*num_channels=*/2, options);
//   shared.Compute(saturated, Y2_per_channel, low_per_channel, high_per_channel);
//
// Capture thread only. Both libraries build this file (the engine into its
// own namespace, see rtc_base/system/library_namespace.h).
#ifndef MODULES_AUDIO_PROCESSING_AEC3_COMFORT_NOISE_H_
#define MODULES_AUDIO_PROCESSING_AEC3_COMFORT_NOISE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/block_fft.h"
#include "modules/audio_processing/aec3/suppression_applier.h"
#include "rtc_base/array_view.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

// The noise power floor per bin for a floor level in dBFS (relative to a
// full-scale 16-bit sine): 64 x 10^((dbfs + 20 log10(32768)) / 10).
float ComfortNoiseFloorFromDbfs(float dbfs);

class ComfortNoiseSource {
 public:
  using PowerSpectrum = std::array<float, kFftLengthBy2Plus1>;

  struct Options {
    // The lowest noise power per bin (the SDK's fixed floor, about -96 dBFS).
    float noise_floor = 17.1267f;
    // NoiseSpectrum gives the long-term estimate even while the initial one
    // still shapes the noise.
    bool report_long_term_estimate = false;
  };

  explicit ComfortNoiseSource(uint32_t seed) : ComfortNoiseSource(seed, 1, Options()) {}
  // Every channel's state is sized here.
  ComfortNoiseSource(uint32_t seed, size_t num_channels, const Options& options);

  // One view entry per channel; the random state runs on across channels.
  void Compute(bool saturated_capture, rtc::ArrayView<const PowerSpectrum> Y2,
               rtc::ArrayView<ComplexSpectrum> low_band_noise,
               rtc::ArrayView<ComplexSpectrum> high_band_noise);
  void Compute(bool saturated_capture, const PowerSpectrum& Y2, ComplexSpectrum* low_band_noise,
               ComplexSpectrum* high_band_noise) {
    Compute(saturated_capture, rtc::ArrayView<const PowerSpectrum>(&Y2, 1),
            rtc::ArrayView<ComplexSpectrum>(low_band_noise, 1),
            rtc::ArrayView<ComplexSpectrum>(high_band_noise, 1));
  }
  // The noise power of `channel`: the initial estimate while it lives
  // (unless the options ask for the long-term one), then the tracked one.
  const PowerSpectrum& NoiseSpectrum(size_t channel = 0) const {
    return has_initial_ && !options_.report_long_term_estimate ? N2_initial_[channel]
                                                               : N2_[channel];
  }

 private:
  const Options options_;
  uint32_t seed_;
  bool has_initial_ = true;
  std::vector<PowerSpectrum> N2_initial_;
  std::vector<PowerSpectrum> Y2_smoothed_;
  std::vector<PowerSpectrum> N2_;
  int counter_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_COMFORT_NOISE_H_
