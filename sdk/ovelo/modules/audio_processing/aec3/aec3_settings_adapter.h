// vrtc::ovelo::ToAec3Settings: the engine's echo canceller record narrowed to
// the settings the canceller's shared leaves (decimator, render history,
// block FFT, filters, ERL/ERLE, reverb) take.
//
// The engine's record is a superset: the fields the leaves know are copied
// under their names; what only the engine's own classes read (alignment
// mixing, pre-echo, render gain, the second step size, multichannel) stays
// behind.
//
//   vrtc::ovelo::EchoCanceller3Config config;
//   vrtc::ovelo::Aec3Settings leaf_settings = vrtc::ovelo::ToAec3Settings(config);
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_AEC3_SETTINGS_ADAPTER_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_AEC3_SETTINGS_ADAPTER_H_

#include "api/audio/echo_canceller3_config.h"
#include "modules/audio_processing/aec3/aec3_settings.h"

namespace vrtc {
namespace ovelo {

Aec3Settings ToAec3Settings(const EchoCanceller3Config& config);

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_AEC3_SETTINGS_ADAPTER_H_
