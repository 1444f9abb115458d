// vrtc::AudioDeviceModule: the microphone and speaker a voice engine records
// from and plays to, held by counted reference. Only the owning base exists
// so far: the audio-device subsystem adds its operations.
//
//   rtc::scoped_refptr<vrtc::AudioDeviceModule> adm = ...;
//   vrtc::CreatePeerConnectionFactory(..., adm.get(), ...);
#ifndef MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_H_
#define MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_H_

#include "rtc_base/ref_count.h"

namespace vrtc {

class AudioDeviceModule : public rtc::RefCountInterface {
 protected:
  ~AudioDeviceModule() override = default;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_H_
