/*
 * Builds the balanced-degradation ladder from the trial's per-key integer lists and answers
 * frame-rate, bitrate and QP lookups by frame size. ParseLadder fills one IntList per key,
 * AgreedLength settles on a step count, the steps are assembled column by column, and
 * FirstComplaint vets the result. Any complaint swaps in DefaultLadder whole. Lookups find the
 * first step whose pixels reach the given size (GetMinFpsConfig) or the step after it
 * (GetMaxFpsConfig), and FrameRateOf lets a codec's own rate win over the step's. configs_ is set
 * only in the constructor and always holds at least two steps, so GetConfig can fall back to its
 * last entry.
 */
#include "rtc_base/experiments/balanced_degradation_settings.h"

#include <limits>
#include <memory>
#include <string>

#include "absl/strings/str_split.h"
#include "api/transport/field_trial_based_config.h"
#include "rtc_base/experiments/field_trial_parser.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// Every step's fps must lie in [1, 100]; the top value, kNoFpsLimit, reads as "unlimited" in
// lookups.
constexpr int kMinFps = 1;
constexpr int kMaxFps = BalancedDegradationSettings::kNoFpsLimit;

// One "key:a|b|c" list of integers. Parsing any item that is not an int marks
// the whole list failed, which rejects the ladder.
class IntList : public FieldTrialListBase {
 public:
  IntList(std::string key, int default_value)
      : FieldTrialListBase(std::move(key)), default_value_(default_value) {}

  // Takes the text given for the key and splits it on '|'. Each item must parse as an int, so
  // "1000|x" sets failed_ and stops. An absent value still marks the list used but leaves it
  // empty.
  bool Parse(absl::optional<std::string> value) override {
    parse_got_called_ = true;
    values_.clear();
    if (!value) return true;
    for (absl::string_view item : absl::StrSplit(*value, '|')) {
      absl::optional<int> parsed = ParseTypedParameter<int>(std::string(item));
      if (!parsed) {
        failed_ = true;
        return false;
      }
      values_.push_back(*parsed);
    }
    return true;
  }
  int Size() override { return static_cast<int>(values_.size()); }

  bool used() const { return parse_got_called_; }
  bool failed() const { return failed_; }
  // An unused list answers its default for every step. A used list indexes values_ unchecked,
  // which stays in range only because AgreedLength made every used list exactly the ladder's
  // length.
  int At(size_t i) const { return used() ? values_[i] : default_value_; }

 private:
  const int default_value_;
  std::vector<int> values_;
};

// The step count the given lists agree on; 0 when a list failed, none was
// given, or two disagree.
int AgreedLength(std::initializer_list<IntList*> lists) {
  // -1 means no used list has been seen yet. Example: pixels with 3 items, fps with 3 and kbps
  // with 2 give 0, which then fails the size check and yields the default ladder.
  int length = -1;
  for (IntList* list : lists) {
    if (!list->used()) continue;
    if (list->failed()) return 0;
    if (length >= 0 && list->Size() != length) return 0;
    length = list->Size();
  }
  return length < 0 ? 0 : length;
}

// Zero or negative means "not set" for the qp and codec fps fields.
bool IsSet(int value) { return value > 0; }

bool SameSetness(const BalancedDegradationSettings::CodecTypeSpecific& a,
                 const BalancedDegradationSettings::CodecTypeSpecific& b) {
  return IsSet(a.qp_low) == IsSet(b.qp_low) && IsSet(a.qp_high) == IsSet(b.qp_high) &&
         IsSet(a.fps) == IsSet(b.fps);
}

// Stops at the first codec for which f returns false, checking in vp8, vp9, h264, generic order.
template <typename F>
bool AllCodecs(const BalancedDegradationSettings::Config& c, F f) {
  return f(c.vp8) && f(c.vp9) && f(c.h264) && f(c.generic);
}

