// vrtc::BalancedDegradationSettings: the ladder the video stream encoder's
// balanced degradation climbs. For growing frame sizes each step names the
// lowest frame rate to keep, the bitrate needed to go up again, the smallest
// useful frame-rate step and per-codec QP thresholds and frame rates.
//
// The ladder is read from the trial "VRTC-Video-BalancedDegradationSettings"
// as one integer list per key ("pixels:76800|129600|307200,fps:7|10|15,...");
// an absent or invalid ladder is replaced, whole, by a default of three steps.
//
//   vrtc::BalancedDegradationSettings settings;          // process trials
//   int min_fps = settings.MinFps(vrtc::kVideoCodecVP8, 640 * 360);
//   if (settings.CanAdaptUp(640 * 360, bitrate_bps)) { ... }
//
// Immutable after construction; safe to read from any thread.
#ifndef RTC_BASE_EXPERIMENTS_BALANCED_DEGRADATION_SETTINGS_H_
#define RTC_BASE_EXPERIMENTS_BALANCED_DEGRADATION_SETTINGS_H_

#include <stdint.h>

#include <vector>

#include "absl/strings/string_view.h"
#include "absl/types/optional.h"
#include "api/transport/vrtc_key_value_config.h"
#include "api/video/video_codec_type.h"
#include "api/video_codecs/video_encoder.h"

namespace vrtc {

class BalancedDegradationSettings {
 public:
  static constexpr char kFieldTrial[] = "VRTC-Video-BalancedDegradationSettings";
  // A frame rate that means "no limit".
  static constexpr int kNoFpsLimit = 100;
  // `fps_diff` at or below this is not set.
  static constexpr int kNoFpsDiff = -100;

  // One step of the ladder. 0 means "not set" everywhere but `fps_diff`.
  struct CodecTypeSpecific {
    bool operator==(const CodecTypeSpecific& o) const {
      return qp_low == o.qp_low && qp_high == o.qp_high && fps == o.fps;
    }
    int qp_low = 0;
    int qp_high = 0;
    int fps = 0;
  };
  struct Config {
    Config() = default;
    Config(int pixels, int fps, int kbps, int kbps_res, int fps_diff, CodecTypeSpecific vp8,
           CodecTypeSpecific vp9, CodecTypeSpecific h264, CodecTypeSpecific generic);
    bool operator==(const Config& o) const;

    int pixels = 0;  // the step covers frames up to this many pixels
    int fps = 0;     // the lowest frame rate to keep at that size
    int kbps = 0;    // bitrate needed to raise the frame rate from here
    int kbps_res = 0;  // bitrate needed to raise the resolution from here
    int fps_diff = kNoFpsDiff;  // the smallest frame-rate step worth taking
    CodecTypeSpecific vp8;
    CodecTypeSpecific vp9;
    CodecTypeSpecific h264;
    CodecTypeSpecific generic;
  };

  // `field_trials` null: the process-wide trials.
  explicit BalancedDegradationSettings(const VrtcKeyValueConfig* field_trials = nullptr);
  ~BalancedDegradationSettings();

  // The ladder from a parameter text as the trial carries it; the default
  // ladder (with a warning) when the text gives an invalid one.
  static std::vector<Config> ParseLadder(absl::string_view text);
  static std::vector<Config> DefaultLadder();

  const std::vector<Config>& GetConfigs() const { return configs_; }

  // The frame rate of the step covering `pixels`; the largest int when no
  // step covers it or the step says "unlimited".
  int MinFps(VideoCodecType type, int pixels) const;
  // The frame rate of the step after the one covering `pixels`.
  int MaxFps(VideoCodecType type, int pixels) const;
  // True when `bitrate_bps` is 0 (unknown), the next step names no bitrate,
  // or the bitrate reaches it.
  bool CanAdaptUp(int pixels, uint32_t bitrate_bps) const;
  bool CanAdaptUpResolution(int pixels, uint32_t bitrate_bps) const;
  absl::optional<int> MinFpsDiff(int pixels) const;
  absl::optional<VideoEncoder::QpThresholds> GetQpThresholds(VideoCodecType type,
                                                             int pixels) const;

 private:
  absl::optional<Config> GetMinFpsConfig(int pixels) const;
  absl::optional<Config> GetMaxFpsConfig(int pixels) const;
  Config GetConfig(int pixels) const;

  std::vector<Config> configs_;
};

}  // namespace vrtc

#endif  // RTC_BASE_EXPERIMENTS_BALANCED_DEGRADATION_SETTINGS_H_
