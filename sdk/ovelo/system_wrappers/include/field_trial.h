// Field trials of the audio engine library: named switches and parameter
// strings read from one process-wide text of "name/value/" pairs.
//
//   if (vrtc::ovelo::field_trial::IsEnabled("VRTC-TaskQueue-ReplaceLibeventWithStdlib")) ...
//   std::string value = vrtc::ovelo::FindFieldTrialValue("VRTC-Audio-Something");
//
// Nothing in this library sets the text, so every lookup yields "" and every
// switch is off; the grammar below is what any text placed there is held to.
// Reading stops at the first pair with an empty name or value or without its
// closing "/".
#ifndef SDK_OVELO_SYSTEM_WRAPPERS_INCLUDE_FIELD_TRIAL_H_
#define SDK_OVELO_SYSTEM_WRAPPERS_INCLUDE_FIELD_TRIAL_H_

#include <string>

#include "absl/strings/string_view.h"

namespace vrtc {
namespace ovelo {

// The value of trial `name` in the process-wide text, or "".
std::string FindFieldTrialValue(absl::string_view name);

namespace field_trial {
// True when the value of `name` begins with "Enabled".
bool IsEnabled(absl::string_view name);

// Test seam (not exported): replaces the process-wide text; null clears it.
// The text must outlive its use.
void SetFieldTrialTextForTesting(const char* trial_text);
}  // namespace field_trial

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_SYSTEM_WRAPPERS_INCLUDE_FIELD_TRIAL_H_
