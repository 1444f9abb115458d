/*
 * Answers the process-wide trial view's lookups by searching the process-wide field-trial text for
 * the key.
 */
#include "api/field_trials_view.h"

#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {

std::string FieldTrialBasedConfig::GetValue(absl::string_view key) const {
  return FindFieldTrialValue(key);
}

}  // namespace ovelo
}  // namespace vrtc
