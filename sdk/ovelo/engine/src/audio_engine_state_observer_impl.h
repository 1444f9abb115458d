// OveloEngine::OveloEngineStateObserverImpl: the single receiver of device
// and processing events inside an engine. It keeps the client's listeners
// and hands them the processing module's periodic voice-volume report;
// device events end here.
//
//   OveloEngine::OveloEngineStateObserverImpl observer;
//   observer.AddListener(&listener);
//   processing_module->SetProcessStateObserver(&observer);
//   // every interval: listener.OnVolumeIndication(0, voice, volume)
//
// Listeners run on the processing queue under the observer's lock, so a
// listener must not add or remove listeners from inside its callback.
#ifndef SDK_OVELO_ENGINE_SRC_AUDIO_ENGINE_STATE_OBSERVER_IMPL_H_
#define SDK_OVELO_ENGINE_SRC_AUDIO_ENGINE_STATE_OBSERVER_IMPL_H_

#include <stdint.h>

#include <unordered_set>

#include "engine/include/ovelo_audio_process_state_observer.h"
#include "engine/include/ovelo_audio_state_observer.h"
#include "engine/include/ovelo_engine.h"
#include "rtc_base/synchronization/mutex.h"

namespace OveloEngine {

class OveloEngineStateObserverImpl : public OveloAudioStateObserver,
                                     public OveloAudioProcessStateObserver {
 public:
  OveloEngineStateObserverImpl();
  ~OveloEngineStateObserverImpl() override;
  OveloEngineStateObserverImpl(const OveloEngineStateObserverImpl&) = delete;
  OveloEngineStateObserverImpl& operator=(const OveloEngineStateObserverImpl&) = delete;

  // Null and already-present listeners are ignored; so are absent ones on
  // removal. The engine does not own listeners.
  void AddListener(OveloEngineListener* listener);
  void RemoveListener(OveloEngineListener* listener);

  // OveloAudioStateObserver: device events stop here.
  void OnAudioLevel(int kind, int level, int energy) override;
  void OnDefaultDeviceChanged(const OveloAudioDeviceInfo& input,
                              const OveloAudioDeviceInfo& output) override;
  void OnVolumeChanged(int stream, int volume) override;
  void OnMuteStateChanged(bool muted) override;
  void OnInterruptionBegin() override;
  void OnInterruptionEnd() override;
  void OnDefaultDeviceChanged(bool input) override;
  void OnAudioRouteChanged(int route) override;

  // OveloAudioProcessStateObserver: reports of source 0 reach every
  // listener; other sources reach none.
  void OnAudioVolumeIndication(uint64_t source, int reserved, bool voice, int volume) override;

 private:
  vrtc::ovelo::Mutex mutex_;
  std::unordered_set<OveloEngineListener*> listeners_;  // under mutex_
};

}  // namespace OveloEngine

#endif  // SDK_OVELO_ENGINE_SRC_AUDIO_ENGINE_STATE_OBSERVER_IMPL_H_
