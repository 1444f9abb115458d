// Test only: the engine's linear stage (its echo subtractor with the
// engine's options, one render and one capture channel, the engine's
// default configuration) run over given render and capture blocks, with
// its outputs in plain types, so a test built against the SDK's headers can
// compare them with the SDK's subtractor.
//
//   std::vector<ovelo_test::SubtractorBlock> out =
//       ovelo_test::RunEngineSubtractor(render, capture, /*kill_hangover=*/true, 100);
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_SUBTRACTOR_PROBE_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_SUBTRACTOR_PROBE_H_

#include <array>
#include <vector>

namespace ovelo_test {

struct SubtractorBlock {
  std::array<float, 64> e_refined;
  std::array<float, 64> e_coarse;
  std::array<float, 64> s_refined;
  std::array<float, 64> s_coarse;
  std::array<float, 65> E2_refined;
  std::array<float, 65> E2_coarse;
  bool coarse_reseeded = false;
};

// `kill_hangover` enables "VRTC-Aec3CoarseFilterResetHangoverKillSwitch" for
// the run; the initial state ends before block `exit_initial_state_block`.
std::vector<SubtractorBlock> RunEngineSubtractor(const std::vector<std::array<float, 64>>& render,
                                                 const std::vector<std::array<float, 64>>& capture,
                                                 bool kill_hangover, int exit_initial_state_block);

}  // namespace ovelo_test

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_SUBTRACTOR_PROBE_H_
