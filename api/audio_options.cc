/*
 * Merges, compares and prints AudioOptions field by field, using two helpers that act only on set
 * values. SetAll and operator== each go over every field. ToString leaves out builtin_aec_state
 * and audio_network_adaptor_config. A field added to the struct has to be added by hand to each of
 * these three lists.
 */
#include "api/audio_options.h"

#include "rtc_base/strings/string_builder.h"

namespace rtcmedia {

namespace {

// The cast to int prints booleans as 0 or 1 and small unsigned values as numbers. Each entry ends
// in ", ", so a non-empty text ends ", }".
template <typename T>
void AppendIfSet(rtc::FixedStringBuilder* text, const char* label,
                 const absl::optional<T>& value) {
  if (!value) return;
  *text << label << ": " << static_cast<int>(*value) << ", ";
}

// An unset source leaves the target unchanged, so merging can set or overwrite options but never
// clear them.
template <typename T>
void SetFrom(absl::optional<T>* target, const absl::optional<T>& source) {
  if (source) *target = source;
}

}  // namespace

AudioOptions::AudioOptions() = default;
AudioOptions::~AudioOptions() = default;

// For example, a base with agc set to 1 merged with a change that has agc 0 and aec unset ends
// with agc 0 and keeps its own aec.
void AudioOptions::SetAll(const AudioOptions& change) {
  SetFrom(&echo_cancellation, change.echo_cancellation);
  SetFrom(&builtin_aec_state, change.builtin_aec_state);
  SetFrom(&auto_gain_control, change.auto_gain_control);
  SetFrom(&noise_suppression, change.noise_suppression);
  SetFrom(&noise_suppression_ex, change.noise_suppression_ex);
  SetFrom(&highpass_filter, change.highpass_filter);
  SetFrom(&stereo_swapping, change.stereo_swapping);
  SetFrom(&audio_jitter_buffer_max_packets, change.audio_jitter_buffer_max_packets);
  SetFrom(&audio_jitter_buffer_fast_accelerate, change.audio_jitter_buffer_fast_accelerate);
  SetFrom(&audio_jitter_buffer_min_delay_ms, change.audio_jitter_buffer_min_delay_ms);
  SetFrom(&audio_jitter_buffer_enable_rtx_handling,
          change.audio_jitter_buffer_enable_rtx_handling);
  SetFrom(&typing_detection, change.typing_detection);
  SetFrom(&experimental_agc, change.experimental_agc);
  SetFrom(&experimental_ns, change.experimental_ns);
  SetFrom(&residual_echo_detector, change.residual_echo_detector);
  SetFrom(&howling_detector, change.howling_detector);
  SetFrom(&tx_agc_target_dbov, change.tx_agc_target_dbov);
  SetFrom(&tx_agc_digital_compression_gain, change.tx_agc_digital_compression_gain);
  SetFrom(&tx_agc_limiter, change.tx_agc_limiter);
  SetFrom(&combined_audio_video_bwe, change.combined_audio_video_bwe);
  SetFrom(&audio_network_adaptor, change.audio_network_adaptor);
  SetFrom(&audio_network_adaptor_config, change.audio_network_adaptor_config);
}

bool AudioOptions::operator==(const AudioOptions& o) const {
  // Two unset optionals compare equal, but an unset one differs from one set to false.
  return echo_cancellation == o.echo_cancellation &&
         builtin_aec_state == o.builtin_aec_state &&
         auto_gain_control == o.auto_gain_control &&
         noise_suppression == o.noise_suppression &&
         noise_suppression_ex == o.noise_suppression_ex &&
         highpass_filter == o.highpass_filter && stereo_swapping == o.stereo_swapping &&
         audio_jitter_buffer_max_packets == o.audio_jitter_buffer_max_packets &&
         audio_jitter_buffer_fast_accelerate == o.audio_jitter_buffer_fast_accelerate &&
         audio_jitter_buffer_min_delay_ms == o.audio_jitter_buffer_min_delay_ms &&
         audio_jitter_buffer_enable_rtx_handling ==
             o.audio_jitter_buffer_enable_rtx_handling &&
         typing_detection == o.typing_detection && experimental_agc == o.experimental_agc &&
         experimental_ns == o.experimental_ns &&
         residual_echo_detector == o.residual_echo_detector &&
         howling_detector == o.howling_detector &&
         tx_agc_target_dbov == o.tx_agc_target_dbov &&
         tx_agc_digital_compression_gain == o.tx_agc_digital_compression_gain &&
         tx_agc_limiter == o.tx_agc_limiter &&
         combined_audio_video_bwe == o.combined_audio_video_bwe &&
         audio_network_adaptor == o.audio_network_adaptor &&
         audio_network_adaptor_config == o.audio_network_adaptor_config;
}

// Entries follow this fixed field order, whatever order the options were assigned in.
std::string AudioOptions::ToString() const {
  // Built in a fixed buffer; anything beyond it is cut.
  char buffer[1024];
  // The builder writes into the local buffer. The result is copied into a std::string before the
  // buffer goes out of scope.
  rtc::FixedStringBuilder text(buffer);
  text << "AudioOptions {";
  AppendIfSet(&text, "aec", echo_cancellation);
  AppendIfSet(&text, "agc", auto_gain_control);
  AppendIfSet(&text, "ns", noise_suppression);
  AppendIfSet(&text, "ns ex", noise_suppression_ex);
  AppendIfSet(&text, "hf", highpass_filter);
  AppendIfSet(&text, "swap", stereo_swapping);
  AppendIfSet(&text, "audio_jitter_buffer_max_packets", audio_jitter_buffer_max_packets);
  AppendIfSet(&text, "audio_jitter_buffer_fast_accelerate",
              audio_jitter_buffer_fast_accelerate);
  AppendIfSet(&text, "audio_jitter_buffer_min_delay_ms", audio_jitter_buffer_min_delay_ms);
  AppendIfSet(&text, "audio_jitter_buffer_enable_rtx_handling",
              audio_jitter_buffer_enable_rtx_handling);
  AppendIfSet(&text, "typing", typing_detection);
  AppendIfSet(&text, "experimental_agc", experimental_agc);
  AppendIfSet(&text, "experimental_ns", experimental_ns);
  AppendIfSet(&text, "residual_echo_detector", residual_echo_detector);
  AppendIfSet(&text, "howling_detector", howling_detector);
  AppendIfSet(&text, "tx_agc_target_dbov", tx_agc_target_dbov);
  AppendIfSet(&text, "tx_agc_digital_compression_gain", tx_agc_digital_compression_gain);
  AppendIfSet(&text, "tx_agc_limiter", tx_agc_limiter);
  AppendIfSet(&text, "combined_audio_video_bwe", combined_audio_video_bwe);
  AppendIfSet(&text, "audio_network_adaptor", audio_network_adaptor);
  text << "}";
  return std::string(text.view());
}

}  // namespace rtcmedia
