// The engine's choices where its linear stage and echo audibility differ
// from the shared classes' defaults: the coarse-filter reset hangover (with
// its kill switch) and the copy of only the partitions the coarse filter
// uses now.
//
//   vrtc::ovelo::EchoCanceller3Config config;
//   vrtc::ovelo::EchoSubtractor subtractor(
//       vrtc::ovelo::ToAec3Settings(config), /*render=*/1, /*capture=*/1,
//       vrtc::ovelo::DetectAec3Optimization(),
//       vrtc::ovelo::EngineEchoSubtractorOptions(config));
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_ECHO_SUBTRACTOR_OPTIONS_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_ECHO_SUBTRACTOR_OPTIONS_H_

#include "api/audio/echo_canceller3_config.h"
#include "modules/audio_processing/aec3/echo_subtractor.h"

namespace vrtc {
namespace ovelo {

// Turns the hangover off (0 blocks) when the trial
// "VRTC-Aec3CoarseFilterResetHangoverKillSwitch" is enabled.
EchoSubtractorOptions EngineEchoSubtractorOptions(const EchoCanceller3Config& config);

// The engine's echo audibility counts the whole render ring as look-ahead
// when the ring's read position has caught up with its write position.
constexpr bool kEngineAudibilityFullRingWhenCaughtUp = true;

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_ECHO_SUBTRACTOR_OPTIONS_H_
