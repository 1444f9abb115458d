// Test only: drives the engine's echo path state block by block over render
// rings filled directly (the newest block aligned, a delay of zero), with
// idle filters (zero responses) and capture outputs the test chooses.
//
//   vrtc::ovelo::aec3_test_rings::EchoPathDriver driver(config, /*capture=*/1);
//   driver.Step(driver.ConstantBlock(1000.f));   // one render and capture block
//   EXPECT_FALSE(driver.state().InInitialState());
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_ECHO_PATH_DRIVER_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_ECHO_PATH_DRIVER_H_

#include <array>
#include <cstddef>
#include <random>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio/echo_canceller3_config.h"
#include "modules/audio_processing/aec3/subtractor_result.h"
#include "sdk/ovelo/modules/audio_processing/aec3/echo_path_state.h"
#include "sdk/ovelo/modules/audio_processing/aec3/test/aligned_render_rings.h"

namespace vrtc {
namespace ovelo {
namespace aec3_test_rings {

class EchoPathDriver {
 public:
  using Spectrum = std::array<float, kFftLengthBy2Plus1>;
  using RenderBlock = std::vector<std::array<float, kBlockSize>>;

  EchoPathDriver(const EchoCanceller3Config& config, size_t capture_channels,
                 size_t render_channels = 1)
      : rings_(40, render_channels),
        state_(config, capture_channels),
        render_channels_(render_channels),
        H2_(capture_channels,
            std::vector<Spectrum>(config.filter.refined.length_blocks, Spectrum{})),
        h_(capture_channels,
           std::vector<float>(config.filter.refined.length_blocks * kBlockSize, 0.f)),
        E2_(capture_channels, Spectrum{}),
        Y2_(capture_channels, Spectrum{}),
        outputs_(capture_channels) {
    for (SubtractorResult& r : outputs_)
      r = SubtractorResult();
  }

  // Every sample of every render channel at `level`.
  RenderBlock ConstantBlock(float level) const {
    RenderBlock block(render_channels_);
    for (auto& channel : block)
      channel.fill(level);
    return block;
  }
  RenderBlock NoiseBlock(float rms) {
    std::normal_distribution<float> noise(0.f, rms);
    RenderBlock block(render_channels_);
    for (auto& channel : block) {
      for (float& v : channel)
        v = noise(rng_);
    }
    return block;
  }

  // Pushes `render` and updates the state with it.
  void Step(const RenderBlock& render, bool capture_saturated = false,
            const absl::optional<EchoDelayEstimate>& external_delay = absl::nullopt) {
    rings_.Push(render);
    state_.SetCaptureSaturation(capture_saturated);
    state_.Update(external_delay, H2_, h_, rings_.view(), E2_, Y2_, outputs_);
  }
  void Steps(int n, float rms, bool capture_saturated = false,
             const absl::optional<EchoDelayEstimate>& external_delay = absl::nullopt) {
    for (int i = 0; i < n; ++i)
      Step(NoiseBlock(rms), capture_saturated, external_delay);
  }

  EchoPathState& state() { return state_; }
  const RenderHistoryView& render() const { return rings_.view(); }
  AlignedRenderRings& rings() { return rings_; }
  std::vector<SubtractorResult>& outputs() { return outputs_; }
  std::vector<Spectrum>& Y2() { return Y2_; }
  std::vector<Spectrum>& E2() { return E2_; }

 private:
  std::mt19937 rng_{7};
  AlignedRenderRings rings_;
  EchoPathState state_;
  const size_t render_channels_;
  ErleFilterResponses H2_;
  std::vector<std::vector<float>> h_;
  std::vector<Spectrum> E2_;
  std::vector<Spectrum> Y2_;
  std::vector<SubtractorResult> outputs_;
};

}  // namespace aec3_test_rings
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_ECHO_PATH_DRIVER_H_
