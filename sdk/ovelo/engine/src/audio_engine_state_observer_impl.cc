/*
 * Keeps a mutex-guarded set of client listeners and hands each volume report with source 0 to
 * every listener while holding the lock; every device event is accepted and dropped.
 */
#include "engine/src/audio_engine_state_observer_impl.h"

namespace OveloEngine {

OveloEngineStateObserverImpl::OveloEngineStateObserverImpl() {
  // Allows an average of one element per bucket before the set rehashes.
  listeners_.max_load_factor(1.0f);
}

OveloEngineStateObserverImpl::~OveloEngineStateObserverImpl() = default;

void OveloEngineStateObserverImpl::AddListener(OveloEngineListener* listener) {
  if (!listener) return;
  vrtc::ovelo::MutexLock lock(&mutex_);
  // Set insertion ignores a pointer that is already present, so a duplicate add leaves the
  // listener held once.
  listeners_.insert(listener);
}

void OveloEngineStateObserverImpl::RemoveListener(OveloEngineListener* listener) {
  if (!listener) return;
  vrtc::ovelo::MutexLock lock(&mutex_);
  listeners_.erase(listener);
}

void OveloEngineStateObserverImpl::OnAudioLevel(int, int, int) {}
void OveloEngineStateObserverImpl::OnDefaultDeviceChanged(const OveloAudioDeviceInfo&,
                                                          const OveloAudioDeviceInfo&) {}
void OveloEngineStateObserverImpl::OnVolumeChanged(int, int) {}
void OveloEngineStateObserverImpl::OnMuteStateChanged(bool) {}
void OveloEngineStateObserverImpl::OnInterruptionBegin() {}
void OveloEngineStateObserverImpl::OnInterruptionEnd() {}
void OveloEngineStateObserverImpl::OnDefaultDeviceChanged(bool) {}
void OveloEngineStateObserverImpl::OnAudioRouteChanged(int) {}

void OveloEngineStateObserverImpl::OnAudioVolumeIndication(uint64_t source, int reserved,
                                                           bool voice, int volume) {
  // Reports from other sources return before locking; the order in which listeners are called
  // follows the unordered set and is unspecified.
  if (source != 0) return;
  vrtc::ovelo::MutexLock lock(&mutex_);
  for (OveloEngineListener* listener : listeners_) listener->OnVolumeIndication(reserved, voice, volume);
}

}  // namespace OveloEngine
