// Voice-activity detection on decoded audio. Its verdict tells the
// background-noise model of the concealment whether the last output was
// speech (not to be learned as noise). It does not run on comfort noise, SID
// frames or above 16 kHz, and comes back after 3000 output periods.
//
//   vrtc::PostDecodeVad vad;
//   vad.Enable();
//   vad.Update(decoded, 160, vrtc::PostDecodeVad::kSpeech, false, 16000);
//   if (!vad.active_speech()) UpdateNoiseModel(decoded);
#ifndef MODULES_AUDIO_CODING_NETEQ_POST_DECODE_VAD_H_
#define MODULES_AUDIO_CODING_NETEQ_POST_DECODE_VAD_H_

#include <stddef.h>
#include <stdint.h>

#include "common_audio/vad/include/vrtc_vad.h"

namespace vrtc {

class PostDecodeVad {
 public:
  // The decoder's speech types (`vrtc::AudioDecoder`).
  enum SpeechType { kSpeech = 1, kComfortNoise = 2 };

  PostDecodeVad();
  virtual ~PostDecodeVad();

  // Creates the detector on first use and initialises it.
  void Enable();
  void Disable();
  void Init();
  void Update(const int16_t* signal, size_t length, int speech_type, bool sid_frame, int fs_hz);

  bool enabled() const { return enabled_; }
  bool running() const { return running_; }
  bool active_speech() const { return active_speech_; }

 private:
  bool enabled_ = false;
  bool running_ = false;
  bool active_speech_ = true;
  int sid_interval_counter_ = 0;
  VadInst* vad_instance_ = nullptr;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_POST_DECODE_VAD_H_
