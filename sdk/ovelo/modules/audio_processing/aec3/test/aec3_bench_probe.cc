/*
 * Builds the engine-side runners declared in the probe header. The filter-adapt and subtractor
 * factories build the shared runner classes in the engine's namespace. The ERLE factory returns a
 * local runner whose inputs are all set once in its constructor. Because each runner owns all its
 * state, repeated ProcessBlock calls keep working on the same render history and inputs.
 */
#include "sdk/ovelo/modules/audio_processing/aec3/test/aec3_bench_probe.h"

#include <vector>

#include "api/audio/echo_canceller3_config.h"
#include "modules/audio_processing/aec3/aec3_settings_adapter.h"
#include "modules/audio_processing/aec3/echo_subtractor_options.h"
#include "modules/audio_processing/aec3/erle_estimators.h"
#include "sdk/ovelo/modules/audio_processing/aec3/test/aec3_block_runners.h"

namespace ovelo_test {
namespace {

using vrtc::ovelo::ErleSpectrum;

// Gives the combined ERLE estimator identical inputs on every call, with every channel marked
// converged. Capture power 3e6 against error power 1e6 gives a capture-to-error ratio of 3 in each
// bin.
class EngineErleRunner : public Aec3BlockRunner {
 public:
  explicit EngineErleRunner(size_t capture_channels)
      : rings_(40, 1),
        erle_(0, config_, capture_channels),
        responses_(capture_channels, std::vector<ErleSpectrum>(13)),
        Y2_(capture_channels),
        E2_(capture_channels),
        converged_(capture_channels, true) {
    // Seed 6 fills all 40 slots of the one-channel ring before the first update, whatever
    // capture_channels is.
    vrtc::ovelo::aec3_test_rings::FillWithNoise(&rings_, 1, 6);
    X2_.fill(1e9f);
    for (auto& H2 : responses_)
      for (auto& partition : H2)
        partition.fill(0.1f);
    for (auto& y : Y2_)
      y.fill(3e6f);
    for (auto& e : E2_)
      e.fill(1e6f);
  }
  void ProcessBlock() override {
    erle_.Update(rings_.view(), responses_, X2_, Y2_, E2_, converged_);
  }

 private:
  // erle_ reads config_ in the constructor's initializer list, which works only because config_ is
  // declared above erle_; keep this order.
  const vrtc::ovelo::EchoCanceller3Config config_;
  vrtc::ovelo::aec3_test_rings::AlignedRenderRings rings_;
  vrtc::ovelo::ErleCombinedEstimator erle_;
  vrtc::ovelo::ErleFilterResponses responses_;
  ErleSpectrum X2_;
  std::vector<ErleSpectrum> Y2_;
  std::vector<ErleSpectrum> E2_;
  std::vector<bool> converged_;
};

}  // namespace

std::unique_ptr<Aec3BlockRunner> MakeEngineFilterAdaptRunner(size_t render_channels) {
  return std::make_unique<vrtc::ovelo::aec3_test_rings::FilterAdaptRunner>(render_channels);
}

std::unique_ptr<Aec3BlockRunner> MakeEngineSubtractorRunner(size_t capture_channels) {
  // A default-constructed config is turned into both the settings and the subtractor options, so
  // the runner measures the engine's defaults.
  const vrtc::ovelo::EchoCanceller3Config config;
  return std::make_unique<vrtc::ovelo::aec3_test_rings::SubtractorRunner>(
      vrtc::ovelo::ToAec3Settings(config), capture_channels,
      vrtc::ovelo::EngineEchoSubtractorOptions(config));
}

std::unique_ptr<Aec3BlockRunner> MakeEngineErleRunner(size_t capture_channels) {
  return std::make_unique<EngineErleRunner>(capture_channels);
}

}  // namespace ovelo_test
