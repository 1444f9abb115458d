// Compiled against the engine's headers, as engine_gain_components.cc: only
// the component interface crosses into the report.
#include "tools/audio_quality/engine_echo_canceller3_component.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "api/audio/echo_canceller3_config.h"
#include "engine/modules/audio_processing/echo_canceller3_factory.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/include/echo_control.h"

namespace audio_quality {
namespace {

// The second loudspeaker's share of the far end in the panned stereo render.
constexpr float kSecondChannelGain = 0.5f;

class EngineEchoCanceller3Component : public QualityComponent {
 public:
  EngineEchoCanceller3Component(int rate, int render_channels)
      : rate_(rate),
        render_channels_(render_channels),
        frame_(static_cast<size_t>(rate / 100)),
        aec_(OveloEngine::EchoCanceller3Factory(vrtc::ovelo::EchoCanceller3Config())
                 .Create(rate, render_channels, 1)),
        render_(rate, render_channels, rate, render_channels, rate, render_channels),
        capture_(rate, 1, rate, 1, rate, 1) {}

  std::string name() const override {
    return render_channels_ == 1 ? "engine echo canceller"
                                 : "engine echo canceller, stereo render (panned)";
  }

  double ReportedErlDb() const override { return aec_->GetEchoMetrics().erl_db; }
  double ReportedDelayMs() const override { return aec_->GetEchoMetrics().delay_ms; }

  void Process(const int16_t* far, int16_t* mic) override {
    // The engine's buffer holds samples on the 16-bit scale as floats.
    for (int ch = 0; ch < render_channels_; ++ch) {
      const float gain = ch == 0 ? 1.f : kSecondChannelGain;
      float* channel = render_.channels()[ch];
      for (size_t i = 0; i < frame_; ++i)
        channel[i] = gain * far[i];
    }
    if (rate_ > 16000)
      render_.SplitIntoBands();
    aec_->AnalyzeRenderFrame(&render_);

    std::copy(mic, mic + frame_, capture_.channels()[0]);
    aec_->AnalyzeCaptureFrame(&capture_);
    if (rate_ > 16000)
      capture_.SplitIntoBands();
    aec_->ProcessCaptureFrame(&capture_, /*level_change=*/false);
    if (rate_ > 16000)
      capture_.MergeBands();
    const float* out = capture_.channels()[0];
    for (size_t i = 0; i < frame_; ++i)
      mic[i] = static_cast<int16_t>(std::clamp(std::round(out[i]), -32768.f, 32767.f));
  }

 private:
  const int rate_;
  const int render_channels_;
  const size_t frame_;
  std::unique_ptr<vrtc::ovelo::EchoControl> aec_;
  vrtc::ovelo::AudioBuffer render_;
  vrtc::ovelo::AudioBuffer capture_;
};

class EngineModuleOwnEchoCancellerComponent : public QualityComponent {
 public:
  explicit EngineModuleOwnEchoCancellerComponent(int rate) : format_(rate, 1) {
    vrtc::ovelo::AudioProcessingBuilder builder;
    builder.config.echo_canceller.enabled = true;
    module_ = builder.Create();
  }

  std::string name() const override {
    return "engine echo canceller, made by the processing module without a factory";
  }

  double ReportedErlDb() const override {
    return stats_.echo_return_loss ? *stats_.echo_return_loss : std::nan("");
  }
  double ReportedDelayMs() const override {
    return stats_.delay_ms ? *stats_.delay_ms : std::nan("");
  }

  void Process(const int16_t* far, int16_t* mic) override {
    render_.assign(far, far + format_.num_frames());
    module_->ProcessReverseStream(render_.data(), format_, format_, render_.data());
    // No device delay is reported (the factory-made component reports none
    // either): the canceller's render alignment is then the whole path's.
    module_->ProcessStream(mic, format_, format_, mic);
    // The module hands on one statistics record between two reads and keeps
    // the older one while unread: read once only at the end, the figures
    // would be those of the first frame (the canceller's starting delay).
    // Reading every frame, as a caller's stats timer would, keeps them those
    // of the latest frame.
    stats_ = module_->GetStatistics();
  }

 private:
  const vrtc::ovelo::StreamConfig format_;
  rtc::ovelo::scoped_refptr<vrtc::ovelo::AudioProcessing> module_;
  std::vector<int16_t> render_;
  vrtc::ovelo::AudioProcessingStats stats_;
};

}  // namespace

std::unique_ptr<QualityComponent> MakeEngineEchoCanceller3(int rate, int render_channels) {
  return std::make_unique<EngineEchoCanceller3Component>(rate, render_channels);
}

std::unique_ptr<QualityComponent> MakeEngineModuleOwnEchoCanceller(int rate) {
  return std::make_unique<EngineModuleOwnEchoCancellerComponent>(rate);
}

}  // namespace audio_quality
