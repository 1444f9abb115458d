/*
 * Reads the RTT-multiplier settings from "VRTC-RttMult" as "Enabled-multiplier,cap" and clamps
 * both numbers into their allowed ranges.
 */
#include "rtc_base/experiments/rtt_mult_experiment.h"

#include <stdio.h>

#include <algorithm>
#include <string>

#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace {
constexpr char kRttMultExperiment[] = "VRTC-RttMult";
}  // namespace

bool RttMultExperiment::IsEnabled() { return IsFieldTrialEnabled(kRttMultExperiment); }

absl::optional<RttMultExperiment::Settings> RttMultExperiment::GetSettings() {
  if (!IsEnabled()) return absl::nullopt;
  const std::string group = FindFieldTrial(kRttMultExperiment);
  if (group.empty()) {
    RTC_LOG(LS_WARNING) << "Could not find rtt_mult_experiment.";
    return absl::nullopt;
  }
  Settings s;
  float cap = 0;
  // Both numbers are required, so "Enabled-0.5" matches only one and is refused.
  if (sscanf(group.c_str(), "Enabled-%f,%f", &s.rtt_mult_setting, &cap) != 2) {
    RTC_LOG(LS_WARNING) << "Invalid number of parameters provided.";
    return absl::nullopt;
  }
  // Values are clamped rather than refused: "Enabled-1.5,3000" yields a multiplier of 1 and a cap
  // of 2000 ms, and "Enabled--0.2,-5" yields 0 and 0.
  s.rtt_mult_setting = std::min(std::max(s.rtt_mult_setting, 0.0f), 1.0f);
  s.rtt_mult_add_cap_ms = std::min(std::max(static_cast<double>(cap), 0.0), 2000.0);
  RTC_LOG(LS_INFO) << "rtt_mult experiment: rtt_mult value = " << s.rtt_mult_setting
                   << " rtt_mult addition cap = " << s.rtt_mult_add_cap_ms << " ms.";
  return s;
}

}  // namespace vrtc
