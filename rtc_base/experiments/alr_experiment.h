// Settings of the application-limited-region (ALR) experiments, read from a
// trial value "pacing factor,max queue ms,usage %,start %,stop %,group id".
//
//   auto settings = vrtc::AlrExperimentSettings::ParseFromTrial(
//       vrtc::AlrExperimentSettings::kScreenshareProbingBweExperimentName);
//   if (settings) pacer->SetPacingFactor(settings->pacing_factor);
//
// Trial lookups answer only "Enabled"/"Disabled"/"", so a configured trial
// fails to parse, while an absent screenshare trial gives the built-in
// default.
#ifndef RTC_BASE_EXPERIMENTS_ALR_EXPERIMENT_H_
#define RTC_BASE_EXPERIMENTS_ALR_EXPERIMENT_H_

#include <stdint.h>

#include <string>

#include "absl/types/optional.h"
#include "api/transport/vrtc_key_value_config.h"

namespace vrtc {

struct AlrExperimentSettings {
 public:
  float pacing_factor;
  int64_t max_paced_queue_time;
  int alr_bandwidth_usage_percent;
  int alr_start_budget_level_percent;
  int alr_stop_budget_level_percent;
  // Which group of the experiment the client is in, so the groups can be
  // compared without more trial names.
  int group_id;

  static const char kScreenshareProbingBweExperimentName[];
  static const char kStrictPacingAndProbingExperimentName[];

  static absl::optional<AlrExperimentSettings> ParseFromTrial(const std::string& experiment_name);
  static absl::optional<AlrExperimentSettings> ParseFromTrial(
      const VrtcKeyValueConfig& key_value_config, const std::string& experiment_name);
  // False when both ALR trials have a value.
  static bool MaxOneFieldTrialEnabled();
  static bool MaxOneFieldTrialEnabled(const VrtcKeyValueConfig& key_value_config);
};

}  // namespace vrtc

#endif  // RTC_BASE_EXPERIMENTS_ALR_EXPERIMENT_H_
