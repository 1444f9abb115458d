/*
 * Builds ALR experiment settings from a field-trial group string. A trailing _Dogfood is removed
 * from the looked-up group, and an empty group falls back to a default only for the screenshare
 * probing trial. The group is then parsed with sscanf as six comma-separated values. The overloads
 * without a config read FieldTrialBasedConfig.
 */
#include "rtc_base/experiments/alr_experiment.h"

#include <stdio.h>

#include "api/transport/field_trial_based_config.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {
constexpr char kDefaultProbingScreenshareBweSettings[] = "1.0,2875,80,40,-60,3";
constexpr char kDogfoodSuffix[] = "_Dogfood";
}  // namespace

const char AlrExperimentSettings::kScreenshareProbingBweExperimentName[] =
    "VRTC-ProbingScreenshareBwe";
const char AlrExperimentSettings::kStrictPacingAndProbingExperimentName[] =
    "VRTC-StrictPacingAndProbing";

bool AlrExperimentSettings::MaxOneFieldTrialEnabled() {
  return MaxOneFieldTrialEnabled(FieldTrialBasedConfig());
}

bool AlrExperimentSettings::MaxOneFieldTrialEnabled(const VrtcKeyValueConfig& key_value_config) {
  // True unless both trials have non-empty groups.
  return key_value_config.Lookup(kStrictPacingAndProbingExperimentName).empty() ||
         key_value_config.Lookup(kScreenshareProbingBweExperimentName).empty();
}

absl::optional<AlrExperimentSettings> AlrExperimentSettings::ParseFromTrial(
    const std::string& experiment_name) {
  return ParseFromTrial(FieldTrialBasedConfig(), experiment_name);
}

absl::optional<AlrExperimentSettings> AlrExperimentSettings::ParseFromTrial(
    const VrtcKeyValueConfig& key_value_config, const std::string& experiment_name) {
  std::string group_name = key_value_config.Lookup(experiment_name);
  // sizeof counts the terminating null, hence the minus one. "X_Dogfood" becomes "X", and a group
  // of just "_Dogfood" becomes empty.
  const size_t suffix_length = sizeof(kDogfoodSuffix) - 1;
  if (group_name.size() >= suffix_length &&
      group_name.compare(group_name.size() - suffix_length, suffix_length, kDogfoodSuffix) == 0) {
    group_name.resize(group_name.size() - suffix_length);
  }
  if (group_name.empty()) {
    // Any other experiment with no group yields no settings.
    if (experiment_name != kScreenshareProbingBweExperimentName) return absl::nullopt;
    group_name = kDefaultProbingScreenshareBweSettings;
  }

  AlrExperimentSettings settings;
  // %ld needs a long; the parsed value is assigned to the field afterwards.
  long max_paced_queue_time = 0;  // NOLINT: read with "%ld"
  // All six fields must convert. "1.0,2875" converts only two and falls through to nullopt, while
  // any text after the sixth value is ignored.
  if (sscanf(group_name.c_str(), "%f,%ld,%d,%d,%d,%d", &settings.pacing_factor,
             &max_paced_queue_time, &settings.alr_bandwidth_usage_percent,
             &settings.alr_start_budget_level_percent, &settings.alr_stop_budget_level_percent,
             &settings.group_id) == 6) {
    settings.max_paced_queue_time = max_paced_queue_time;
    RTC_LOG(LS_INFO) << "Using ALR experiment settings: pacing factor: " << settings.pacing_factor
                     << ", max pacer queue length: " << settings.max_paced_queue_time
                     << ", ALR bandwidth usage percent: " << settings.alr_bandwidth_usage_percent
                     << ", ALR start budget level percent: "
                     << settings.alr_start_budget_level_percent
                     << ", ALR end budget level percent: " << settings.alr_stop_budget_level_percent
                     << ", ALR experiment group ID: " << settings.group_id;
    return settings;
  }
  // Logs the experiment name, not the group string that failed to parse.
  RTC_LOG(LS_INFO) << "Failed to parse ALR experiment: " << experiment_name;
  return absl::nullopt;
}

}  // namespace vrtc
