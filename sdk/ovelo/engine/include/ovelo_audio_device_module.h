// OveloEngine::OveloAudioDeviceModule: the engine's view of its audio
// device. Volumes run 0..100 whatever the platform's scale; sharing and
// loopback operations exist for platforms that have them (Android has
// neither). OveloEngine::OveloAudioDeviceStateHandler restarts the device
// in the state the client last asked for.
//
//   OveloEngine::OveloAudioDeviceImpl adm;
//   adm.Init(application_context);
//   adm.RegisterAudioCallback(&engine_transport);
//   adm.InitRecording();
//   adm.StartRecording();
//   adm.SetSpeakerVolume(50);
#ifndef SDK_OVELO_ENGINE_INCLUDE_OVELO_AUDIO_DEVICE_MODULE_H_
#define SDK_OVELO_ENGINE_INCLUDE_OVELO_AUDIO_DEVICE_MODULE_H_

#include <stdint.h>

#include "engine/include/ovelo_audio_state_observer.h"
#include "engine/include/ovelo_audio_transport.h"

namespace OveloEngine {

// A restart hook kept apart from the device module. OveloAudioDeviceModule declares its own
// RestartAudioDevice but does not derive from this class, so an object serving both must inherit
// both. The virtual destructor lets an owner delete through this base.
class OveloAudioDeviceStateHandler {
 public:
  virtual ~OveloAudioDeviceStateHandler() = default;
  virtual int32_t RestartAudioDevice() = 0;
};

// A pure interface with no data: every operation is pure virtual, so state, threading and the
// meaning of each int32_t result belong to the implementation. State flags such as Initialized,
// Playing and Recording return bool directly. Availability, volume, mute and stereo queries
// instead return a status and write the answer through a pointer, so a failed query can be told
// apart from a false answer.
class OveloAudioDeviceModule {
 public:
  // Explicit values with int32_t as the underlying type. ActiveAudioLayer writes a plain int,
  // which callers compare against 0 or 5.
  enum AudioLayer : int32_t { kPlatformDefaultAudio = 0, kAndroidJavaAudio = 5 };
  // Both values are negative, so they never coincide with an unsigned device index. Overload
  // choice follows the argument's type. SetPlayoutDevice(0) picks the uint16_t form, since an int
  // converts to uint16_t but never implicitly to this enum. SetPlayoutDevice(kDefaultDevice) is an
  // exact match for this form.
  enum WindowsDeviceType : int32_t { kDefaultCommunicationDevice = -1, kDefaultDevice = -2 };
  // Array parameters of this size decay to plain char pointers, so the compiler checks nothing.
  // Callers must supply at least 128 bytes each for name and guid, twice the 64-byte fields of
  // OveloAudioDeviceInfo.
  static constexpr int kAdmMaxDeviceNameSize = 128;
  static constexpr int kAdmMaxGuidSize = 128;

