// vrtc::AudioMixer: mixes the received audio streams for playout, held by
// counted reference. Only the owning base exists so far: the audio pipeline
// adds its operations.
//
//   rtc::scoped_refptr<vrtc::AudioMixer> mixer = ...;
//   vrtc::CreatePeerConnectionFactory(..., mixer.get(), nullptr);
#ifndef API_AUDIO_AUDIO_MIXER_H_
#define API_AUDIO_AUDIO_MIXER_H_

#include "rtc_base/ref_count.h"

namespace vrtc {

class AudioMixer : public rtc::RefCountInterface {
 protected:
  ~AudioMixer() override = default;
};

}  // namespace vrtc

#endif  // API_AUDIO_AUDIO_MIXER_H_
