// vrtc::ovelo::AudioDeviceModule: the engine's platform audio device, a
// microphone and a speaker held by counted reference. Operations answer 0 on
// success and -1 on failure; queries fill their out argument only on success.
// An operation a module does not implement answers -1 (or false).
//
//   rtc::ovelo::scoped_refptr<vrtc::ovelo::AudioDeviceModule> adm = ...;
//   if (adm->Init() != 0) return;
//   adm->RegisterAudioCallback(&transport);
//   if (adm->InitRecording() == 0) adm->StartRecording();
#ifndef SDK_OVELO_MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_H_
#define SDK_OVELO_MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_H_

#include <stddef.h>
#include <stdint.h>

#include "absl/types/optional.h"
#include "api/scoped_refptr.h"
#include "modules/audio_device/include/audio_device_defines.h"
#include "rtc_base/ref_count.h"

namespace vrtc {
namespace ovelo {

class AudioDeviceModule : public rtc::ovelo::RefCountInterface {
 public:
  enum AudioLayer : int32_t {
    kPlatformDefaultAudio = 0,
    kAndroidJavaAudio = 5,
    kAndroidOpenSLESAudio = 6,
    kAndroidJavaInputAndOpenSLESOutputAudio = 7,
    kDummyAudio = 12,
  };
  enum WindowsDeviceType : int32_t { kDefaultCommunicationDevice = -1, kDefaultDevice = -2 };

  static constexpr size_t kAdmMaxDeviceNameSize = 128;
  static constexpr size_t kAdmMaxGuidSize = 128;

  virtual int32_t ActiveAudioLayer(AudioLayer* /*layer*/) const { return -1; }
  virtual int32_t RegisterAudioCallback(AudioTransport* /*transport*/) { return -1; }
  // Device notifications go to `observer`; -1 where the module has none.
  virtual int32_t RegisterAudioStateObserver(AudioStateObserver* /*observer*/) { return -1; }

  virtual int32_t Init() { return -1; }
  virtual int32_t Terminate() { return -1; }
  virtual bool Initialized() const { return false; }

  virtual int16_t PlayoutDevices() { return -1; }
  virtual int16_t RecordingDevices() { return -1; }
  virtual int32_t PlayoutDeviceName(uint16_t /*index*/, char /*name*/[kAdmMaxDeviceNameSize],
                                    char /*guid*/[kAdmMaxGuidSize]) {
    return -1;
  }
  virtual int32_t RecordingDeviceName(uint16_t /*index*/, char /*name*/[kAdmMaxDeviceNameSize],
                                      char /*guid*/[kAdmMaxGuidSize]) {
    return -1;
  }
  virtual int32_t SetPlayoutDevice(uint16_t /*index*/) { return -1; }
  virtual int32_t SetPlayoutDevice(WindowsDeviceType /*device*/) { return -1; }
  virtual int32_t SetRecordingDevice(uint16_t /*index*/) { return -1; }
  virtual int32_t SetRecordingDevice(WindowsDeviceType /*device*/) { return -1; }

  virtual int32_t PlayoutIsAvailable(bool* /*available*/) { return -1; }
  virtual int32_t InitPlayout() { return -1; }
  virtual bool PlayoutIsInitialized() const { return false; }
  virtual int32_t RecordingIsAvailable(bool* /*available*/) { return -1; }
  virtual int32_t InitRecording() { return -1; }
  virtual bool RecordingIsInitialized() const { return false; }

  virtual int32_t StartPlayout() { return -1; }
  virtual int32_t StopPlayout() { return -1; }
  virtual bool Playing() const { return false; }
  virtual int32_t StartRecording() { return -1; }
  virtual int32_t StopRecording() { return -1; }
  virtual bool Recording() const { return false; }

  virtual int32_t InitSpeaker() { return -1; }
  virtual bool SpeakerIsInitialized() const { return false; }
  virtual int32_t InitMicrophone() { return -1; }
  virtual bool MicrophoneIsInitialized() const { return false; }

  virtual int32_t SpeakerVolumeIsAvailable(bool* /*available*/) { return -1; }
  virtual int32_t SetSpeakerVolume(uint32_t /*volume*/) { return -1; }
  virtual int32_t SpeakerVolume(uint32_t* /*volume*/) const { return -1; }
  virtual int32_t MaxSpeakerVolume(uint32_t* /*volume*/) const { return -1; }
  virtual int32_t MinSpeakerVolume(uint32_t* /*volume*/) const { return -1; }
  virtual int32_t MicrophoneVolumeIsAvailable(bool* /*available*/) { return -1; }
  virtual int32_t SetMicrophoneVolume(uint32_t /*volume*/) { return -1; }
  virtual int32_t MicrophoneVolume(uint32_t* /*volume*/) const { return -1; }
  virtual int32_t MaxMicrophoneVolume(uint32_t* /*volume*/) const { return -1; }
  virtual int32_t MinMicrophoneVolume(uint32_t* /*volume*/) const { return -1; }

  virtual int32_t SpeakerMuteIsAvailable(bool* /*available*/) { return -1; }
  virtual int32_t SetSpeakerMute(bool /*enable*/) { return -1; }
  virtual int32_t SpeakerMute(bool* /*enabled*/) const { return -1; }
  virtual int32_t MicrophoneMuteIsAvailable(bool* /*available*/) { return -1; }
  virtual int32_t SetMicrophoneMute(bool /*enable*/) { return -1; }
  virtual int32_t MicrophoneMute(bool* /*enabled*/) const { return -1; }

  virtual int32_t StereoPlayoutIsAvailable(bool* /*available*/) const { return -1; }
  virtual int32_t SetStereoPlayout(bool /*enable*/) { return -1; }
  virtual int32_t StereoPlayout(bool* /*enabled*/) const { return -1; }
  virtual int32_t StereoRecordingIsAvailable(bool* /*available*/) const { return -1; }
  virtual int32_t SetStereoRecording(bool /*enable*/) { return -1; }
  virtual int32_t StereoRecording(bool* /*enabled*/) const { return -1; }

  virtual int32_t PlayoutDelay(uint16_t* /*delay_ms*/) const { return -1; }

  virtual bool BuiltInAECIsAvailable() const { return false; }
  virtual bool BuiltInAGCIsAvailable() const { return false; }
  virtual bool BuiltInNSIsAvailable() const { return false; }
  virtual int32_t EnableBuiltInAEC(bool /*enable*/) { return -1; }
  virtual int32_t EnableBuiltInAGC(bool /*enable*/) { return -1; }
  virtual int32_t EnableBuiltInNS(bool /*enable*/) { return -1; }

  virtual int32_t GetPlayoutUnderrunCount() const { return -1; }
  virtual absl::optional<AudioDeviceStats> GetStats() const { return absl::nullopt; }

 protected:
  ~AudioDeviceModule() override = default;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_H_
