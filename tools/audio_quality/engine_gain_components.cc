// The audio engine library's gain controllers as quality components, in the
// same report binary as the SDK's: this file is compiled against the
// engine's headers (its namespaces and runtime), and only the component
// interface crosses over. Each 10 ms block goes through the engine's audio
// buffer as on its capture path.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "modules/audio_processing/agc2/gain_controller2.h"
#include "modules/audio_processing/audio_buffer.h"
#include "tools/audio_quality/quality_component.h"

namespace audio_quality {
namespace {

class EngineAgc2Adaptive : public QualityComponent {
 public:
  explicit EngineAgc2Adaptive(int rate)
      : buffer_(rate, 1, rate, 1, rate, 1),
        agc2_(AdaptiveConfig(), vrtc::ovelo::InputVolumeController::Config(), rate, /*num_channels=*/1,
              /*use_internal_vad=*/true),
        samples_(rate / 100) {}

  std::string name() const override { return "engine GC2 adaptive digital"; }

  void Process(const int16_t*, int16_t* mic) override {
    // The engine's buffer holds samples on the 16-bit scale as floats.
    float* channel = buffer_.channels()[0];
    for (size_t i = 0; i < samples_; ++i) channel[i] = mic[i];
    agc2_.Analyze(/*applied_input_volume=*/255, buffer_);
    agc2_.Process(absl::nullopt, /*input_volume_changed=*/false, &buffer_);
    for (size_t i = 0; i < samples_; ++i) {
      mic[i] = static_cast<int16_t>(std::clamp(channel[i], -32768.0f, 32767.0f));
    }
  }

 private:
  static vrtc::ovelo::GainController2Config AdaptiveConfig() {
    vrtc::ovelo::GainController2Config config;
    config.enabled = true;
    config.adaptive_digital.enabled = true;
    return config;
  }

  vrtc::ovelo::AudioBuffer buffer_;
  vrtc::ovelo::GainController2 agc2_;
  const size_t samples_;
};

}  // namespace

std::unique_ptr<QualityComponent> MakeEngineAgc2Adaptive(int rate) {
  return std::make_unique<EngineAgc2Adaptive>(rate);
}

}  // namespace audio_quality
