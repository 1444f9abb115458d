/*
 * Reads three frame-size and CPU-speed pairs from a trial value and picks the speed for a given
 * frame size. GetConfigs refuses, with a warning, any enabled value that is malformed, out of
 * range or not monotonic. A value that does not start with "Enabled" is refused silently. GetValue
 * walks the accepted entries in order.
 */
#include "rtc_base/experiments/cpu_speed_experiment.h"

#include <stdio.h>

#include <string>

#include "absl/strings/match.h"
#include "api/transport/field_trial_based_config.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

constexpr char kTrial[] = "VRTC-VP8-CpuSpeed-Arm";
constexpr int kMinSetting = -16;
constexpr int kMaxSetting = -1;

}  // namespace

absl::optional<std::vector<CpuSpeedExperiment::Config>> CpuSpeedExperiment::GetConfigs(
    const VrtcKeyValueConfig* key_value_config) {
  const std::string group = key_value_config != nullptr ? key_value_config->Lookup(kTrial)
                                                        : FieldTrialBasedConfig().Lookup(kTrial);
  // An empty or not-enabled value gives none with no warning.
  if (group.empty() || !absl::StartsWith(group, "Enabled")) return absl::nullopt;

  std::vector<Config> configs(3);
  // All six numbers must be read; any fewer gives none.
  if (sscanf(group.c_str(), "Enabled-%d,%d,%d,%d,%d,%d", &configs[0].pixels, &configs[0].cpu_speed,
             &configs[1].pixels, &configs[1].cpu_speed, &configs[2].pixels,
             &configs[2].cpu_speed) != 6) {
    RTC_LOG(LS_WARNING) << "Too few parameters provided.";
    return absl::nullopt;
  }
  for (const Config& config : configs) {
    if (config.cpu_speed < kMinSetting || config.cpu_speed > kMaxSetting) {
      RTC_LOG(LS_WARNING) << "Unsupported cpu speed setting, value ignored.";
      return absl::nullopt;
    }
  }
  // Sizes must not fall and speeds must not rise, so larger frames get equal or faster, more
  // negative, settings.
  for (size_t i = 1; i < configs.size(); ++i) {
    if (configs[i].pixels < configs[i - 1].pixels ||
        configs[i].cpu_speed > configs[i - 1].cpu_speed) {
      RTC_LOG(LS_WARNING) << "Invalid parameter value provided.";
      return absl::nullopt;
    }
  }
  return configs;
}

// The bound is inclusive, so 100000 px takes the 100000 entry. Past the last entry the result is
// -16.
int CpuSpeedExperiment::GetValue(int pixels, const std::vector<Config>& configs) {
  for (const Config& config : configs) {
    if (pixels <= config.pixels) return config.cpu_speed;
  }
  return kMinSetting;
}

}  // namespace vrtc
