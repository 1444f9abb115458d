/*
 * Turns two configuration texts into values the encoder uses: a four-entry simulcast layer map,
 * and the thresholds, target codec and bitrate smoothing of the encoder-switch trial. Both fail by
 * returning an empty result rather than a partial one. The trial parser also logs the parsed
 * values on success.
 */
#include "video/internal/video_stream_encoder_settings_parsers.h"

#include <sstream>
#include <utility>

#include "api/video_codecs/video_codec.h"
#include "rtc_base/experiments/field_trial_parser.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/string_encode.h"
#include "rtc_base/string_to_number.h"

namespace vrtc {

std::vector<int> ParseSimulcastLayerMap(const std::string& text) {
  std::vector<std::string> pieces;
  rtc::SplitNonEmptyWithoutSpaces(text, ",", &pieces);
  std::vector<int> map;
  for (const std::string& piece : pieces) {
    absl::optional<int> number = rtc::StringToNumber<int>(piece);
    // "3,2,x,1,0" stops at x and leaves {3,2}, which is then cleared; "4,3,2,1,0" skips 4 and
    // gives {3,2,1,0}.
    if (!number) break;
    if (*number < 0 || *number > 3) continue;
    map.push_back(*number);
  }
  if (map.size() != 4) map.clear();
  return map;
}

EncoderSwitchExperiment ParseEncoderSwitchExperiment(const std::string& trial_text) {
  FieldTrialOptional<std::string> codec_thresholds("codec_thresholds");
  FieldTrialOptional<std::string> to_codec("to_codec");
  FieldTrialOptional<std::string> to_param("to_param");
  FieldTrialOptional<std::string> to_value("to_value");
  FieldTrialOptional<double> window("window");
  ParseFieldTrialParameters({&codec_thresholds, &to_codec, &to_param, &to_value, &window},
                            trial_text);

  EncoderSwitchExperiment experiment;
  // If any of the three required keys is missing, every field keeps its default and the thresholds
  // stay empty.
  if (!codec_thresholds || !to_codec || !window) return experiment;

  std::map<VideoCodecType, EncoderSwitchExperiment::Thresholds> thresholds_map;
  std::vector<std::string> pieces;
  // Each piece is "<codec>;<kbps>;<pixels>"; a piece with 500 kbps and 0 pixels sets only
  // bitrate_bps, to 500000.
  rtc::SplitString(codec_thresholds.Value(), '|', &pieces);
  for (const std::string& piece : pieces) {
    std::vector<std::string> fields;
    if (rtc::SplitString(piece, ';', &fields) != 3) return experiment;
    const VideoCodecType type = CodecTypeFromName(fields[0]);
    absl::optional<int> bitrate_kbps = rtc::StringToNumber<int>(fields[1]);
    absl::optional<int> pixel_count = rtc::StringToNumber<int>(fields[2]);
    // A codec named twice shares one map slot, so a later piece adds to or overwrites the earlier
    // one's thresholds.
    EncoderSwitchExperiment::Thresholds& entry = thresholds_map[type];
    // Widening before multiplying keeps large kbps values from overflowing int.
    if (bitrate_kbps && *bitrate_kbps > 0) entry.bitrate_bps = int64_t{*bitrate_kbps} * 1000;
    if (pixel_count && *pixel_count > 0) entry.pixel_count = *pixel_count;
    // A single piece with neither a positive bitrate nor a positive pixel count discards the whole
    // trial.
    if (!entry.bitrate_bps && !entry.pixel_count) return experiment;
  }

  experiment.codec_thresholds = std::move(thresholds_map);
  experiment.to_codec = to_codec.Value();
  if (to_param) experiment.to_param = to_param.Value();
  if (to_value) experiment.to_value = to_value.Value();
  // The smoothing factor is 1 - 1/window; a window of 10 gives 0.9.
  experiment.bitrate_filter.Reset(static_cast<float>(1.0 - 1.0 / window.Value()));

  std::ostringstream ss;
  ss << "Successfully parsed VRTC-NetworkCondition-EncoderSwitch field trial."
     << " to_codec:" << experiment.to_codec
     << " to_param:" << experiment.to_param.value_or("<none>")
     << " to_value:" << experiment.to_value.value_or("<none>") << " codec_thresholds:";
  for (const auto& kv : experiment.codec_thresholds) {
    ss << " (" << CodecTypeToName(kv.first) << ":";
    if (kv.second.bitrate_bps) {
      // Rounds to the nearest kbps for the log: 1499 bps prints 1 and 1500 prints 2.
      ss << (*kv.second.bitrate_bps + 500) / 1000;
    } else {
      ss << "<none>";
    }
    ss << ":";
    if (kv.second.pixel_count) {
      ss << *kv.second.pixel_count;
    } else {
      ss << "<none>";
    }
    ss << ")";
  }
  RTC_LOG(LS_INFO) << ss.str();
  return experiment;
}

}  // namespace vrtc
