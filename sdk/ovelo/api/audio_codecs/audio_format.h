// vrtc::ovelo::SdpAudioFormat names an audio codec as SDP does (name, clock
// rate, channels, format parameters); AudioCodecInfo says what a codec of a
// format does; AudioCodecSpec pairs the two for the factories' lists.
//
//   vrtc::ovelo::SdpAudioFormat opus("opus", 48000, 2, {{"stereo", "1"}});
//   RTC_LOG(LS_INFO) << opus.ToString();
//   // {name: opus, clockrate_hz: 48000, num_channels: 2, parameters: {stereo: 1}}
//
// Names compare without regard to ASCII case; parameter keys and values
// compare exactly.
#ifndef SDK_OVELO_API_AUDIO_CODECS_AUDIO_FORMAT_H_
#define SDK_OVELO_API_AUDIO_CODECS_AUDIO_FORMAT_H_

#include <stddef.h>

#include <map>
#include <string>
#include <utility>

namespace vrtc {
namespace ovelo {

struct SdpAudioFormat {
  using Parameters = std::map<std::string, std::string>;

  SdpAudioFormat(std::string name, int clockrate_hz, size_t num_channels);
  SdpAudioFormat(std::string name, int clockrate_hz, size_t num_channels, Parameters&& param);
  SdpAudioFormat(const SdpAudioFormat&);
  // Leaves the source's parameters empty.
  SdpAudioFormat(SdpAudioFormat&&);
  ~SdpAudioFormat();
  SdpAudioFormat& operator=(const SdpAudioFormat&);
  SdpAudioFormat& operator=(SdpAudioFormat&&);

  friend bool operator==(const SdpAudioFormat& a, const SdpAudioFormat& b);
  friend bool operator!=(const SdpAudioFormat& a, const SdpAudioFormat& b) { return !(a == b); }

  // "{name: opus, clockrate_hz: 48000, num_channels: 2, parameters: {a: b}}",
  // cut at 1023 characters.
  std::string ToString() const;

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
  bool operator!=(const AudioCodecInfo& b) const { return !(*this == b); }

  int sample_rate_hz;
  size_t num_channels;
  int default_bitrate_bps;
  int min_bitrate_bps;
  int max_bitrate_bps;
  bool allow_comfort_noise = true;
  bool supports_network_adaption = false;
};

struct AudioCodecSpec {
  bool operator==(const AudioCodecSpec& b) const { return format == b.format && info == b.info; }

  SdpAudioFormat format;
  AudioCodecInfo info;
};

// Parameter readers the codecs share. A decimal int is an optional sign and
// digits only, within int range.
struct AudioFormatParameters {
  static bool ParseInt(const std::string& text, int* value);
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_API_AUDIO_CODECS_AUDIO_FORMAT_H_
