#include "tools/audio_quality/processing_module_component.h"

#include <string>

#include "api/audio/audio_frame.h"
#include "modules/audio_processing/include/audio_processing_builder.h"
#include "rtc_base/vexo_global_config.h"

namespace audio_quality {
namespace {

class ProcessingModuleComponent : public QualityComponent {
 public:
  explicit ProcessingModuleComponent(int rate) : rate_(rate) {
    // The SDK's default: no howling detection.
    static VexoGlobalConfig* global = [] {
      VexoGlobalConfig* g = VexoGlobalConfig::CreateForTesting().release();
      g->DisableHowlingDetect = true;
      return g;
    }();
    apm_ = vrtc::AudioProcessingBuilder().SetGlobalConfig(global).Create();
    vrtc::AudioProcessing::Config config = apm_->GetConfig();
    config.high_pass_filter.enabled = true;
    config.echo_canceller.enabled = true;
    config.noise_suppression.enabled = true;
    config.noise_suppression.level = vrtc::AudioProcessing::Config::NoiseSuppression::kHigh;
    config.voice_detection.enabled = true;
    config.residual_echo_detector.enabled = true;
    // What the SDK's "agc1_config_list" default forces.
    config.gain_controller1.enabled = true;
    config.gain_controller1.mode = vrtc::AudioProcessing::Config::GainController1::kFixedDigital;
    config.gain_controller1.target_level_dbfs = 15;
    config.gain_controller1.compression_gain_db = 6;
    config.gain_controller1.enable_limiter = true;
    apm_->ApplyConfig(config);
  }

  std::string name() const override { return "processing module (production)"; }

  void Process(const int16_t* far, int16_t* mic) override {
    const size_t frames = static_cast<size_t>(rate_ / 100);
    // Without a far end the loudspeaker is silent (null data is silence).
    render_.UpdateFrame(0, far, frames, rate_, vrtc::AudioFrame::kNormalSpeech, vrtc::AudioFrame::kVadUnknown, 1);
    apm_->ProcessReverseStream(&render_);
    capture_.UpdateFrame(0, mic, frames, rate_, vrtc::AudioFrame::kNormalSpeech, vrtc::AudioFrame::kVadUnknown, 1);
    apm_->set_stream_delay_ms(0);
    apm_->ProcessStream(&capture_);
    const int16_t* out = capture_.data();
    for (size_t i = 0; i < frames; ++i) mic[i] = out[i];
  }

 private:
  const int rate_;
  rtc::scoped_refptr<vrtc::AudioProcessing> apm_;
  vrtc::AudioFrame render_;
  vrtc::AudioFrame capture_;
};

}  // namespace

std::unique_ptr<QualityComponent> MakeProcessingModule(int rate) {
  return std::make_unique<ProcessingModuleComponent>(rate);
}

}  // namespace audio_quality