// The first complaint about `configs`, or none when the ladder may be used.
absl::optional<const char*> FirstComplaint(
    const std::vector<BalancedDegradationSettings::Config>& configs) {
  // Fewer than two steps is refused first; this includes the empty ladder left by a failed or
  // mismatched list.
  if (configs.size() <= 1) return "Unsupported size, value ignored.";
  for (const auto& config : configs) {
    if (config.fps < kMinFps || config.fps > kMaxFps) {
      return "Unsupported fps setting, value ignored.";
    }
  }
  // Bitrates must not fall, but steps with 0 are skipped. 10|0|20 passes because 20 is compared
  // with 10, while 20|0|10 fails.
  int last_kbps = 0;
  for (const auto& config : configs) {
    if (config.kbps <= 0) continue;
    if (config.kbps < last_kbps) return "Invalid bitrate value provided.";
    last_kbps = config.kbps;
  }
  // From one step to the next, pixels and step fps must not fall. Per codec, each field must be
  // set in both neighbours or in neither, and a set codec fps must not fall. Setness has already
  // matched when the fps check runs, so pair[0]->fps is set too.
  for (size_t i = 1; i < configs.size(); ++i) {
    const auto& prev = configs[i - 1];
    const auto& cur = configs[i];
    if (cur.pixels < prev.pixels || cur.fps < prev.fps) return "Invalid fps/pixel value provided.";
    const BalancedDegradationSettings::CodecTypeSpecific* pairs[4][2] = {
        {&prev.vp8, &cur.vp8}, {&prev.vp9, &cur.vp9}, {&prev.h264, &cur.h264},
        {&prev.generic, &cur.generic}};
    for (const auto& pair : pairs) {
      if (!SameSetness(*pair[0], *pair[1])) return "Invalid value, all/none should be set.";
      if (IsSet(pair[1]->fps) && pair[1]->fps < pair[0]->fps) {
        return "Invalid fps/pixel value provided.";
      }
    }
  }
  // Per-step codec checks: the qp thresholds are both set with low strictly below high, and a
  // codec fps is at most 100. The lambda returns false to stop AllCodecs at the first complaint.
  // Example: generic_fps 101|102 passes the rising check above but is caught here.
  for (const auto& config : configs) {
    const char* complaint = nullptr;
    AllCodecs(config, [&](const BalancedDegradationSettings::CodecTypeSpecific& codec) {
      if (IsSet(codec.qp_low) != IsSet(codec.qp_high)) {
        complaint = "Neither or both thresholds should be set.";
      } else if (IsSet(codec.qp_low) && codec.qp_low >= codec.qp_high) {
        complaint = "Invalid threshold value, low >= high threshold.";
      } else if (IsSet(codec.fps) && codec.fps > kMaxFps) {
        complaint = "Unsupported fps setting, value ignored.";
      }
      return complaint == nullptr;
    });
    if (complaint != nullptr) return complaint;
  }
  return absl::nullopt;
}

// Null for codec types without their own record; callers then use only the step-wide values.
const BalancedDegradationSettings::CodecTypeSpecific* CodecRecord(
    const BalancedDegradationSettings::Config& config, VideoCodecType type) {
  switch (type) {
    case kVideoCodecVP8:
      return &config.vp8;
    case kVideoCodecVP9:
      return &config.vp9;
    case kVideoCodecH264:
      return &config.h264;
    case kVideoCodecGeneric:
      return &config.generic;
    default:
      return nullptr;
  }
}

// No step, or a rate of 100, gives the largest int. Example: a step with fps 15 and vp8_fps 8
// gives 8 for VP8 and 15 for VP9, whose fps is 0. An h264_fps of 100 gives the largest int.
int FrameRateOf(const absl::optional<BalancedDegradationSettings::Config>& config,
                VideoCodecType type) {
  if (!config) return std::numeric_limits<int>::max();
  int fps = config->fps;
  const BalancedDegradationSettings::CodecTypeSpecific* codec = CodecRecord(*config, type);
  if (codec != nullptr && codec->fps > 0) fps = codec->fps;
  return fps == kMaxFps ? std::numeric_limits<int>::max() : fps;
}

}  // namespace

