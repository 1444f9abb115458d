// OveloEngine::OveloAudioProcessStateObserver: receives the processing
// module's periodic voice-volume report (one every reporting interval of
// OveloVolumeEvaluationConfig).
//
//   class Observer : public OveloEngine::OveloAudioProcessStateObserver {
//     void OnAudioVolumeIndication(uint64_t source, int, bool voice, int volume) override;
//   };
//   processing_module->SetProcessStateObserver(&observer);
//
// Called on the processing module's task queue "AsyncAudioProcessing".
#ifndef SDK_OVELO_ENGINE_INCLUDE_OVELO_AUDIO_PROCESS_STATE_OBSERVER_H_
#define SDK_OVELO_ENGINE_INCLUDE_OVELO_AUDIO_PROCESS_STATE_OBSERVER_H_

#include <stdint.h>

namespace OveloEngine {

class OveloAudioProcessStateObserver {
 public:
  // `source` is 0 (the engine's capture), `reserved` is always 0, `voice`
  // says whether enough frames of the interval held speech-level audio and
  // `volume` runs 0 (silence) to 100 (full scale).
  virtual void OnAudioVolumeIndication(uint64_t source, int reserved, bool voice, int volume) = 0;
  virtual ~OveloAudioProcessStateObserver() = default;
};

}  // namespace OveloEngine

#endif  // SDK_OVELO_ENGINE_INCLUDE_OVELO_AUDIO_PROCESS_STATE_OBSERVER_H_
