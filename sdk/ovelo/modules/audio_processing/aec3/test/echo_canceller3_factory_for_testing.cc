/*
 * Implements the test echo control factory. Both constructors build the multichannel settings once
 * from the given settings. Each Create call passes the same two settings to a new EchoCanceller3
 * with the requested rate and channel counts.
 */
#include "sdk/ovelo/modules/audio_processing/aec3/test/echo_canceller3_factory_for_testing.h"

#include "modules/audio_processing/aec3/echo_canceller3.h"

namespace ovelo_aec3_test {
namespace {

vrtc::ovelo::EchoCanceller3Config MultichannelConfigFor(
    const vrtc::ovelo::EchoCanceller3Config& config) {
  // Only the fields copied below follow the caller's settings; every other field keeps the
  // multichannel default even if the caller changed it.
  vrtc::ovelo::EchoCanceller3Config multichannel =
      vrtc::ovelo::EchoCanceller3::MultichannelDefaultConfig();
  multichannel.delay.fixed_capture_delay_samples = config.delay.fixed_capture_delay_samples;
  multichannel.filter.high_pass_filter_echo_reference =
      config.filter.high_pass_filter_echo_reference;
  multichannel.filter.export_linear_aec_output = config.filter.export_linear_aec_output;
  multichannel.multi_channel.detect_stereo_content = config.multi_channel.detect_stereo_content;
  multichannel.multi_channel.stereo_detection_timeout_threshold_seconds =
      config.multi_channel.stereo_detection_timeout_threshold_seconds;
  return multichannel;
}

}  // namespace

EchoCanceller3FactoryForTesting::EchoCanceller3FactoryForTesting()
    : EchoCanceller3FactoryForTesting(vrtc::ovelo::EchoCanceller3Config()) {}

EchoCanceller3FactoryForTesting::EchoCanceller3FactoryForTesting(
    const vrtc::ovelo::EchoCanceller3Config& config)
    : config_(config), multichannel_config_(MultichannelConfigFor(config)) {}

std::unique_ptr<vrtc::ovelo::EchoControl> EchoCanceller3FactoryForTesting::Create(
    int sample_rate_hz, int num_render_channels, int num_capture_channels) {
  // Each call builds an independent canceller that the factory keeps no reference to.
  return std::make_unique<vrtc::ovelo::EchoCanceller3>(
      config_, multichannel_config_, sample_rate_hz, static_cast<size_t>(num_render_channels),
      static_cast<size_t>(num_capture_channels));
}

}  // namespace ovelo_aec3_test
