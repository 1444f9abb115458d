/*
 * Builds the engine's subtractor with the hangover kill switch set only while it is constructed,
 * then feeds it one aligned render block and one capture block at a time. For each block it
 * records the refined and coarse errors, their echo estimates, the error spectra and the reseed
 * flag.
 */
#include "sdk/ovelo/modules/audio_processing/aec3/test/subtractor_probe.h"

#include "api/audio/echo_canceller3_config.h"
#include "modules/audio_processing/aec3/aec3_settings_adapter.h"
#include "modules/audio_processing/aec3/echo_subtractor.h"
#include "modules/audio_processing/aec3/echo_subtractor_options.h"
#include "modules/audio_processing/aec3/narrow_band_detector.h"
#include "sdk/ovelo/modules/audio_processing/aec3/test/aligned_render_rings.h"
#include "system_wrappers/include/field_trial.h"

namespace ovelo_test {

std::vector<SubtractorBlock> RunEngineSubtractor(const std::vector<std::array<float, 64>>& render,
                                                 const std::vector<std::array<float, 64>>& capture,
                                                 bool kill_hangover, int exit_initial_state_block) {
  using namespace vrtc::ovelo;  // NOLINT: test probe over the engine's names
  // The trial text has to be in place before the settings, the options and the subtractor are
  // built, and it is cleared right after them.
  field_trial::SetFieldTrialTextForTesting(
      kill_hangover ? "VRTC-Aec3CoarseFilterResetHangoverKillSwitch/Enabled/" : nullptr);
  const EchoCanceller3Config config;
  const Aec3Settings settings = ToAec3Settings(config);
  EchoSubtractor subtractor(settings, 1, 1, DetectAec3Optimization(),
                            EngineEchoSubtractorOptions(config));
  field_trial::SetFieldTrialTextForTesting(nullptr);
  NarrowBandDetector detector(settings);
  aec3_test_rings::AlignedRenderRings rings(40, 1);
  std::vector<SubtractorResult> results(1);
  std::vector<SubtractorBlock> out(render.size());
  for (size_t b = 0; b < render.size(); ++b) {
    // The initial state ends before this block is processed; an index outside the run never ends
    // it.
    if (static_cast<int>(b) == exit_initial_state_block)
      subtractor.ExitInitialState();
    // Each push returns the history with the newest block aligned, and the detector is updated
    // from it at delay 0 before Process, the same order as the SDK run.
    const RenderHistoryView& history = rings.Push({render[b]});
    detector.Update(history, size_t{0});
    // The capture is wrapped as a one-channel vector, and results has one entry, read back at
    // index 0.
    subtractor.Process(history, std::vector<std::array<float, 64>>{capture[b]}, detector, false,
                       &results);
    const SubtractorResult& r = results[0];
    // The reseed flag is read after Process, so it belongs to this block.
    out[b] = {r.e_refined, r.e_coarse,   r.s_refined,
              r.s_coarse,  r.E2_refined, r.E2_coarse, subtractor.coarse_filter_reseeded(0)};
  }
  return out;
}

}  // namespace ovelo_test
