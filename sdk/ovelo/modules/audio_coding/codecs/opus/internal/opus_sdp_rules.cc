/*
 * Turns Opus SDP parameters into encoder settings. Each rule reads only its own parameter and
 * falls back to a default when the parameter is absent or unusable, instead of failing. BitrateBps
 * scales its default by a playback rate the caller passes in, so the caller settles that rate
 * first.
 */
#include "modules/audio_coding/codecs/opus/internal/opus_sdp_rules.h"

#include <algorithm>

#include "modules/audio_coding/codecs/internal/sdp_parameter_readers.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {
namespace opus_internal {

int FrameSizeMs(const SdpAudioFormat& format) {
  const auto ptime_text = format.parameters.find("ptime");
  if (ptime_text == format.parameters.end()) return 20;
  const absl::optional<int> ptime = codec_internal::GetIntParameter(format, "ptime");
  if (!ptime) return 20;
  // Rounds up to a supported frame length: ptime 30 gives 40, 0 or a negative value gives 10, and
  // 61 gives 120.
  for (int frame_ms : {10, 20, 40, 60}) {
    if (frame_ms >= *ptime) return frame_ms;
  }
  return 120;
}

int MaxPlaybackRateHz(const SdpAudioFormat& format) {
  const absl::optional<int> rate = codec_internal::GetIntParameter(format, "maxplaybackrate");
  // Out-of-range values are not clamped: 7999 and 96000 both become 48000.
  if (rate && *rate >= 8000 && *rate < 48000) return *rate;
  return 48000;
}

int BitrateBps(const SdpAudioFormat& format, size_t num_channels, int max_playback_rate_hz) {
  const int per_channel =
      max_playback_rate_hz <= 8000 ? 12000 : (max_playback_rate_hz <= 16000 ? 20000 : 32000);
  const int default_bitrate = static_cast<int>(num_channels) * per_channel;
  const auto text = format.parameters.find("maxaveragebitrate");
  if (text == format.parameters.end()) return default_bitrate;
  int value = 0;
  if (!AudioFormatParameters::ParseInt(text->second, &value)) {
    RTC_LOG(LS_WARNING) << "Invalid maxaveragebitrate \"" << text->second
                        << "\" replaced by default bitrate " << default_bitrate;
    return default_bitrate;
  }
  const int clamped = std::min(510000, std::max(6000, value));
  if (clamped != value) {
    RTC_LOG(LS_WARNING) << "Invalid maxaveragebitrate " << value << " clamped to " << clamped;
  }
  return clamped;
}

bool IsOne(const SdpAudioFormat& format, const char* key) {
  const auto it = format.parameters.find(key);
  return it != format.parameters.end() && it->second == "1";
}

}  // namespace opus_internal
}  // namespace ovelo
}  // namespace vrtc
