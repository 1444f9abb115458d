// The two texts a video stream encoder reads its optional behaviour from:
// the simulcast layer map of the SDK configuration and the parameters of the
// network-condition codec-switch trial. Kept apart from the encoder so that
// tests and fuzzers can hand them any text.
//
//   std::vector<int> map = vrtc::ParseSimulcastLayerMap("3, 2, 1, 0");   // {3, 2, 1, 0}
//   vrtc::EncoderSwitchExperiment experiment =
//       vrtc::ParseEncoderSwitchExperiment(vrtc::FindFieldTrial(kName));
#ifndef VIDEO_INTERNAL_VIDEO_STREAM_ENCODER_SETTINGS_PARSERS_H_
#define VIDEO_INTERNAL_VIDEO_STREAM_ENCODER_SETTINGS_PARSERS_H_

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/video/video_codec_type.h"
#include "rtc_base/numerics/exp_filter.h"

namespace vrtc {

// Blanks removed, split at ","; reading stops at the first piece that is no
// decimal number and skips numbers outside 0..3. Exactly four numbers make
// the map; anything else gives an empty one.
std::vector<int> ParseSimulcastLayerMap(const std::string& text);

struct EncoderSwitchExperiment {
  struct Thresholds {
    absl::optional<int64_t> bitrate_bps;
    absl::optional<int64_t> pixel_count;
  };

  // Empty when the experiment is off or invalid.
  std::map<VideoCodecType, Thresholds> codec_thresholds;
  std::string to_codec;
  absl::optional<std::string> to_param;
  absl::optional<std::string> to_value;
  // Smooths the target bitrate the switch by bitrate compares.
  rtc::ExponentialFilter bitrate_filter{1.0f};
};

// Keys "codec_thresholds" ("<codec>;<kbps>;<pixels>|..."), "to_codec",
// "to_param", "to_value" and "window"; valid only with thresholds, a codec
// and a window, and when every threshold piece has three fields and sets a
// threshold. Logs the success line when valid.
EncoderSwitchExperiment ParseEncoderSwitchExperiment(const std::string& trial_text);

}  // namespace vrtc

#endif  // VIDEO_INTERNAL_VIDEO_STREAM_ENCODER_SETTINGS_PARSERS_H_
