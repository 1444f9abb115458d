// vrtc::AudioProcessingBuilder: makes the audio processing module, optionally
// with injected parts (an echo controller factory, custom capture and render
// processing, a residual echo detector, a capture analyzer).
//
//   rtc::scoped_refptr<vrtc::AudioProcessing> apm = vrtc::AudioProcessingBuilder().Create();
//   vrtc::AudioProcessing::Config config = apm->GetConfig();
//   config.echo_canceller.enabled = true;
//   apm->ApplyConfig(config);
#ifndef MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_BUILDER_H_
#define MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_BUILDER_H_

#include <memory>

#include "api/scoped_refptr.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/include/echo_control.h"
#include "modules/audio_processing/include/echo_detector.h"

class VexoGlobalConfig;

namespace vrtc {

class AudioBuffer;

// Processing run on the full band of a capture chunk, or on a render chunk
// before the render analysis.
class CustomProcessing {
 public:
  virtual ~CustomProcessing() = default;
  virtual void Initialize(int sample_rate_hz, int num_channels) = 0;
  virtual void Process(AudioBuffer* audio) = 0;
  virtual void SetRuntimeSetting(AudioProcessing::RuntimeSetting /*setting*/) {}
};

// Looks at the processed capture chunk without changing it.
class CustomAudioAnalyzer {
 public:
  virtual ~CustomAudioAnalyzer() = default;
  virtual void Initialize(int sample_rate_hz, int num_channels) = 0;
  virtual void Analyze(const AudioBuffer* audio) = 0;
};

class EchoControlFactory {
 public:
  virtual ~EchoControlFactory() = default;
  virtual std::unique_ptr<EchoControl> Create(int sample_rate_hz) = 0;
};

class AudioProcessingBuilder {
 public:
  AudioProcessingBuilder();
  ~AudioProcessingBuilder();

  AudioProcessingBuilder& SetEchoControlFactory(std::unique_ptr<EchoControlFactory> factory);
  AudioProcessingBuilder& SetCapturePostProcessing(std::unique_ptr<CustomProcessing> processing);
  AudioProcessingBuilder& SetRenderPreProcessing(std::unique_ptr<CustomProcessing> processing);
  AudioProcessingBuilder& SetEchoDetector(rtc::scoped_refptr<EchoDetector> detector);
  AudioProcessingBuilder& SetCaptureAnalyzer(std::unique_ptr<CustomAudioAnalyzer> analyzer);
  // The global configuration read and listened to; the process-wide one
  // when not set. Lets tests give each module its own.
  AudioProcessingBuilder& SetGlobalConfig(VexoGlobalConfig* global_config);

  // The module, initialised; null when the initialisation fails. The
  // builder's parts are handed over.
  rtc::scoped_refptr<AudioProcessing> Create();

 private:
  std::unique_ptr<EchoControlFactory> echo_control_factory_;
  std::unique_ptr<CustomProcessing> capture_post_processing_;
  std::unique_ptr<CustomProcessing> render_pre_processing_;
  rtc::scoped_refptr<EchoDetector> echo_detector_;
  std::unique_ptr<CustomAudioAnalyzer> capture_analyzer_;
  VexoGlobalConfig* global_config_ = nullptr;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_BUILDER_H_
