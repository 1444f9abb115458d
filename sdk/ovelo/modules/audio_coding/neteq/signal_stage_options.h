// The engine jitter buffer's settings of the signal stages it shares with
// the SDK library (modules/audio_coding/neteq/, built into the engine's
// namespace): where the engine always concealed and stretched differently,
// the shared stage takes an option whose default is the SDK's behaviour,
// and these are the engine's values.
//
//   vrtc::ovelo::ExpandFactory expand_factory(vrtc::ovelo::EngineExpandOptions());
//   vrtc::ovelo::PreemptiveExpandFactory stretch_factory(
//       vrtc::ovelo::EnginePreemptiveExpandOptions());
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_SIGNAL_STAGE_OPTIONS_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_SIGNAL_STAGE_OPTIONS_H_

#include "modules/audio_coding/neteq/expand.h"
#include "modules/audio_coding/neteq/preemptive_expand.h"

namespace vrtc {
namespace ovelo {

// Concealment counts up to 400 periods, floors its mute slope after 10 and
// 30 of them, voices above a correlation of 0.375 (floor 1.0 -> 0.95 in
// 6.25 ms below full voicing), takes half again the larger analysis lag as
// its maximum lag and analyses each channel's own history.
inline ExpandOptions EngineExpandOptions() {
  ExpandOptions options;
  options.max_consecutive_expands = 400;
  options.first_mute_slope_raise = 10;
  options.second_mute_slope_raise = 30;
  options.voiced_threshold_q14 = 6144;
  options.weak_voicing_mute_slope_floor = 2621;
  options.half_again_max_lag = true;
  options.per_channel_history = true;
  return options;
}

// Pre-emptive expand lengthens speech from a correlation of 0.2 and fades
// its join over at most 6 ms.
inline PreemptiveExpandOptions EnginePreemptiveExpandOptions() {
  PreemptiveExpandOptions options;
  options.min_correlation_q14 = 3279;
  options.max_fade_ms = 6;
  return options;
}

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_SIGNAL_STAGE_OPTIONS_H_
