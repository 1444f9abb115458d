// vrtc::ovelo::EchoCanceller3StandIn: takes the place of the engine's block
// echo canceller (vrtc::ovelo::EchoCanceller3) in the processing module until
// that canceller is part of the engine. It has the canceller's constructor
// and multichannel default, keeps what it is given, and leaves the capture
// signal unchanged (AltersSignal is false, metrics are zero). Replace every
// use by vrtc::ovelo::EchoCanceller3 once it exists.
//
//   auto echo = std::make_unique<vrtc::ovelo::EchoCanceller3StandIn>(
//       config, vrtc::ovelo::EchoCanceller3StandIn::CreateDefaultMultichannelConfig(),
//       48000, 1, 1);
#ifndef SDK_OVELO_ENGINE_MODULES_AUDIO_PROCESSING_ECHO_CANCELLER3_STAND_IN_H_
#define SDK_OVELO_ENGINE_MODULES_AUDIO_PROCESSING_ECHO_CANCELLER3_STAND_IN_H_

#include <stddef.h>

#include "absl/types/optional.h"
#include "api/audio/echo_canceller3_config.h"
#include "modules/audio_processing/include/echo_control.h"

namespace vrtc {
namespace ovelo {

class EchoCanceller3StandIn : public EchoControl {
 public:
  // The default configuration with the canceller's multichannel adjustments:
  // a shorter, faster coarse filter and gentler suppression-gain steps.
  static EchoCanceller3Config CreateDefaultMultichannelConfig() {
    EchoCanceller3Config config;
    config.filter.coarse.length_blocks = 11;
    config.filter.coarse.rate = 0.95f;
    config.filter.coarse_initial.length_blocks = 11;
    config.filter.coarse_initial.rate = 0.95f;
    config.suppressor.normal_tuning.max_dec_factor_lf = 0.35f;
    config.suppressor.normal_tuning.max_inc_factor = 1.5f;
    return config;
  }

  EchoCanceller3StandIn(const EchoCanceller3Config& config,
                        const absl::optional<EchoCanceller3Config>& multichannel_config, int sample_rate_hz,
                        size_t num_render_channels, size_t num_capture_channels)
      : config_(config),
        multichannel_config_(multichannel_config),
        sample_rate_hz_(sample_rate_hz),
        num_render_channels_(num_render_channels),
        num_capture_channels_(num_capture_channels) {}

  void AnalyzeRenderFrame(AudioBuffer*) override {}
  void AnalyzeCaptureFrame(AudioBuffer*) override {}
  void ProcessCaptureFrame(AudioBuffer*, bool) override {}
  void ProcessCaptureFrame(AudioBuffer*, AudioBuffer*, bool) override {}
  EchoMetrics GetEchoMetrics() const override { return EchoMetrics(); }
  void ReportAudioBufferDelay(int) override {}
  void SetCaptureOutputUsed(bool) override {}
  bool AltersSignal() const override { return false; }

  const EchoCanceller3Config& config() const { return config_; }
  const absl::optional<EchoCanceller3Config>& multichannel_config() const { return multichannel_config_; }
  int sample_rate_hz() const { return sample_rate_hz_; }
  size_t num_render_channels() const { return num_render_channels_; }
  size_t num_capture_channels() const { return num_capture_channels_; }

 private:
  const EchoCanceller3Config config_;
  const absl::optional<EchoCanceller3Config> multichannel_config_;
  const int sample_rate_hz_;
  const size_t num_render_channels_;
  const size_t num_capture_channels_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_ENGINE_MODULES_AUDIO_PROCESSING_ECHO_CANCELLER3_STAND_IN_H_
