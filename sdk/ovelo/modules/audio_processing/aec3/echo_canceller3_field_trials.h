// vrtc::ovelo::ApplyFieldTrialsToConfig: the field-trial adjustment the
// engine's echo canceller makes to its settings record once, at
// construction. Kill switches and "Enforce" trials set fixed values, the
// initial-state trials pick one duration (the shortest enabled wins), a
// parameter list retunes the suppressor, and twenty single-value trials
// override one field each when the value lies in that field's range. Later
// steps win where two touch the same field.
//
//   vrtc::ovelo::EchoCanceller3Config adjusted =
//       vrtc::ovelo::ApplyFieldTrialsToConfig(vrtc::ovelo::EchoCanceller3Config());
//
// With no trial set the record comes back unchanged. The suppressor list
// has no range check (only non-numbers and values beyond the float range are
// refused, as text that does not parse): run ValidateEchoCanceller3Config on
// the result.
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_ECHO_CANCELLER3_FIELD_TRIALS_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_ECHO_CANCELLER3_FIELD_TRIALS_H_

#include "api/audio/echo_canceller3_config.h"

namespace vrtc {
namespace ovelo {

EchoCanceller3Config ApplyFieldTrialsToConfig(const EchoCanceller3Config& config);

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_ECHO_CANCELLER3_FIELD_TRIALS_H_