BalancedDegradationSettings::Config::Config(int pixels, int fps, int kbps, int kbps_res,
                                            int fps_diff, CodecTypeSpecific vp8,
                                            CodecTypeSpecific vp9, CodecTypeSpecific h264,
                                            CodecTypeSpecific generic)
    : pixels(pixels),
      fps(fps),
      kbps(kbps),
      kbps_res(kbps_res),
      fps_diff(fps_diff),
      vp8(vp8),
      vp9(vp9),
      h264(h264),
      generic(generic) {}

bool BalancedDegradationSettings::Config::operator==(const Config& o) const {
  return pixels == o.pixels && fps == o.fps && kbps == o.kbps && kbps_res == o.kbps_res &&
         fps_diff == o.fps_diff && vp8 == o.vp8 && vp9 == o.vp9 && h264 == o.h264 &&
         generic == o.generic;
}

// Three steps of 76800, 129600 and 307200 pixels at 7, 10 and 15 fps, with no bitrates, no
// fps_diff and no codec values.
std::vector<BalancedDegradationSettings::Config> BalancedDegradationSettings::DefaultLadder() {
  return {Config(320 * 240, 7, 0, 0, kNoFpsDiff, {}, {}, {}, {}),
          Config(480 * 270, 10, 0, 0, kNoFpsDiff, {}, {}, {}, {}),
          Config(640 * 480, 15, 0, 0, kNoFpsDiff, {}, {}, {}, {})};
}

std::vector<BalancedDegradationSettings::Config> BalancedDegradationSettings::ParseLadder(
    absl::string_view text) {
  IntList pixels("pixels", 0), fps("fps", 0), kbps("kbps", 0), kbps_res("kbps_res", 0),
      fps_diff("fps_diff", kNoFpsDiff), vp8_qp_low("vp8_qp_low", 0), vp8_qp_high("vp8_qp_high", 0),
      vp8_fps("vp8_fps", 0), vp9_qp_low("vp9_qp_low", 0), vp9_qp_high("vp9_qp_high", 0),
      vp9_fps("vp9_fps", 0), h264_qp_low("h264_qp_low", 0), h264_qp_high("h264_qp_high", 0),
      h264_fps("h264_fps", 0), generic_qp_low("generic_qp_low", 0),
      generic_qp_high("generic_qp_high", 0), generic_fps("generic_fps", 0);
  // Fills each list from its key in the text. A key absent from the text leaves its list unused,
  // so that list contributes only its default.
  ParseFieldTrialParameters(
      {&pixels, &fps, &kbps, &kbps_res, &fps_diff, &vp8_qp_low, &vp8_qp_high, &vp8_fps,
       &vp9_qp_low, &vp9_qp_high, &vp9_fps, &h264_qp_low, &h264_qp_high, &h264_fps,
       &generic_qp_low, &generic_qp_high, &generic_fps},
      text);
  const int length = AgreedLength(
      {&pixels, &fps, &kbps, &kbps_res, &fps_diff, &vp8_qp_low, &vp8_qp_high, &vp8_fps,
       &vp9_qp_low, &vp9_qp_high, &vp9_fps, &h264_qp_low, &h264_qp_high, &h264_fps,
       &generic_qp_low, &generic_qp_high, &generic_fps});
  // Step i takes item i from every used list and the default from every other list.
  std::vector<Config> configs;
  configs.reserve(length);
  for (int i = 0; i < length; ++i) {
    configs.emplace_back(pixels.At(i), fps.At(i), kbps.At(i), kbps_res.At(i), fps_diff.At(i),
                         CodecTypeSpecific{vp8_qp_low.At(i), vp8_qp_high.At(i), vp8_fps.At(i)},
                         CodecTypeSpecific{vp9_qp_low.At(i), vp9_qp_high.At(i), vp9_fps.At(i)},
                         CodecTypeSpecific{h264_qp_low.At(i), h264_qp_high.At(i), h264_fps.At(i)},
                         CodecTypeSpecific{generic_qp_low.At(i), generic_qp_high.At(i),
                                           generic_fps.At(i)});
  }
  // A refused ladder is logged once and replaced whole; none of its valid steps are kept.
  if (absl::optional<const char*> complaint = FirstComplaint(configs)) {
    RTC_LOG(LS_WARNING) << *complaint;
    return DefaultLadder();
  }
  return configs;
}

