// vrtc::SdpAudioFormat names an audio codec as SDP does (name, clock rate,
// channels, format parameters); vrtc::AudioCodecInfo says what an encoder of
// a format does; vrtc::AudioCodecSpec pairs the two for advertising.
//
//   vrtc::SdpAudioFormat opus("opus", 48000, 2, {{"stereo", "1"}});
//   absl::optional<vrtc::AudioCodecInfo> info = encoder_factory->QueryAudioEncoder(opus);
//
// Matches() compares what decides interoperability (name ignoring case, clock
// rate, channels); == also compares the parameters, except that any two
// "rtx" formats are equal.
#ifndef API_AUDIO_CODECS_AUDIO_FORMAT_H_
#define API_AUDIO_CODECS_AUDIO_FORMAT_H_

#include <stddef.h>

#include <map>
#include <string>
#include <utility>

namespace vrtc {

struct SdpAudioFormat {
  using Parameters = std::map<std::string, std::string>;

  SdpAudioFormat(std::string name, int clockrate_hz, size_t num_channels)
      : name(std::move(name)), clockrate_hz(clockrate_hz), num_channels(num_channels) {}
  SdpAudioFormat(std::string name, int clockrate_hz, size_t num_channels, Parameters param)
      : name(std::move(name)),
        clockrate_hz(clockrate_hz),
        num_channels(num_channels),
        parameters(std::move(param)) {}

  SdpAudioFormat(const SdpAudioFormat&) = default;
  SdpAudioFormat(SdpAudioFormat&&) = default;
  SdpAudioFormat& operator=(const SdpAudioFormat&) = default;
  SdpAudioFormat& operator=(SdpAudioFormat&&) = default;

  bool Matches(const SdpAudioFormat& other) const;
  friend bool operator==(const SdpAudioFormat& a, const SdpAudioFormat& b);
  friend bool operator!=(const SdpAudioFormat& a, const SdpAudioFormat& b) { return !(a == b); }

  // "{name: opus, clockrate_hz: 48000, num_channels: 2, parameters: {a: b}}",
  // cut at 1023 characters.
  std::string ToString() const;
  // "opus 48000 Hz 2 Channel {a->b; }"
  std::string ToLogString() const;

  std::string name;
  int clockrate_hz;
  size_t num_channels;
  Parameters parameters;
};

struct AudioCodecInfo {
  AudioCodecInfo(int sample_rate_hz, size_t num_channels, int bitrate_bps)
      : AudioCodecInfo(sample_rate_hz, num_channels, bitrate_bps, bitrate_bps, bitrate_bps) {}
  AudioCodecInfo(int sample_rate_hz, size_t num_channels, int default_bitrate_bps,
                 int min_bitrate_bps, int max_bitrate_bps)
      : sample_rate_hz(sample_rate_hz),
        num_channels(num_channels),
        default_bitrate_bps(default_bitrate_bps),
        min_bitrate_bps(min_bitrate_bps),
        max_bitrate_bps(max_bitrate_bps) {}

  bool operator==(const AudioCodecInfo& b) const {
    return sample_rate_hz == b.sample_rate_hz && num_channels == b.num_channels &&
           default_bitrate_bps == b.default_bitrate_bps && min_bitrate_bps == b.min_bitrate_bps &&
           max_bitrate_bps == b.max_bitrate_bps && allow_comfort_noise == b.allow_comfort_noise &&
           supports_network_adaption == b.supports_network_adaption;
  }

  int sample_rate_hz;
  size_t num_channels;
  int default_bitrate_bps;
  int min_bitrate_bps;
  int max_bitrate_bps;
  // Whether the encoder may be combined with comfort noise (RFC 3389).
  bool allow_comfort_noise = true;
  // Whether the encoder adapts to the network by itself.
  bool supports_network_adaption = false;
};

struct AudioCodecSpec {
  SdpAudioFormat format;
  AudioCodecInfo info;
};

}  // namespace vrtc

#endif  // API_AUDIO_CODECS_AUDIO_FORMAT_H_
