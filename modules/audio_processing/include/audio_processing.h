// vrtc::AudioProcessing: the capture-side processing (echo cancellation,
// gain control, noise suppression) of a voice engine, held by counted
// reference. Only the owning base exists so far: the audio-processing
// subsystem adds its operations and its builder.
//
//   rtc::scoped_refptr<vrtc::AudioProcessing> apm = ...;
//   vrtc::CreatePeerConnectionFactory(..., apm.get());
#ifndef MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_H_
#define MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_H_

#include "rtc_base/ref_count.h"

namespace vrtc {

class AudioProcessing : public rtc::RefCountInterface {
 protected:
  ~AudioProcessing() override = default;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_H_
