/*
 * Answers key lookups by passing a std::string copy of the key to FindFieldTrial.
 */
#include "api/transport/field_trial_based_config.h"

#include "system_wrappers/include/field_trial.h"

namespace vrtc {

std::string FieldTrialBasedConfig::Lookup(absl::string_view key) const {
  return FindFieldTrial(std::string(key));
}

}  // namespace vrtc
