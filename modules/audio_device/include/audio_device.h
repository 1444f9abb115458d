// vrtc::AudioDeviceModule: the microphone and speaker a voice engine records
// from and plays to, held by counted reference. Every operation answers 0 on
// success and -1 on failure; queries fill their out argument only on success.
// A module that does not implement an operation answers -1 (or false), as a
// device that is not there would.
//
//   rtc::scoped_refptr<vrtc::AudioDeviceModule> adm =
//       vrtc::AudioDeviceModule::Create(vrtc::AudioDeviceModule::kDummyAudio, factory);
//   if (!adm || adm->Init() != 0) return;
//   adm->RegisterAudioCallback(&transport);
//   if (adm->InitPlayout() == 0) adm->StartPlayout();
#ifndef MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_H_
#define MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_H_

#include <stddef.h>
#include <stdint.h>

#include "rtc_base/ref_count.h"
#include "api/scoped_refptr.h"

namespace vrtc {

class AudioTransport;
class TaskQueueFactory;

// Device events; no module acts on them.
class AudioDeviceEventCallback {
 public:
  virtual void OnAudioDeviceEvent(int32_t event) = 0;

 protected:
  virtual ~AudioDeviceEventCallback() = default;
};

class AudioDeviceModule : public rtc::RefCountInterface {
 public:
  // Values are exchanged with callers and stored as numbers.
  enum AudioLayer : int32_t {
    kPlatformDefaultAudio = 0,
    kWindowsCoreAudio = 1,
    kWindowsCoreAudio2 = 2,
    kLinuxAlsaAudio = 3,
    kLinuxPulseAudio = 4,
    kAndroidJavaAudio = 5,
    kAndroidOpenSLESAudio = 6,
    kAndroidJavaInputAndOpenSLESOutputAudio = 7,
    kAndroidAAudioAudio = 8,
    kAndroidJavaInputAndAAudioOutputAudio = 9,
    kDummyAudio = 12,
  };
  enum WindowsDeviceType : int32_t { kDefaultCommunicationDevice = -1, kDefaultDevice = -2 };
  using AudioDeviceType = WindowsDeviceType;

  static constexpr size_t kAdmMaxDeviceNameSize = 128;
  static constexpr size_t kAdmMaxGuidSize = 128;

  // Logs "Create" and returns CreateForTest's module.
  static rtc::scoped_refptr<AudioDeviceModule> Create(AudioLayer layer,
                                                      TaskQueueFactory* task_queue_factory);
  // The platform module over the device the layer names; null when there is
  // none for it.
  static rtc::scoped_refptr<AudioDeviceModule> CreateForTest(
      AudioLayer layer, TaskQueueFactory* task_queue_factory);

  virtual int32_t ActiveAudioLayer(AudioLayer* /*layer*/) const { return -1; }
  virtual int32_t RegisterAudioCallback(AudioTransport* /*transport*/) { return -1; }
  virtual void RegisterAudioEventCallback(AudioDeviceEventCallback* /*callback*/) {}
  virtual int32_t GetCaptureAverageLevel() { return -1; }
  virtual int32_t SetPlayoutSampleRate(int32_t /*sample_rate_hz*/) { return -1; }
  virtual int32_t SetRecordingSampleRate(int32_t /*sample_rate_hz*/) { return -1; }
  // 16-bit interleaved PCM supplied by the application.
  virtual void PushExternalAudioData(const void* /*data*/, size_t /*size_bytes*/) {}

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

  // Background music, in-ear monitoring and capture volume go to the
  // transport of the modules that support them.
  virtual void PushBGMData(const int16_t* /*data*/, int64_t /*size*/, int64_t /*samples*/,
                           uint32_t /*sample_rate*/) {}
  virtual void EnableInEarMonitor(bool /*enable*/, bool /*with_effects*/, bool /*with_music*/,
                                  bool /*with_remote*/) {}
  virtual void SetAudioCaptureVolume(uint32_t /*volume*/, uint32_t /*max_volume*/) {}

  virtual int32_t EnableBuiltInAEC(bool /*enable*/) { return -1; }
  virtual int32_t EnableBuiltInAGC(bool /*enable*/) { return -1; }
  virtual int32_t EnableBuiltInNS(bool /*enable*/) { return -1; }
  virtual int32_t GetPlayoutUnderrunCount() const { return -1; }

 protected:
  ~AudioDeviceModule() override = default;
};

// A module with two operations for tests, which the platform module answers
// with -1.
class AudioDeviceModuleForTest : public AudioDeviceModule {
 public:
  virtual int32_t RestartPlayoutInternally() = 0;
  virtual int32_t RestartRecordingInternally() = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_H_
