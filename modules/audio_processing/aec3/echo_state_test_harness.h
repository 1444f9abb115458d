// Test harness for the echo state and what builds on it: a render history
// fed one block per capture block, and hand-made subtractor results.
#ifndef MODULES_AUDIO_PROCESSING_AEC3_ECHO_STATE_TEST_HARNESS_H_
#define MODULES_AUDIO_PROCESSING_AEC3_ECHO_STATE_TEST_HARNESS_H_

#include <memory>
#include <vector>

#include "modules/audio_processing/aec3/aec3_test_util.h"
#include "modules/audio_processing/aec3/echo_state.h"
#include "modules/audio_processing/aec3/render_delay_buffer.h"

namespace vrtc {
namespace aec3_test {

class EchoStateHarness {
 public:
  explicit EchoStateHarness(const Aec3Settings& settings, size_t num_bands = 1)
      : settings_(settings),
        buffer_(RenderDelayBuffer::Create(settings, 16000 * static_cast<int>(num_bands), 1)),
        state_(settings, 1),
        render_(MakeAec3Block(num_bands, 1)),
        frequency_responses_(1, std::vector<Spectrum65>(settings.filter.refined.partitions,
                                                         Spectrum65{})),
        impulse_responses_(1, std::vector<float>(settings.filter.refined.partitions * 64, 0.f)),
        E2_(1),
        Y2_(1),
        results_(1),
        noise_(7, 1.f) {
    buffer_->ResetAlignment();
    for (auto& v : E2_) v.fill(1000.f);
    for (auto& v : Y2_) v.fill(1000.f);
  }

  // One block of render with the given amplitude, then the echo state
  // update with the given filter errors (relative to y2). Returns whether
  // the aligned render block (at filter delay 0) is active: the history
  // lags the newest render by the buffer's delay at first.
  bool Step(float render_amplitude, bool converged, bool delay_given = false,
            bool saturated_capture = false) {
    for (auto& band : render_)
      for (float& v : band[0]) v = render_amplitude * noise_.Next();
    buffer_->InsertRenderBlock(render_);
    buffer_->PrepareCaptureProcessing();
    SubtractorResult& r = results_[0];
    r.y2 = 1e8f;
    r.e2_refined = converged ? 1e6f : 1e8f;
    r.e2_coarse = 1e8f;
    state_.UpdateCaptureSaturation(saturated_capture);
    absl::optional<EchoDelayEstimate> delay;
    if (delay_given) delay = EchoDelayEstimate(EchoDelayEstimate::Quality::kRefined, 3);
    state_.Update(delay, frequency_responses_, impulse_responses_, buffer_->RenderHistory(), E2_,
                  Y2_, results_);
    float energy = 0.f;
    for (float v : buffer_->RenderHistory().Block(0)[0][0]) energy += v * v;
    return energy > settings_.render_levels.active_render_limit *
                        settings_.render_levels.active_render_limit * kBlockSize;
  }

  EchoState& state() { return state_; }
  RenderDelayBuffer& buffer() { return *buffer_; }
  const RenderHistoryView& history() { return buffer_->RenderHistory(); }
  const Aec3Block& render() const { return render_; }

 private:
  const Aec3Settings settings_;
  std::unique_ptr<RenderDelayBuffer> buffer_;
  EchoState state_;
  Aec3Block render_;
  FilterFrequencyResponses frequency_responses_;
  std::vector<std::vector<float>> impulse_responses_;
  std::vector<Spectrum65> E2_;
  std::vector<Spectrum65> Y2_;
  std::vector<SubtractorResult> results_;
  NoiseSource noise_;
};

}  // namespace aec3_test
}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_ECHO_STATE_TEST_HARNESS_H_
