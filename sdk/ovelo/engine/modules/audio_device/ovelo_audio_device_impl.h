// OveloEngine::OveloAudioDeviceImpl: the engine's audio device module. It
// makes the platform module (on Android the Java audio device, wrapped so
// that the engine's observer sees every block), runs every call into it on
// one thread of its own, "adm_worker_thread", while the caller waits,
// rescales volumes to 0..100 and remembers what was started so the device
// can be restarted. Level reports and device events reach the engine's
// OveloAudioStateObserver on "adm_status_callback_thread".
//
//   OveloEngine::OveloAudioDeviceImpl adm(
//       OveloEngine::CreateJavaPlatformAudioDeviceFactory());
//   adm.SetAudioStateObserver(&engine_observer);
//   adm.Init(application_context);
//   adm.RegisterAudioCallback(&engine_transport);
//   adm.InitRecording();
//   adm.StartRecording();
//
// Any client thread may call; each operation holds the module lock for its
// whole duration, so the platform module sees one control thread only.
#ifndef SDK_OVELO_ENGINE_MODULES_AUDIO_DEVICE_OVELO_AUDIO_DEVICE_IMPL_H_
#define SDK_OVELO_ENGINE_MODULES_AUDIO_DEVICE_OVELO_AUDIO_DEVICE_IMPL_H_

#include <stdint.h>

#include <atomic>
#include <memory>

#include "api/scoped_refptr.h"
#include "engine/include/ovelo_audio_device_module.h"
#include "engine/modules/audio_device/audio_state_observer_impl.h"
#include "engine/modules/audio_device/audio_transport_impl.h"
#include "modules/audio_device/include/audio_device.h"
#include "rtc_base/synchronization/mutex.h"
#include "rtc_base/thread.h"

namespace OveloEngine {

// Makes the platform module the engine's device module wraps.
class PlatformAudioDeviceFactory {
 public:
  virtual ~PlatformAudioDeviceFactory() = default;
  // Readies a client thread that is about to create the module (on Android:
  // attaches it to the Java VM).
  virtual void PrepareCallingThread() {}
  // `layer` 0 asks for the platform's default. Called on the worker thread.
  virtual rtc::ovelo::scoped_refptr<vrtc::ovelo::AudioDeviceModule> Create(void* context,
                                                                             int layer) = 0;
};

// The Java audio device of this library (sdk/ovelo/sdk/android).
std::unique_ptr<PlatformAudioDeviceFactory> CreateJavaPlatformAudioDeviceFactory();

class OveloAudioDeviceImpl : public OveloAudioDeviceModule, public OveloAudioDeviceStateHandler {
 public:
  explicit OveloAudioDeviceImpl(std::unique_ptr<PlatformAudioDeviceFactory> platform_factory);
  ~OveloAudioDeviceImpl() override;
  OveloAudioDeviceImpl(const OveloAudioDeviceImpl&) = delete;
  OveloAudioDeviceImpl& operator=(const OveloAudioDeviceImpl&) = delete;

