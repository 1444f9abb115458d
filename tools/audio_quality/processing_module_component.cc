/*
 * Wraps the audio processing module as a QualityComponent. The constructor builds one module per
 * instance and configures it so that the stages up to and including the requested ModuleStage run.
 * Process feeds each 10 ms block in as a render frame and then a capture frame, and copies the
 * processed capture back into the microphone block. Every instance shares one global config, made
 * on the first construction, with howling detection disabled. ReportedErlDb reads the module's
 * statistics gathered by those Process calls.
 */
#include "tools/audio_quality/processing_module_component.h"

#include <cmath>
#include <string>

#include "api/audio/audio_frame.h"
#include "modules/audio_processing/include/audio_processing_builder.h"
#include "rtc_base/vexo_global_config.h"

namespace audio_quality {
namespace {

class ProcessingModuleComponent : public QualityComponent {
 public:
  ProcessingModuleComponent(int rate, ModuleStage last) : rate_(rate), last_(last) {
    // The SDK's default: no howling detection.
    static VexoGlobalConfig* global = [] {
      // The config is released from its owner and never freed, so the pointer handed to every
      // module built later stays valid.
      VexoGlobalConfig* g = VexoGlobalConfig::CreateForTesting().release();
      g->DisableHowlingDetect = true;
      return g;
    }();
    apm_ = vrtc::AudioProcessingBuilder().SetGlobalConfig(global).Create();
    vrtc::AudioProcessing::Config config = apm_->GetConfig();
    config.high_pass_filter.enabled = true;
    // The stage checks rely on ModuleStage's declared order: kNoiseSuppression, for example, turns
    // on the echo canceller and noise suppression but leaves gain control off.
    config.echo_canceller.enabled = last >= ModuleStage::kEchoCanceller;
    config.noise_suppression.enabled = last >= ModuleStage::kNoiseSuppression;
    config.noise_suppression.level = vrtc::AudioProcessing::Config::NoiseSuppression::kHigh;
    config.voice_detection.enabled = true;
    config.residual_echo_detector.enabled = true;
    // What the SDK's "agc1_config_list" default forces.
    config.gain_controller1.enabled = true;
    config.gain_controller1.mode = vrtc::AudioProcessing::Config::GainController1::kFixedDigital;
    config.gain_controller1.target_level_dbfs = 15;
    config.gain_controller1.compression_gain_db = 6;
    // Only kAll turns the limiter on; kGainControlNoLimiter runs the same fixed-digital gain
    // without it.
    config.gain_controller1.enable_limiter = last == ModuleStage::kAll;
    config.gain_controller1.enabled = last >= ModuleStage::kGainControlNoLimiter;
    apm_->ApplyConfig(config);
  }

  // kAll breaks out of the switch and takes the production name below.
  std::string name() const override {
    switch (last_) {
      case ModuleStage::kHighPass:
        return "processing module: high-pass only";
      case ModuleStage::kEchoCanceller:
        return "processing module: + echo canceller";
      case ModuleStage::kNoiseSuppression:
        return "processing module: + noise suppression (high)";
      case ModuleStage::kGainControlNoLimiter:
        return "processing module: + gain control, limiter off";
      case ModuleStage::kAll:
        break;
    }
    return "processing module (production)";
  }

  double ReportedErlDb() const override {
    // With no echo return loss in the statistics this returns NaN, as the interface's default does
    // for components without an estimate.
    return apm_->GetStatistics(/*has_remote_tracks=*/true).echo_return_loss.value_or(std::nan(""));
  }

  void Process(const int16_t* far, int16_t* mic) override {
    // One 10 ms block: 160 samples at 16 kHz, 480 at 48 kHz.
    const size_t frames = static_cast<size_t>(rate_ / 100);
    // Without a far end the loudspeaker is silent (null data is silence).
    render_.UpdateFrame(0, far, frames, rate_, vrtc::AudioFrame::kNormalSpeech, vrtc::AudioFrame::kVadUnknown, 1);
    // The far-end block goes into the module before the capture block of the same 10 ms.
    apm_->ProcessReverseStream(&render_);
    capture_.UpdateFrame(0, mic, frames, rate_, vrtc::AudioFrame::kNormalSpeech, vrtc::AudioFrame::kVadUnknown, 1);
    // Each capture block is preceded by a stream delay of zero.
    apm_->set_stream_delay_ms(0);
    apm_->ProcessStream(&capture_);
    const int16_t* out = capture_.data();
    // The processed capture is copied back so the caller's microphone block holds the output in
    // place, as QualityComponent::Process expects.
    for (size_t i = 0; i < frames; ++i) mic[i] = out[i];
  }

 private:
  const int rate_;
  const ModuleStage last_;
  rtc::scoped_refptr<vrtc::AudioProcessing> apm_;
  vrtc::AudioFrame render_;
  vrtc::AudioFrame capture_;
};

}  // namespace

std::unique_ptr<QualityComponent> MakeProcessingModule(int rate, ModuleStage last) {
  return std::make_unique<ProcessingModuleComponent>(rate, last);
}

}  // namespace audio_quality
