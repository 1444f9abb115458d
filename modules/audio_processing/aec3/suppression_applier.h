// Applies the suppression gains to the linear canceller's output: scales the
// band-0 spectrum of each capture channel by the per-bin gains, fills what
// the gains took out with comfort noise, synthesises 64-sample blocks with a
// square-root Hann window and overlap-add, scales the upper bands by one
// gain, adds comfort noise to band 1 and delays the upper bands one block to
// stay aligned with band 0. Gains outside [0, 1] are clamped.
//
//   vrtc::SuppressionApplier applier(16000, /*capture_channels=*/1);
//   applier.Apply({&low, 1}, {&high, 1}, gain, high_gain, {&E, 1}, &capture_block);
//
// Capture thread only. Both libraries build this file (the engine into its
// own namespace, see rtc_base/system/library_namespace.h).
#ifndef MODULES_AUDIO_PROCESSING_AEC3_SUPPRESSION_APPLIER_H_
#define MODULES_AUDIO_PROCESSING_AEC3_SUPPRESSION_APPLIER_H_

#include <array>
#include <cstddef>
#include <vector>

#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/block_fft.h"
#include "rtc_base/array_view.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class SuppressionApplier {
 public:
  SuppressionApplier(int sample_rate_hz, size_t num_capture_channels);

  // Writes every band of `output` ([band][channel][64]); gains are clamped
  // to [0, 1].
  void Apply(rtc::ArrayView<const ComplexSpectrum> low_band_noise,
             rtc::ArrayView<const ComplexSpectrum> high_band_noise,
             const std::array<float, kFftLengthBy2Plus1>& gain, float high_bands_gain,
             rtc::ArrayView<const ComplexSpectrum> band0_spectra,
             Aec3Block* output);

 private:
  const size_t num_bands_;
  BlockFft fft_;
  // [band][channel]: band 0's overlap-add tail, the upper bands' delay.
  std::vector<std::vector<std::array<float, kBlockSize>>> memory_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_SUPPRESSION_APPLIER_H_
