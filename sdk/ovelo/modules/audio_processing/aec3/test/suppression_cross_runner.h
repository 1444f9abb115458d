// Test only: one block loop over the shared suppression classes (comfort
// noise, averager, nearend detector, suppression filter) with the SDK's
// defaults, in whichever library's namespace the including file builds.
//
//   ovelo_test::SuppressionCrossOutput out = vrtc::suppression_cross::Run(input);
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_SUPPRESSION_CROSS_RUNNER_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_SUPPRESSION_CROSS_RUNNER_H_

#include <cstddef>

#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/aec3_settings.h"
#include "modules/audio_processing/aec3/comfort_noise.h"
#include "modules/audio_processing/aec3/nearend_dominance_detector.h"
#include "modules/audio_processing/aec3/power_moving_average.h"
#include "modules/audio_processing/aec3/suppression_applier.h"
#include "rtc_base/system/library_namespace.h"
#include "sdk/ovelo/modules/audio_processing/aec3/test/suppression_probe.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace suppression_cross {

// Each block runs through four steps in order: comfort noise from the saturation flag and capture
// power, an average of the near end, a detector update, and the suppression filter. Each stage's
// output for the block is recorded. Every input vector must be at least as long as `in.gain`,
// because the loop runs over its size.
inline ovelo_test::SuppressionCrossOutput Run(const ovelo_test::SuppressionCrossInput& in) {
  // A fixed seed makes both builds draw the same comfort noise.
  ComfortNoiseSource noise(42);
  SpectrumAverager averager(2);
  NearendDominanceDetector detector{Aec3Settings::Suppressor::DominantNearendDetection()};
  SuppressionApplier applier(48000, 1);
  ovelo_test::SuppressionCrossOutput out;
  for (size_t b = 0; b < in.gain.size(); ++b) {
    ComplexSpectrum low, high;
    noise.Compute(in.saturated[b], in.capture_power[b], &low, &high);
    std::array<float, kFftLengthBy2Plus1> averaged;
    averager.Average(in.nearend[b], &averaged);
    // The detector reads the noise spectrum after this block's Compute, so it sees the current
    // block's noise.
    detector.Update(averaged, in.residual_echo[b], noise.NoiseSpectrum(), false);
    ComplexSpectrum E;
    E.re = in.E_re[b];
    E.im = in.E_im[b];
    // A fresh three-band block is made each iteration; band 0 comes back from Apply, and bands 1
    // and 2 are taken from the input.
    Aec3Block block = MakeAec3Block(3, 1);
    block[1][0] = in.band1[b];
    block[2][0] = in.band2[b];
    // Each span has length one, for the single capture channel.
    applier.Apply({&low, 1}, {&high, 1}, in.gain[b], in.high_bands_gain[b], {&E, 1}, &block);
    out.blocks.push_back({block[0][0], block[1][0], block[2][0]});
    out.averaged_nearend.push_back(averaged);
    out.noise_spectrum.push_back(noise.NoiseSpectrum());
    out.nearend_state.push_back(detector.IsNearendState());
  }
  return out;
}

}  // namespace suppression_cross
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_SUPPRESSION_CROSS_RUNNER_H_
