/*
 * Builds the rate-control settings from a key-value trial lookup. The constructor fills a
 * CongestionWindowConfig and a VideoRateControlConfig in a set order: the older on/off and
 * percentage trials first, then the struct-parameter text on top. The getters read those two
 * structs and apply defaults and range checks at call time. Only looked-up values are copied, so
 * the settings keep no reference to the lookup they were built from.
 */
#include "rtc_base/experiments/rate_control_settings.h"

#include <stdio.h>

#include <string>

#include "api/transport/field_trial_based_config.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

constexpr int64_t kDefaultAcceptedQueueMs = 250;
constexpr uint32_t kDefaultMinPushbackTargetBitrateBps = 30000;
constexpr char kVp8TrustedTrial[] = "VRTC-LibvpxVp8TrustedRateController";
constexpr char kVp9TrustedTrial[] = "VRTC-LibvpxVp9TrustedRateController";
constexpr char kVideoHysteresisTrial[] = "VRTC-SimulcastUpswitchHysteresisPercent";
constexpr char kScreenshareHysteresisTrial[] =
    "VRTC-SimulcastScreenshareUpswitchHysteresisPercent";

// Only the first seven characters are compared, so "Enabled" and "Enabled-anything" both count,
// while "Disabled" or an empty value do not.
bool IsEnabled(const VrtcKeyValueConfig& config, const char* key) {
  return config.Lookup(key).compare(0, 7, "Enabled") == 0;
}

}  // namespace

double HysteresisFactorFromTrial(const std::string& trial_value, double default_factor) {
  if (trial_value.empty())
    return default_factor;
  int percent = 0;
  char tail = 0;
  // Exactly one match means an integer with nothing after it, so "20" gives 1.2. "20x" matches two
  // fields and "abc" none, and both fall back to the default, as does a negative percent.
  if (sscanf(trial_value.c_str(), "%d%c", &percent, &tail) == 1 && percent >= 0)
    return 1.0 + percent / 100.0;
  return default_factor;
}

// Out-of-class definitions of the static constexpr keys, needed before C++17 when they are
// odr-used.
constexpr char CongestionWindowConfig::kKey[];
constexpr char VideoRateControlConfig::kKey[];

// The parser holds pointers into this object, so it must not outlive it. Here it is only used
// within a single expression.
std::unique_ptr<StructParametersParser> CongestionWindowConfig::Parser() {
  return StructParametersParser::Create("QueueSize", &queue_size_ms, "MinBitrate",
                                        &min_bitrate_bps);
}

// Members not named in the text stay empty, so an empty text yields a config with neither value.
CongestionWindowConfig CongestionWindowConfig::Parse(const std::string& config) {
  CongestionWindowConfig result;
  result.Parser()->Parse(config);
  return result;
}

std::unique_ptr<StructParametersParser> VideoRateControlConfig::Parser() {
  return StructParametersParser::Create(
      "pacing_factor", &pacing_factor, "alr_probing", &alr_probing, "vp8_qp_max", &vp8_qp_max,
      "vp8_min_pixels", &vp8_min_pixels, "trust_vp8", &trust_vp8, "trust_vp9", &trust_vp9,
      "video_hysteresis", &video_hysteresis, "screenshare_hysteresis", &screenshare_hysteresis,
      "probe_max_allocation", &probe_max_allocation, "bitrate_adjuster", &bitrate_adjuster,
      "adjuster_use_headroom", &adjuster_use_headroom, "vp8_s0_boost", &vp8_s0_boost,
      "vp8_dynamic_rate", &vp8_dynamic_rate, "vp9_dynamic_rate", &vp9_dynamic_rate);
}

RateControlSettings::RateControlSettings(const VrtcKeyValueConfig* key_value_config) {
  congestion_window_config_ =
      CongestionWindowConfig::Parse(key_value_config->Lookup(CongestionWindowConfig::kKey));
  // The older single-purpose trials seed the values; the struct text may
  // still override them.
  video_config_.trust_vp8 = IsEnabled(*key_value_config, kVp8TrustedTrial);
  video_config_.trust_vp9 = IsEnabled(*key_value_config, kVp9TrustedTrial);
  video_config_.video_hysteresis = HysteresisFactorFromTrial(
      key_value_config->Lookup(kVideoHysteresisTrial), video_config_.video_hysteresis);
  video_config_.screenshare_hysteresis = HysteresisFactorFromTrial(
      key_value_config->Lookup(kScreenshareHysteresisTrial), video_config_.screenshare_hysteresis);
  video_config_.Parser()->Parse(key_value_config->Lookup(VideoRateControlConfig::kKey));
}

RateControlSettings::RateControlSettings(RateControlSettings&&) = default;
RateControlSettings::~RateControlSettings() = default;

RateControlSettings RateControlSettings::ParseFromFieldTrials() {
  // A local lookup is fine here because the constructor copies every value it reads.
  FieldTrialBasedConfig field_trial_config;
  return RateControlSettings(&field_trial_config);
}

RateControlSettings RateControlSettings::ParseFromKeyValueConfig(
    const VrtcKeyValueConfig* key_value_config) {
  if (!key_value_config)
    return ParseFromFieldTrials();
  return RateControlSettings(key_value_config);
}

// The window is on only when a QueueSize was given; MinBitrate alone does not switch it on.
bool RateControlSettings::UseCongestionWindow() const {
  return congestion_window_config_.queue_size_ms.has_value();
}

int64_t RateControlSettings::GetCongestionWindowAdditionalTimeMs() const {
  return congestion_window_config_.queue_size_ms.value_or(kDefaultAcceptedQueueMs);
}

bool RateControlSettings::UseCongestionWindowPushback() const {
  // Pushback needs both values present, and a given value of 0 still counts as present.
  return congestion_window_config_.queue_size_ms && congestion_window_config_.min_bitrate_bps;
}

uint32_t RateControlSettings::CongestionWindowMinPushbackTargetBitrateBps() const {
  return congestion_window_config_.min_bitrate_bps.value_or(kDefaultMinPushbackTargetBitrateBps);
}

absl::optional<int> RateControlSettings::LibvpxVp8QpMax() const {
  // The check runs on every call rather than at parse time, so each call with a bad value logs
  // again. 64 is refused and 63 is kept.
  if (video_config_.vp8_qp_max &&
      (*video_config_.vp8_qp_max < 0 || *video_config_.vp8_qp_max > 63)) {
    RTC_LOG(LS_WARNING) << "Unsupported vp8_qp_max_ value, ignored.";
    return absl::nullopt;
  }
  return video_config_.vp8_qp_max;
}

absl::optional<int> RateControlSettings::LibvpxVp8MinPixels() const {
  // Values below 1 are dropped without a warning.
  if (video_config_.vp8_min_pixels && *video_config_.vp8_min_pixels < 1)
    return absl::nullopt;
  return video_config_.vp8_min_pixels;
}

double RateControlSettings::GetSimulcastHysteresisFactor(bool screenshare) const {
  return screenshare ? video_config_.screenshare_hysteresis : video_config_.video_hysteresis;
}

}  // namespace vrtc
