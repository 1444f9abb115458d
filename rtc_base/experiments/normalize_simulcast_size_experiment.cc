/*
 * Reads a base-2 exponent in 0 to 5 from the trial value "Enabled-<n>". GetBase2Exponent checks
 * that the trial is on and non-empty, then hands its text to ParseBase2Exponent, which does the
 * reading and the range check.
 */
#include "rtc_base/experiments/normalize_simulcast_size_experiment.h"

#include <stdio.h>

#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace {

constexpr char kTrialName[] = "VRTC-NormalizeSimulcastResolution";
constexpr int kMinExponent = 0;
constexpr int kMaxExponent = 5;

}  // namespace

absl::optional<int> NormalizeSimulcastSizeExperiment::GetBase2Exponent() {
  if (!IsFieldTrialEnabled(kTrialName)) return absl::nullopt;
  const std::string value = FindFieldTrial(kTrialName);
  if (value.empty()) return absl::nullopt;
  return ParseBase2Exponent(value);
}

absl::optional<int> NormalizeSimulcastSizeExperiment::ParseBase2Exponent(
    const std::string& trial_value) {
  int exponent = 0;
  // A bare "Enabled" has no number and fails here. "Enabled-3" gives 3, while "Enabled-6" passes
  // this step and is refused by the range check below.
  if (sscanf(trial_value.c_str(), "Enabled-%d", &exponent) != 1) {
    RTC_LOG(LS_WARNING) << "No parameter provided.";
    return absl::nullopt;
  }
  if (exponent < kMinExponent || exponent > kMaxExponent) {
    RTC_LOG(LS_WARNING) << "Unsupported exp value provided, value ignored.";
    return absl::nullopt;
  }
  return exponent;
}

}  // namespace vrtc
