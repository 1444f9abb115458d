// vrtc::AudioEncoderOpusConfig: the settings of one Opus encoder, as the SDP
// format and the global configuration give them, and the rule that says
// which settings an encoder can be made with.
//
//   vrtc::AudioEncoderOpusConfig config;
//   config.frame_size_ms = 40;
//   config.fec_enabled = true;
//   if (config.IsOk()) encoder = vrtc::AudioEncoderOpus::MakeAudioEncoder(config, 111);
#ifndef MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_ENCODER_OPUS_CONFIG_H_
#define MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_ENCODER_OPUS_CONFIG_H_

#include <stddef.h>

#include <string>
#include <vector>

#include "absl/types/optional.h"

namespace vrtc {

struct AudioEncoderOpusConfig {
  static constexpr int kDefaultFrameSizeMs = 20;
  static constexpr int kMinBitrateBps = 6000;
  static constexpr int kMaxBitrateBps = 510000;

  AudioEncoderOpusConfig();
  AudioEncoderOpusConfig(const AudioEncoderOpusConfig&);
  ~AudioEncoderOpusConfig();
  AudioEncoderOpusConfig& operator=(const AudioEncoderOpusConfig&);

  bool IsOk() const;

  int frame_size_ms = kDefaultFrameSizeMs;
  int sample_rate_hz = 48000;
  size_t num_channels = 1;
  enum class ApplicationMode { kVoip = 0, kAudio = 1 };
  ApplicationMode application = ApplicationMode::kVoip;
  absl::optional<int> bitrate_bps = 32000;
  bool fec_enabled = false;
  // Deep-redundancy settings from SDP; carried and checked, not applied.
  absl::optional<std::string> dred_preset;
  int dred_duration = 0;
  bool cbr_enabled = false;
  int max_playback_rate_hz = 48000;
  // libopus complexity above and below the switch-over rate.
  int complexity = 5;
  int low_rate_complexity = 5;
  // The switch-over rate and the half width of its hysteresis window.
  int complexity_threshold_bps = 12500;
  int complexity_threshold_window_bps = 1500;
  bool dtx_enabled = false;
  // SDP "dtxmaxconsecutive"; carried and checked, not applied.
  int dtx_max_consecutive = 0;
  // The frame lengths a network adaptor may choose among.
  std::vector<int> supported_frame_lengths_ms;
  int uplink_bandwidth_update_interval_ms = 200;
  // -1: any payload type.
  int payload_type = -1;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_ENCODER_OPUS_CONFIG_H_
