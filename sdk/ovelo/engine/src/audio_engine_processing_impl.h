// OveloEngine::OveloEngineProcessingImpl: the engine's processing facade. It
// owns the audio processing module with the engine's configuration, turns
// the client's 0..100 volumes into linear gains for the engine transport,
// and is the transport's way into the module for capture and playout
// frames. The voice tuner, reverb, changer, pitch and gain-control settings
// are accepted and have no effect.
//
//   OveloEngine::OveloEngineProcessingImpl processing;  // makes the module
//   processing.SetProcessTransport(&engine_transport);
//   processing.SetProcessStateObserver(&state_observer);
//   processing.SetVoiceCaptureVolume(50);   // gain 0.3162 on the capture
//   processing.ProcessCapture(block, &format);
//
// Setters come from client threads, ProcessCapture from the device's capture
// thread and ProcessRender from its playout thread.
#ifndef SDK_OVELO_ENGINE_SRC_AUDIO_ENGINE_PROCESSING_IMPL_H_
#define SDK_OVELO_ENGINE_SRC_AUDIO_ENGINE_PROCESSING_IMPL_H_

#include <stdint.h>

#include <memory>

#include "engine/include/ovelo_audio_process_module.h"
#include "engine/include/ovelo_engine.h"
#include "rtc_base/synchronization/mutex.h"

namespace OveloEngine {

class OveloEngineProcessingImpl : public OveloEngineProcessing {
 public:
  // With the engine's processing module.
  OveloEngineProcessingImpl();
  // With the given module (null: capture and render answer -1).
  explicit OveloEngineProcessingImpl(std::unique_ptr<OveloAudioProcessModule> module);
  ~OveloEngineProcessingImpl() override;
  OveloEngineProcessingImpl(const OveloEngineProcessingImpl&) = delete;
  OveloEngineProcessingImpl& operator=(const OveloEngineProcessingImpl&) = delete;

  // 0 for volume <= 0, 1 for volume >= 100, else 10^(volume/100 - 1): -20 dB
  // just above zero rising to 0 dB.
  static double VolumeToGain(int volume);

  void SetEarMonitorVolume(int volume) override;
  int EnableVoiceAITuner(bool enable, int mode) override;
  void SetVoiceReverbType(int type) override;
  void SetVoiceChangerType(int type) override;
  void SetVoiceCaptureVolume(int volume) override;
  void SetMusicPublishVolume(int channel_id, int volume) override;
  void SetVoicePitch(double pitch) override;
  void EnableVolumeEvaluation(bool enable, const OveloVolumeEvaluationConfig* config) override;
  void EnableAIDenoise(bool enable) override;
  void EnableAGC(bool enable, const void* settings) override;

  // Wiring (engine construction).
  void SetProcessTransport(OveloAudioProcessTransport* transport);
  void SetProcessStateObserver(OveloAudioProcessStateObserver* observer);

  // The module's result, or -1 without a module.
  int ProcessCapture(const int16_t* audio, const OveloStreamFormat* format);
  int ProcessRender(const int16_t* audio, const OveloStreamFormat* format);

  // The configuration applied at construction (never changed).
  const OveloAudioProcessingConfig& config() const { return config_; }

 private:
  OveloAudioProcessingConfig config_;
  std::unique_ptr<OveloAudioProcessModule> module_;
  vrtc::ovelo::Mutex transport_mutex_;
  vrtc::ovelo::Mutex settings_mutex_;
  OveloAudioProcessTransport* transport_ = nullptr;  // under transport_mutex_
};

}  // namespace OveloEngine

#endif  // SDK_OVELO_ENGINE_SRC_AUDIO_ENGINE_PROCESSING_IMPL_H_
