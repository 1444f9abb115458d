// vrtc::FieldTrialBasedConfig: the key-value configuration that answers from
// the process-wide field-trial set. Stateless; make one where it is needed.
//
//   vrtc::FieldTrialBasedConfig trials;
//   auto settings = vrtc::AlrExperimentSettings::ParseFromTrial(trials, name);
#ifndef API_TRANSPORT_FIELD_TRIAL_BASED_CONFIG_H_
#define API_TRANSPORT_FIELD_TRIAL_BASED_CONFIG_H_

#include <string>

#include "api/transport/vrtc_key_value_config.h"

namespace vrtc {

class FieldTrialBasedConfig : public VrtcKeyValueConfig {
 public:
  // "Enabled", "Disabled" or "" (see system_wrappers/include/field_trial.h).
  std::string Lookup(absl::string_view key) const override;
};

}  // namespace vrtc

#endif  // API_TRANSPORT_FIELD_TRIAL_BASED_CONFIG_H_
