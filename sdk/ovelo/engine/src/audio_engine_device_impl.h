// OveloEngine::OveloEngineDeviceImpl: the engine's device facade. It owns
// the engine's audio device module and runs the start sequences the engine
// offers (microphone and recording initialised before recording starts;
// speaker and playout initialised, whatever their result, before playout
// starts), the share-audio switch, and device names and volumes on the
// module's 0..100 scale.
//
//   OveloEngine::OveloEngineDeviceImpl device(
//       OveloEngine::CreateJavaPlatformAudioDeviceFactory(), application_context);
//   device.SetTransport(&engine_transport);
//   device.SetStateObserver(&state_observer);
//   device.StartRecording();   // 0, the module's error, or -2 when init failed
//
// Every operation holds the device lock for its whole duration, including
// the module's hop onto its worker thread, so client threads are serialised.
#ifndef SDK_OVELO_ENGINE_SRC_AUDIO_ENGINE_DEVICE_IMPL_H_
#define SDK_OVELO_ENGINE_SRC_AUDIO_ENGINE_DEVICE_IMPL_H_

#include <stdint.h>

#include <memory>

#include "engine/include/ovelo_audio_state_observer.h"
#include "engine/include/ovelo_audio_transport.h"
#include "engine/include/ovelo_engine.h"
#include "engine/modules/audio_device/ovelo_audio_device_impl.h"
#include "rtc_base/synchronization/mutex.h"

namespace OveloEngine {

class OveloEngineDeviceImpl : public OveloEngineDevice {
 public:
  // Makes the device module over `platform_factory` and initialises it with
  // the application context (a failed initialisation shows in the later
  // operations' results). A null factory leaves the facade without a module.
  OveloEngineDeviceImpl(std::unique_ptr<PlatformAudioDeviceFactory> platform_factory,
                        void* application_context);
  ~OveloEngineDeviceImpl() override;
  OveloEngineDeviceImpl(const OveloEngineDeviceImpl&) = delete;
  OveloEngineDeviceImpl& operator=(const OveloEngineDeviceImpl&) = delete;

  void SetReservedValue1(int value) override;
  void SetReservedValue2(int value) override;
  int RecordingDevices() override;
  int PlayoutDevices() override;
  int PlayoutDefaultDeviceName() override;
  int RecordingDefaultDeviceName() override;
  int PlayoutDeviceName(uint16_t index, char name[128], char guid[128]) override;
  int RecordingDeviceName(uint16_t index, char name[128], char guid[128]) override;
  int SetRecordDeviceVolume(uint32_t volume) override;
  int GetRecordDeviceVolume(uint32_t* volume) override;
  int SetPlayoutDeviceVolume(uint32_t volume) override;
  int GetPlayoutDeviceVolume(uint32_t* volume) override;
  int PushShareAudioData(const void* data, int samples_per_channel, int bytes_per_frame,
                         int channels, int sample_rate_hz) override;

  // -1 without a module; StartRecording -2 when the microphone or recording
  // could not be initialised (the module's StartRecording is then not run).
  int StartRecording();
  int StopRecording();
  int IsRecording();
  int StartPlayout();
  int StopPlayout();
  int IsPlaying();
  int StartShareAudio();
  int StopShareAudio();
  int IsSharing();

  // Wiring (engine construction).
  void SetTransport(OveloAudioTransport* transport);
  void SetStateObserver(OveloAudioStateObserver* observer);

 private:
  vrtc::ovelo::Mutex device_mutex_;
  std::unique_ptr<OveloAudioDeviceImpl> module_;
  int reserved_value1_ = -1;  // under device_mutex_
  int reserved_value2_ = -2;  // under device_mutex_
  vrtc::ovelo::Mutex sharing_mutex_;
  bool sharing_ = false;  // under sharing_mutex_
  vrtc::ovelo::Mutex transport_mutex_;
  OveloAudioTransport* transport_ = nullptr;  // under transport_mutex_
};

}  // namespace OveloEngine

#endif  // SDK_OVELO_ENGINE_SRC_AUDIO_ENGINE_DEVICE_IMPL_H_
