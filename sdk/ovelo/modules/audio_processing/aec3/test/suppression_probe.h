// Test only: the shared suppression filter, spectrum averager, dominant
// nearend detector and comfort noise source run over given inputs, with the
// results in plain types. RunSuppressionChain (suppression_cross_runner.h)
// builds in either library's namespace; RunEngineSuppression runs the
// engine's build, so a test built against the SDK's headers compares the
// two on the same inputs.
//
//   ovelo_test::SuppressionCrossOutput engine = ovelo_test::RunEngineSuppression(input);
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_SUPPRESSION_PROBE_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_SUPPRESSION_PROBE_H_

#include <array>
#include <vector>

namespace ovelo_test {

using Bins65 = std::array<float, 65>;
using Samples64 = std::array<float, 64>;

// One entry per block, 48 kHz (three bands), one capture channel.
struct SuppressionCrossInput {
  std::vector<Bins65> gain, E_re, E_im;
  std::vector<float> high_bands_gain;
  std::vector<Samples64> band1, band2;
  std::vector<Bins65> capture_power, nearend, residual_echo;
  std::vector<bool> saturated;
};

struct SuppressionCrossOutput {
  std::vector<std::array<Samples64, 3>> blocks;
  std::vector<Bins65> averaged_nearend;
  std::vector<Bins65> noise_spectrum;
  std::vector<bool> nearend_state;
};

SuppressionCrossOutput RunEngineSuppression(const SuppressionCrossInput& input);

}  // namespace ovelo_test

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_SUPPRESSION_PROBE_H_
