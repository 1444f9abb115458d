// The object interface of the voice activity detector: one detector at a
// fixed aggressiveness that classifies each frame as speech or not.
//
//   std::unique_ptr<vrtc::Vad> vad = vrtc::CreateVad(vrtc::Vad::kVadNormal);
//   if (vad->VoiceActivity(frame, 160, 16000) == vrtc::Vad::kActive) { ... }
#ifndef COMMON_AUDIO_VAD_INCLUDE_VAD_H_
#define COMMON_AUDIO_VAD_INCLUDE_VAD_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class Vad {
 public:
  enum Aggressiveness {
    kVadNormal = 0,
    kVadLowBitrate = 1,
    kVadAggressive = 2,
    kVadVeryAggressive = 3
  };

  enum Activity { kPassive = 0, kActive = 1, kError = -1 };

  virtual ~Vad() = default;

  // 10, 20 or 30 ms at 8, 16, 32 or 48 kHz; any other length is kError.
  virtual Activity VoiceActivity(const int16_t* audio, size_t num_samples, int sample_rate_hz) = 0;

  // Back to the initial adaptation state, same aggressiveness.
  virtual void Reset() = 0;
};

// Fatal when the detector cannot be created, initialised or set to the mode.
std::unique_ptr<Vad> CreateVad(Vad::Aggressiveness aggressiveness);

}  // namespace vrtc

#endif  // COMMON_AUDIO_VAD_INCLUDE_VAD_H_