  virtual const char* GetVersion() = 0;
  virtual ~OveloAudioDeviceModule() = default;
  virtual int32_t ActiveAudioLayer(int* layer) const = 0;
  virtual int32_t RegisterAudioCallback(OveloAudioTransport* transport) = 0;
  virtual int32_t SetAudioStateObserver(OveloAudioStateObserver* observer) = 0;
  virtual void SetAudioStateObserverConfig(const OveloAudioStateObserverConfig* config) = 0;
  // `context` is the application's Android context (a jobject).
  virtual int32_t Init(void* context) = 0;
  virtual int32_t Terminate() = 0;
  virtual bool Initialized() const = 0;
  // Device counts are int16_t while index parameters are uint16_t, so a loop bounded by a count
  // compares signed with unsigned unless one side is cast.
  virtual int16_t PlayoutDevices() = 0;
  virtual int16_t RecordingDevices() = 0;
  virtual int16_t SharingDevices() = 0;
  virtual int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                    char guid[kAdmMaxGuidSize]) = 0;
  virtual int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                      char guid[kAdmMaxGuidSize]) = 0;
  virtual int32_t PlayoutDefaultDeviceName(char name[kAdmMaxDeviceNameSize],
                                           char guid[kAdmMaxGuidSize]) = 0;
  virtual int32_t RecordingDefaultDeviceName(char name[kAdmMaxDeviceNameSize],
                                             char guid[kAdmMaxGuidSize]) = 0;
  virtual int32_t SharingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                    char guid[kAdmMaxGuidSize]) = 0;
  // The playout, recording and sharing setters all follow the overload rule of WindowsDeviceType.
  virtual int32_t SetPlayoutDevice(uint16_t index) = 0;
  virtual int32_t SetPlayoutDevice(WindowsDeviceType device) = 0;
  virtual int32_t SetRecordingDevice(uint16_t index) = 0;
  virtual int32_t SetRecordingDevice(WindowsDeviceType device) = 0;
  virtual int32_t SetSharingDevice(uint16_t index) = 0;
  virtual int32_t SetSharingDevice(WindowsDeviceType device) = 0;
  virtual int32_t PlayoutIsAvailable(bool* available) = 0;
  virtual int32_t InitPlayout() = 0;
  virtual bool PlayoutIsInitialized() const = 0;
  virtual int32_t RecordingIsAvailable(bool* available) = 0;
  virtual int32_t InitRecording() = 0;
  virtual bool RecordingIsInitialized() const = 0;
  virtual int32_t SharingIsAvailable(bool* available) = 0;
  virtual int32_t InitSharing() = 0;
  virtual bool SharingIsInitialized() const = 0;
  virtual int32_t StartPlayout() = 0;
  virtual int32_t StopPlayout() = 0;
  virtual bool Playing() const = 0;
  virtual int32_t StartRecording() = 0;
  virtual int32_t StopRecording() = 0;
  virtual bool Recording() const = 0;
  virtual int32_t StartSharing() = 0;
  virtual int32_t StopSharing() = 0;
  virtual bool Sharing() const = 0;
  virtual int32_t InitSpeaker() = 0;
  virtual bool SpeakerIsInitialized() const = 0;
  virtual int32_t InitMicrophone() = 0;
  virtual bool MicrophoneIsInitialized() const = 0;
  virtual int32_t InitLoopback() = 0;
  virtual bool LoopbackIsInitialized() const = 0;
  virtual int32_t SpeakerVolumeIsAvailable(bool* available) = 0;
  // Volumes are unsigned in both directions. The minimum and maximum come back through
  // out-parameters rather than as return values, so each has its own status.
  virtual int32_t SetSpeakerVolume(uint32_t volume) = 0;
  virtual int32_t SpeakerVolume(uint32_t* volume) const = 0;
  virtual int32_t MaxSpeakerVolume(uint32_t* volume) const = 0;
  virtual int32_t MinSpeakerVolume(uint32_t* volume) const = 0;
  virtual int32_t MicrophoneVolumeIsAvailable(bool* available) = 0;
  virtual int32_t SetMicrophoneVolume(uint32_t volume) = 0;
  virtual int32_t MicrophoneVolume(uint32_t* volume) const = 0;
  virtual int32_t MaxMicrophoneVolume(uint32_t* volume) const = 0;
  virtual int32_t MinMicrophoneVolume(uint32_t* volume) const = 0;
  virtual int32_t LoopbackVolumeIsAvailable(bool* available) = 0;
  virtual int32_t SetLoopbackVolume(uint32_t volume) = 0;
  virtual int32_t LoopbackVolume(uint32_t* volume) const = 0;
  virtual int32_t MaxLoopbackVolume(uint32_t* volume) const = 0;
  virtual int32_t MinLoopbackVolume(uint32_t* volume) const = 0;
  // These take the flag by value and return only a status. The matching mute getters below write
  // through a pointer instead.
  virtual int32_t SpeakerMuteIsSystem(bool is_system) = 0;
  virtual int32_t SetSpeakerMute(bool enable) = 0;
  virtual int32_t SpeakerMute(bool* enabled) const = 0;
  virtual int32_t MicrophoneMuteIsSystem(bool is_system) = 0;
  virtual int32_t SetMicrophoneMute(bool enable) = 0;
  virtual int32_t MicrophoneMute(bool* enabled) const = 0;
  virtual int32_t LoopbackMuteIsSystem(bool is_system) = 0;
  virtual int32_t SetLoopbackMute(bool enable) = 0;
  virtual int32_t LoopbackMute(bool* enabled) const = 0;
  virtual int32_t StereoPlayoutIsAvailable(bool* available) const = 0;
  virtual int32_t SetStereoPlayout(bool enable) = 0;
  virtual int32_t StereoPlayout(bool* enabled) const = 0;
  virtual int32_t StereoRecordingIsAvailable(bool* available) const = 0;
  virtual int32_t SetStereoRecording(bool enable) = 0;
  virtual int32_t StereoRecording(bool* enabled) const = 0;
  virtual int32_t StereoSharingIsAvailable(bool* available) const = 0;
  virtual int32_t SetStereoSharing(bool enable) = 0;
  virtual int32_t StereoSharing(bool* enabled) const = 0;
  virtual int32_t PlayoutDelay(uint16_t* delay_ms) const = 0;
  // The three availability checks return bool directly, while the matching enables return a
  // status.
  virtual bool BuiltInAECIsAvailable() const = 0;
  virtual bool BuiltInAGCIsAvailable() const = 0;
  virtual bool BuiltInNSIsAvailable() const = 0;
  virtual int32_t EnableBuiltInAEC(bool enable) = 0;
  virtual int32_t EnableBuiltInAGC(bool enable) = 0;
  virtual int32_t EnableBuiltInNS(bool enable) = 0;
  virtual int32_t GetPlayoutUnderrunCount() const = 0;
  // Kept free for later operations; they do nothing.
  virtual int32_t ReservedOperation1() = 0;
  virtual int32_t ReservedOperation2() = 0;
  virtual int32_t ReservedOperation3() = 0;
  // Routes are plain ints in both directions, the same type that
  // OveloAudioStateObserver::OnAudioRouteChanged receives.
  virtual int32_t SetAudioRoute(int route) = 0;
  virtual int32_t SetMixWithOthers(bool mix) = 0;
  virtual int32_t GetAudioRoute(int* route) = 0;
  // Same signature as the handler's hook, but declared independently of it.
  virtual int32_t RestartAudioDevice() = 0;
};

}  // namespace OveloEngine

#endif  // SDK_OVELO_ENGINE_INCLUDE_OVELO_AUDIO_DEVICE_MODULE_H_
