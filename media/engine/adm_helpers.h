// Bringing a fresh audio device module into its working state: initialise it,
// select the default playout and recording devices, open speaker and
// microphone and choose stereo where the device offers it.
//
//   rtc::scoped_refptr<vrtc::AudioDeviceModule> adm = ...;
//   vrtc::adm_helpers::Init(adm.get());
//
// Failures are logged and leave the rest of the set-up undone where it
// depends on them; none ends the process, since a busy or missing microphone
// must not end the application.
#ifndef MEDIA_ENGINE_ADM_HELPERS_H_
#define MEDIA_ENGINE_ADM_HELPERS_H_

namespace vrtc {

class AudioDeviceModule;

namespace adm_helpers {

void Init(AudioDeviceModule* adm);

}  // namespace adm_helpers
}  // namespace vrtc

#endif  // MEDIA_ENGINE_ADM_HELPERS_H_
