// Setting up the audio processing module of a voice engine: fixed-digital
// gain control over the full analogue level range, and the echo controller
// from an on/off switch and an echo mode.
//
//   vrtc::apm_helpers::Init(apm.get());
//   vrtc::apm_helpers::SetEcStatus(apm.get(), /*enable=*/true, vrtc::apm_helpers::kEcMobile);
#ifndef MEDIA_ENGINE_APM_HELPERS_H_
#define MEDIA_ENGINE_APM_HELPERS_H_

namespace vrtc {

class AudioProcessing;

namespace apm_helpers {

// Echo modes: 2 is the full canceller, 1 its mobile form, 3 the full one
// with the system's further echo suppression.
enum EcModes : int {
  kEcUnchanged = 0,
  kEcMobile = 1,
  kEcFull = 2,
  kEcFullWithExtraControl = 3,
};

void Init(AudioProcessing* apm);
void SetEcStatus(AudioProcessing* apm, bool enable, int mode);

}  // namespace apm_helpers
}  // namespace vrtc

#endif  // MEDIA_ENGINE_APM_HELPERS_H_
