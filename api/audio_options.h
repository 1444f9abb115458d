// rtcmedia::AudioOptions: the optional audio settings of a local audio source
// and of voice channels.
//
// Every option is unset until given; merging (SetAll) overwrites exactly the
// options that are set in the incoming record, so layers of settings can be
// applied one over the other.
//
//   rtcmedia::AudioOptions options;
//   options.echo_cancellation = true;
//   options.audio_jitter_buffer_max_packets = 50;
//   options.ToString();
//     // "AudioOptions {aec: 1, audio_jitter_buffer_max_packets: 50, }"
#ifndef API_AUDIO_OPTIONS_H_
#define API_AUDIO_OPTIONS_H_

#include <stdint.h>

#include <string>

#include "absl/types/optional.h"

namespace rtcmedia {

struct AudioOptions {
  AudioOptions();
  ~AudioOptions();

  // Overwrites every option that is set in `change`.
  void SetAll(const AudioOptions& change);

  bool operator==(const AudioOptions& o) const;
  bool operator!=(const AudioOptions& o) const { return !(*this == o); }

  // "AudioOptions {" + "<label>: <value>, " for every set, labelled option +
  // "}"; booleans print as 0 or 1. Cut at 1023 characters.
  std::string ToString() const;

  absl::optional<bool> echo_cancellation;  // "aec"
  // State of the device's built-in echo canceller as the voice engine decided
  // it (1 in use, -1 present but unused, 0 none); not printed.
  absl::optional<int> builtin_aec_state;
  absl::optional<bool> auto_gain_control;     // "agc"
  absl::optional<bool> noise_suppression;     // "ns"
  absl::optional<bool> noise_suppression_ex;  // "ns ex"
  absl::optional<bool> highpass_filter;       // "hf"
  absl::optional<bool> stereo_swapping;       // "swap"
  absl::optional<int> audio_jitter_buffer_max_packets;
  absl::optional<bool> audio_jitter_buffer_fast_accelerate;
  absl::optional<int> audio_jitter_buffer_min_delay_ms;
  absl::optional<bool> audio_jitter_buffer_enable_rtx_handling;
  absl::optional<bool> typing_detection;  // "typing"
  absl::optional<bool> experimental_agc;
  absl::optional<bool> experimental_ns;
  absl::optional<bool> residual_echo_detector;
  absl::optional<bool> howling_detector;
  absl::optional<uint16_t> tx_agc_target_dbov;
  absl::optional<uint16_t> tx_agc_digital_compression_gain;
  absl::optional<bool> tx_agc_limiter;
  absl::optional<bool> combined_audio_video_bwe;
  absl::optional<bool> audio_network_adaptor;
  // Not printed: it may be long and is opaque to everything but the adaptor.
  absl::optional<std::string> audio_network_adaptor_config;
};

}  // namespace rtcmedia

#endif  // API_AUDIO_OPTIONS_H_