// The trial source is read only here, and the object keeps no pointer to it.
BalancedDegradationSettings::BalancedDegradationSettings(const VrtcKeyValueConfig* field_trials) {
  const std::string text = field_trials != nullptr
                               ? field_trials->Lookup(kFieldTrial)
                               : FieldTrialBasedConfig().Lookup(kFieldTrial);
  configs_ = ParseLadder(text);
}

BalancedDegradationSettings::~BalancedDegradationSettings() = default;

// Returns the first step whose pixels reach `pixels`, inclusive, and none past the last step.
// Example on the default ladder: 100000 falls to the 129600 step.
absl::optional<BalancedDegradationSettings::Config> BalancedDegradationSettings::GetMinFpsConfig(
    int pixels) const {
  for (const Config& config : configs_) {
    if (pixels <= config.pixels) return config;
  }
  return absl::nullopt;
}

// Returns the step after the covering one. On the default ladder, 76800 gives the 129600 step.
// 200000 is covered only by the last step, which has no successor, so the result is none.
absl::optional<BalancedDegradationSettings::Config> BalancedDegradationSettings::GetMaxFpsConfig(
    int pixels) const {
  for (size_t i = 0; i + 1 < configs_.size(); ++i) {
    if (pixels <= configs_[i].pixels) return configs_[i + 1];
  }
  return absl::nullopt;
}

// Past every step the last one answers; configs_ always has one.
BalancedDegradationSettings::Config BalancedDegradationSettings::GetConfig(int pixels) const {
  absl::optional<Config> config = GetMinFpsConfig(pixels);
  return config ? *config : configs_.back();
}

int BalancedDegradationSettings::MinFps(VideoCodecType type, int pixels) const {
  return FrameRateOf(GetMinFpsConfig(pixels), type);
}

int BalancedDegradationSettings::MaxFps(VideoCodecType type, int pixels) const {
  return FrameRateOf(GetMaxFpsConfig(pixels), type);
}

// Checks against the next step's kbps converted to bps. Example: a next kbps of 30 needs 30000
// bps, so 29999 refuses.
bool BalancedDegradationSettings::CanAdaptUp(int pixels, uint32_t bitrate_bps) const {
  absl::optional<Config> next = GetMaxFpsConfig(pixels);
  if (bitrate_bps == 0 || !next || next->kbps <= 0) return true;
  return bitrate_bps >= static_cast<uint32_t>(next->kbps) * 1000u;
}

// Same rule, using the next step's kbps_res.
bool BalancedDegradationSettings::CanAdaptUpResolution(int pixels, uint32_t bitrate_bps) const {
  absl::optional<Config> next = GetMaxFpsConfig(pixels);
  if (bitrate_bps == 0 || !next || next->kbps_res <= 0) return true;
  return bitrate_bps >= static_cast<uint32_t>(next->kbps_res) * 1000u;
}

// Read from the covering step; values at or below -100 count as unset.
absl::optional<int> BalancedDegradationSettings::MinFpsDiff(int pixels) const {
  absl::optional<Config> config = GetMinFpsConfig(pixels);
  if (!config || config->fps_diff <= kNoFpsDiff) return absl::nullopt;
  return config->fps_diff;
}

// Unlike MinFps, this uses the last step when `pixels` is past the largest size. Both thresholds
// must be positive.
absl::optional<VideoEncoder::QpThresholds> BalancedDegradationSettings::GetQpThresholds(
    VideoCodecType type, int pixels) const {
  const Config config = GetConfig(pixels);
  const CodecTypeSpecific* codec = CodecRecord(config, type);
  if (codec == nullptr || codec->qp_low <= 0 || codec->qp_high <= 0) return absl::nullopt;
  RTC_LOG(LS_INFO) << "QP thresholds: low: " << codec->qp_low << ", high: " << codec->qp_high;
  return VideoEncoder::QpThresholds(codec->qp_low, codec->qp_high);
}

}  // namespace vrtc
