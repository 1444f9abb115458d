/*
 * Creates one echo canceller per capture format from two configurations fixed at construction. One
 * is the caller's configuration. The other is the canceller's multichannel default, which takes
 * over the caller's device and call settings.
 */
#include "engine/modules/audio_processing/echo_canceller3_factory.h"

#include "engine/modules/audio_processing/echo_canceller3_stand_in.h"

namespace OveloEngine {

EchoCanceller3Factory::EchoCanceller3Factory(const vrtc::ovelo::EchoCanceller3Config& config)
    : config_(config),
      multichannel_config_(vrtc::ovelo::EchoCanceller3StandIn::CreateDefaultMultichannelConfig()) {
  // Settings that describe the device and the call rather than the tuning
  // must not change when the render content turns multichannel.
  multichannel_config_.delay.fixed_capture_delay_samples = config_.delay.fixed_capture_delay_samples;
  // These copies run once, and config_ is const, so the two configurations stay in step for the
  // factory's whole life.
  multichannel_config_.filter.high_pass_filter_echo_reference = config_.filter.high_pass_filter_echo_reference;
  multichannel_config_.filter.export_linear_aec_output = config_.filter.export_linear_aec_output;
  multichannel_config_.multi_channel.detect_stereo_content = config_.multi_channel.detect_stereo_content;
  multichannel_config_.multi_channel.stereo_detection_timeout_threshold_seconds =
      config_.multi_channel.stereo_detection_timeout_threshold_seconds;
}

EchoCanceller3Factory::~EchoCanceller3Factory() = default;

std::unique_ptr<vrtc::ovelo::EchoControl> EchoCanceller3Factory::Create(int sample_rate_hz,
                                                                        int num_render_channels,
                                                                        int num_capture_channels) {
  // Each call returns a new, independent canceller with both configurations; the multichannel one
  // is always passed as a present optional.
  return std::make_unique<vrtc::ovelo::EchoCanceller3StandIn>(
      config_, multichannel_config_, sample_rate_hz, static_cast<size_t>(num_render_channels),
      static_cast<size_t>(num_capture_channels));
}

}  // namespace OveloEngine
