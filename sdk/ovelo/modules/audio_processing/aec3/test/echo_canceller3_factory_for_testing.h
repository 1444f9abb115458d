// Test only: the echo control factory that gives the engine's processing
// module the engine's echo canceller, until the engine API's own factory
// exists. It keeps the settings it was given and a multichannel record made
// from the canceller's multichannel defaults with the five fields that must
// agree between the two copied over (fixed capture delay, echo reference
// high-pass, linear output export, stereo detection and its timeout).
//
//   vrtc::ovelo::AudioProcessingBuilder builder;
//   builder.echo_control_factory =
//       std::make_unique<ovelo_aec3_test::EchoCanceller3FactoryForTesting>(config);
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_ECHO_CANCELLER3_FACTORY_FOR_TESTING_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_ECHO_CANCELLER3_FACTORY_FOR_TESTING_H_

#include <memory>

#include "api/audio/echo_canceller3_config.h"
#include "modules/audio_processing/include/echo_control.h"

namespace ovelo_aec3_test {

class EchoCanceller3FactoryForTesting : public vrtc::ovelo::EchoControlFactory {
 public:
  EchoCanceller3FactoryForTesting();
  explicit EchoCanceller3FactoryForTesting(const vrtc::ovelo::EchoCanceller3Config& config);

  std::unique_ptr<vrtc::ovelo::EchoControl> Create(int sample_rate_hz, int num_render_channels,
                                                   int num_capture_channels) override;

  const vrtc::ovelo::EchoCanceller3Config& config() const { return config_; }
  const vrtc::ovelo::EchoCanceller3Config& multichannel_config() const {
    return multichannel_config_;
  }

 private:
  const vrtc::ovelo::EchoCanceller3Config config_;
  const vrtc::ovelo::EchoCanceller3Config multichannel_config_;
};

}  // namespace ovelo_aec3_test

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_ECHO_CANCELLER3_FACTORY_FOR_TESTING_H_