  const char* GetVersion() override;
  int32_t ActiveAudioLayer(int* layer) const override;
  int32_t RegisterAudioCallback(OveloAudioTransport* transport) override;
  int32_t SetAudioStateObserver(OveloAudioStateObserver* observer) override;
  void SetAudioStateObserverConfig(const OveloAudioStateObserverConfig* config) override;
  int32_t Init(void* context) override;
  int32_t Terminate() override;
  bool Initialized() const override;
  int16_t PlayoutDevices() override;
  int16_t RecordingDevices() override;
  int16_t SharingDevices() override;
  int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                            char guid[kAdmMaxGuidSize]) override;
  int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                              char guid[kAdmMaxGuidSize]) override;
  int32_t PlayoutDefaultDeviceName(char name[kAdmMaxDeviceNameSize],
                                   char guid[kAdmMaxGuidSize]) override;
  int32_t RecordingDefaultDeviceName(char name[kAdmMaxDeviceNameSize],
                                     char guid[kAdmMaxGuidSize]) override;
  int32_t SharingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                            char guid[kAdmMaxGuidSize]) override;
  int32_t SetPlayoutDevice(uint16_t index) override;
  int32_t SetPlayoutDevice(WindowsDeviceType device) override;
  int32_t SetRecordingDevice(uint16_t index) override;
  int32_t SetRecordingDevice(WindowsDeviceType device) override;
  int32_t SetSharingDevice(uint16_t index) override;
  int32_t SetSharingDevice(WindowsDeviceType device) override;
  int32_t PlayoutIsAvailable(bool* available) override;
  int32_t InitPlayout() override;
  bool PlayoutIsInitialized() const override;
  int32_t RecordingIsAvailable(bool* available) override;
  int32_t InitRecording() override;
  bool RecordingIsInitialized() const override;
  int32_t SharingIsAvailable(bool* available) override;
  int32_t InitSharing() override;
  bool SharingIsInitialized() const override;
  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override;
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() const override;
  int32_t StartSharing() override;
  int32_t StopSharing() override;
  bool Sharing() const override;
  int32_t InitSpeaker() override;
  bool SpeakerIsInitialized() const override;
  int32_t InitMicrophone() override;
  bool MicrophoneIsInitialized() const override;
  int32_t InitLoopback() override;
  bool LoopbackIsInitialized() const override;
  int32_t SpeakerVolumeIsAvailable(bool* available) override;
  int32_t SetSpeakerVolume(uint32_t volume) override;
  int32_t SpeakerVolume(uint32_t* volume) const override;
  int32_t MaxSpeakerVolume(uint32_t* volume) const override;
  int32_t MinSpeakerVolume(uint32_t* volume) const override;
  int32_t MicrophoneVolumeIsAvailable(bool* available) override;
  int32_t SetMicrophoneVolume(uint32_t volume) override;
  int32_t MicrophoneVolume(uint32_t* volume) const override;
  int32_t MaxMicrophoneVolume(uint32_t* volume) const override;
  int32_t MinMicrophoneVolume(uint32_t* volume) const override;
  int32_t LoopbackVolumeIsAvailable(bool* available) override;
  int32_t SetLoopbackVolume(uint32_t volume) override;
  int32_t LoopbackVolume(uint32_t* volume) const override;
  int32_t MaxLoopbackVolume(uint32_t* volume) const override;
  int32_t MinLoopbackVolume(uint32_t* volume) const override;
  int32_t SpeakerMuteIsSystem(bool is_system) override;
  int32_t SetSpeakerMute(bool enable) override;
  int32_t SpeakerMute(bool* enabled) const override;
  int32_t MicrophoneMuteIsSystem(bool is_system) override;
  int32_t SetMicrophoneMute(bool enable) override;
  int32_t MicrophoneMute(bool* enabled) const override;
  int32_t LoopbackMuteIsSystem(bool is_system) override;
  int32_t SetLoopbackMute(bool enable) override;
  int32_t LoopbackMute(bool* enabled) const override;
  int32_t StereoPlayoutIsAvailable(bool* available) const override;
  int32_t SetStereoPlayout(bool enable) override;
  int32_t StereoPlayout(bool* enabled) const override;
  int32_t StereoRecordingIsAvailable(bool* available) const override;
  int32_t SetStereoRecording(bool enable) override;
  int32_t StereoRecording(bool* enabled) const override;
  int32_t StereoSharingIsAvailable(bool* available) const override;
  int32_t SetStereoSharing(bool enable) override;
  int32_t StereoSharing(bool* enabled) const override;
  int32_t PlayoutDelay(uint16_t* delay_ms) const override;
  bool BuiltInAECIsAvailable() const override;
  bool BuiltInAGCIsAvailable() const override;
  bool BuiltInNSIsAvailable() const override;
  int32_t EnableBuiltInAEC(bool enable) override;
  int32_t EnableBuiltInAGC(bool enable) override;
  int32_t EnableBuiltInNS(bool enable) override;
  int32_t GetPlayoutUnderrunCount() const override;
  int32_t ReservedOperation1() override;
  int32_t ReservedOperation2() override;
  int32_t ReservedOperation3() override;
  int32_t SetAudioRoute(int route) override;
  int32_t SetMixWithOthers(bool mix) override;
  int32_t GetAudioRoute(int* route) override;
  int32_t RestartAudioDevice() override;

 private:
  using Module = vrtc::ovelo::AudioDeviceModule;

  // Runs `call` on the worker thread with the module lock held; without a
  // module logs "<operation> Failed to adm_ is null." and answers -1. A
  // nonzero answer logs "operator()" + `failure_text` when one is given.
  template <typename Call>
  int32_t Forward(const char* operation, const char* failure_text, Call&& call) const;
  // The same for the boolean queries: no log, `absent` without a module.
  template <typename Call>
  bool Query(bool absent, Call&& call) const;
  // A volume setter and getter over the module's own scale.
  template <typename IsAvailable, typename Max, typename Set>
  int32_t SetScaledVolume(const char* operation, const char* failure_text, uint32_t volume,
                          IsAvailable&& is_available, Max&& max, Set&& set);
  template <typename Max, typename Get>
  int32_t GetScaledVolume(const char* operation, const char* failure_text, uint32_t* volume,
                          Max&& max, Get&& get) const;
  int32_t NotImplemented(const char* operation, int32_t result) const;
  int32_t ModuleFixedValue(uint32_t value, uint32_t* out) const;
  // Stops and terminates the module on the worker thread; the caller holds
  // the module lock.
  int32_t TerminateLocked();

  std::atomic<bool> playout_wanted_{false};
  std::atomic<bool> speaker_muted_{false};
  std::atomic<bool> recording_wanted_{false};
  std::atomic<bool> microphone_muted_{false};
  bool speaker_mute_is_system_ = false;
  bool microphone_mute_is_system_ = false;

  const std::unique_ptr<PlatformAudioDeviceFactory> platform_factory_;
  std::unique_ptr<rtc::ovelo::Thread> worker_thread_;
  std::unique_ptr<rtc::ovelo::Thread> status_thread_;
  mutable vrtc::ovelo::Mutex mutex_;
  rtc::ovelo::scoped_refptr<Module> module_;           // under mutex_
  rtc::ovelo::scoped_refptr<Module> platform_module_;  // under mutex_
  const int layer_selector_ = 0;
  AudioTransportImpl audio_transport_;
  std::atomic<OveloAudioStateObserver*> state_observer_{nullptr};
  std::unique_ptr<AudioStateObserverImpl> state_event_observer_;  // status thread
  AudioStateSettings settings_;
};

}  // namespace OveloEngine

#endif  // SDK_OVELO_ENGINE_MODULES_AUDIO_DEVICE_OVELO_AUDIO_DEVICE_IMPL_H_
