// Where a component of the audio engine library reads its field trials.
//
//   vrtc::ovelo::FieldTrialBasedConfig trials;            // the process-wide text
//   const bool on = trials.IsEnabled("VRTC-Some-Trial");  // value starts "Enabled"
//
// Components take a view so tests can hand them their own values; without
// one they read the process-wide text (system_wrappers/include/field_trial.h).
#ifndef SDK_OVELO_API_FIELD_TRIALS_VIEW_H_
#define SDK_OVELO_API_FIELD_TRIALS_VIEW_H_

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/string_view.h"

namespace vrtc {
namespace ovelo {

class FieldTrialsView {
 public:
  virtual ~FieldTrialsView() = default;
  // The trial's value, or "".
  virtual std::string Lookup(absl::string_view key) const = 0;

  bool IsEnabled(absl::string_view key) const { return absl::StartsWith(Lookup(key), "Enabled"); }
  bool IsDisabled(absl::string_view key) const {
    return absl::StartsWith(Lookup(key), "Disabled");
  }
};

// A view whose answers come from GetValue.
class FieldTrialsRegistry : public FieldTrialsView {
 public:
  std::string Lookup(absl::string_view key) const final { return GetValue(key); }

 private:
  virtual std::string GetValue(absl::string_view key) const = 0;
};

// The view over the process-wide trial text.
class FieldTrialBasedConfig : public FieldTrialsRegistry {
 private:
  std::string GetValue(absl::string_view key) const override;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_API_FIELD_TRIALS_VIEW_H_
