// OveloEngine::EchoCanceller3Factory: makes the engine's block echo canceller
// for the processing module, one per capture format. It holds the
// canceller's configuration and a multichannel configuration (the
// canceller's multichannel default, with the delay, echo-reference filtering,
// linear-output and stereo-detection settings of the main one).
//
//   vrtc::ovelo::AudioProcessingBuilder builder;
//   builder.echo_control_factory =
//       std::make_unique<OveloEngine::EchoCanceller3Factory>(vrtc::ovelo::EchoCanceller3Config());
#ifndef SDK_OVELO_ENGINE_MODULES_AUDIO_PROCESSING_ECHO_CANCELLER3_FACTORY_H_
#define SDK_OVELO_ENGINE_MODULES_AUDIO_PROCESSING_ECHO_CANCELLER3_FACTORY_H_

#include <memory>

#include "api/audio/echo_canceller3_config.h"
#include "modules/audio_processing/include/echo_control.h"

namespace OveloEngine {

class EchoCanceller3Factory : public vrtc::ovelo::EchoControlFactory {
 public:
  explicit EchoCanceller3Factory(const vrtc::ovelo::EchoCanceller3Config& config);
  ~EchoCanceller3Factory() override;

  std::unique_ptr<vrtc::ovelo::EchoControl> Create(int sample_rate_hz, int num_render_channels,
                                                   int num_capture_channels) override;

  const vrtc::ovelo::EchoCanceller3Config& config() const { return config_; }
  const vrtc::ovelo::EchoCanceller3Config& multichannel_config() const { return multichannel_config_; }

 private:
  const vrtc::ovelo::EchoCanceller3Config config_;
  vrtc::ovelo::EchoCanceller3Config multichannel_config_;
};

}  // namespace OveloEngine

#endif  // SDK_OVELO_ENGINE_MODULES_AUDIO_PROCESSING_ECHO_CANCELLER3_FACTORY_H_
