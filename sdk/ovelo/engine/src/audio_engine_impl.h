// OveloEngine::OveloEngineImpl: the object behind an engine handle. It owns
// and wires the device facade (over the engine's audio device module), the
// processing facade (over the audio processing module), the transport
// through which all audio flows and the state observer that fans events out
// to the client's listeners; its operations forward to them.
// OveloEngine::OveloEngineTransportImplC lets a client of the flat interface
// receive processed capture and supply playout through plain function
// pointers.
//
//   auto engine = std::make_unique<OveloEngine::OveloEngineImpl>(context);
//   OveloEngine::OveloEngineTransportImplC adapter;
//   adapter.SetCallbacks(&callbacks);
//   adapter.SetUserContext(my_context);
//   engine->RegisterTransport(&adapter);
//   engine->StartRecording();
//
// Thread-safe: every part takes its own locks.
#ifndef SDK_OVELO_ENGINE_SRC_AUDIO_ENGINE_IMPL_H_
#define SDK_OVELO_ENGINE_SRC_AUDIO_ENGINE_IMPL_H_

#include <stdint.h>

#include <atomic>
#include <memory>

#include "engine/include/ovelo_engine.h"
#include "engine/include/ovelo_engine_interface.h"
#include "engine/src/audio_engine_device_impl.h"
#include "engine/src/audio_engine_processing_impl.h"
#include "engine/src/audio_engine_state_observer_impl.h"
#include "engine/src/audio_engine_transport_impl.h"
#include "rtc_base/synchronization/mutex.h"

namespace OveloEngine {

// Both the engine and the callback adapter carry this word from their
// construction on; the flat interface uses nothing whose word differs.
inline constexpr uint64_t kOveloEngineObjectMarker = 0x4f56454c4f454e47ull;  // "OVELOENG"

class OveloEngineTransportImplC : public OveloEngineTransport {
 public:
  OveloEngineTransportImplC();
  ~OveloEngineTransportImplC() override;
  OveloEngineTransportImplC(const OveloEngineTransportImplC&) = delete;
  OveloEngineTransportImplC& operator=(const OveloEngineTransportImplC&) = delete;

  bool IsValid() const { return marker_ == kOveloEngineObjectMarker; }
  // Not owned; the client keeps it alive while registered.
  void SetCallbacks(const OveloEngineTransportCallbacks* callbacks);
  void SetUserContext(void* user_context);

  void OnProcessedCaptureData(const int16_t* data, int samples_per_channel, int bytes_per_frame,
                              int channels, int sample_rate_hz) override;
  void OnNeedPlayoutData(int16_t* data, int samples_per_channel, int bytes_per_frame,
                         int channels, int sample_rate_hz) override;

 private:
  const uint64_t marker_;
  vrtc::ovelo::Mutex mutex_;
  const OveloEngineTransportCallbacks* callbacks_ = nullptr;  // under mutex_
  // Set without the lock (callbacks read it under the lock).
  std::atomic<void*> user_context_{nullptr};
};

class OveloEngineImpl : public OveloEngine {
 public:
  // With the Java audio device and the engine's processing module.
  explicit OveloEngineImpl(void* application_context);
  // With the given platform device and processing module (tests).
  OveloEngineImpl(void* application_context,
                  std::unique_ptr<PlatformAudioDeviceFactory> platform_factory,
                  std::unique_ptr<OveloAudioProcessModule> processing_module);
  ~OveloEngineImpl() override;
  OveloEngineImpl(const OveloEngineImpl&) = delete;
  OveloEngineImpl& operator=(const OveloEngineImpl&) = delete;

  bool IsValid() const { return marker_ == kOveloEngineObjectMarker; }

  const char* GetSdkVersion() override;
  int StartRecording() override;
  int StopRecording() override;
  int IsRecording() override;
  int StartPlayout() override;
  int StopPlayout() override;
  int IsPlaying() override;
  int StartShareAudio() override;
  int StopShareAudio() override;
  int IsSharing() override;
  int AddMixerDataChannel() override;
  void RemoveMixerDataChannel(int channel_id) override;
  int PushMixerData(int channel_id, const void* data, int samples_per_channel,
                    int bytes_per_sample, int channels, int reserved1, int reserved2,
                    int sample_rate_hz) override;
  int CleanMixerData(int channel_id) override;
  int EnableVoiceEarMonitor(bool enable) override;
  int EnableInEarMonitoring(bool enable, int mode) override;
  void AddListener(OveloEngineListener* listener) override;
  void RemoveListener(OveloEngineListener* listener) override;
  int RegisterTransport(OveloEngineTransport* transport) override;
  OveloEngineDevice* GetDevice() override;
  OveloEngineProcessing* GetProcessing() override;

  // The transport, for tests that play the device's or the module's part.
  OveloEngineTransportImpl* transport_for_testing() { return &transport_; }

 private:
  // First, so a check of a foreign pointer reads no further than needed.
  const uint64_t marker_;
  // Destroyed after the facades below, which hold pointers to them.
  OveloEngineTransportImpl transport_;
  OveloEngineStateObserverImpl state_observer_;
  // Destroyed in this order: the processing facade after the device facade
  // (whose module stops capture and playout first).
  std::unique_ptr<OveloEngineProcessingImpl> processing_;
  std::unique_ptr<OveloEngineDeviceImpl> device_;
};

}  // namespace OveloEngine

#endif  // SDK_OVELO_ENGINE_SRC_AUDIO_ENGINE_IMPL_H_
