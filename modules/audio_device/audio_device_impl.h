// vrtc::AudioDeviceModuleImpl: the platform device module, a checking front
// over one vrtc::AudioDeviceGeneric chosen at creation from the audio layer.
// It owns the vrtc::AudioDeviceBuffer that carries the device's 10 ms frames
// to and from the registered transport. Every operation but the unchecked
// few answers its not-initialised value (-1, false) before Init and never
// reaches the device then.
//
//   auto adm = vrtc::AudioDeviceModule::Create(vrtc::AudioDeviceModule::kDummyAudio, factory);
//   adm->Init();                       // 0
//   adm->InitPlayout();                // -1: the dummy has no speaker
//
// The Android device types (layers 0, 5, 6, 7) need the platform's OpenSL ES
// and a Java VM, which the deliverable does not link: the library holding
// them installs a factory (vrtc::InstallAndroidAudioDevices). Without one,
// creating the module for them fails, as for layers 8 and 9. The voice engine
// always hands over a module of its own, so nothing creates this one for them.
#ifndef MODULES_AUDIO_DEVICE_AUDIO_DEVICE_IMPL_H_
#define MODULES_AUDIO_DEVICE_AUDIO_DEVICE_IMPL_H_

#include <memory>

#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_device/audio_device_generic.h"
#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_device/internal/checked_device_forwarder.h"

namespace vrtc {

class AudioDeviceModuleImpl : public internal::CheckedDeviceForwarder<AudioDeviceModuleForTest> {
 public:
  enum PlatformType { kPlatformNotSupported = 0, kPlatformAndroid = 5 };

  AudioDeviceModuleImpl(AudioLayer layer, TaskQueueFactory* task_queue_factory);
  // A module over a given device, for tests of the checking front.
  AudioDeviceModuleImpl(std::unique_ptr<AudioDeviceGeneric> device,
                        TaskQueueFactory* task_queue_factory);
  ~AudioDeviceModuleImpl() override;

  // What the Android factory makes for a requested layer: the audio manager
  // (kept until the device is gone) and the device of the resolved layer,
  // null when none can be made.
  struct AndroidPlatformObjects {
    std::shared_ptr<void> audio_manager;
    std::unique_ptr<AudioDeviceGeneric> device;
  };
  using AndroidPlatformFactory = AndroidPlatformObjects (*)(AudioLayer requested_layer);
  // Installs the factory for layers 0, 5, 6 and 7 (null removes it).
  static void SetAndroidPlatformFactory(AndroidPlatformFactory factory);

  int32_t CheckPlatform();
  int32_t CreatePlatformSpecificObjects();
  int32_t AttachAudioBuffer();

  int32_t ActiveAudioLayer(AudioLayer* layer) const override;
  int32_t RegisterAudioCallback(AudioTransport* transport) override;
  void RegisterAudioEventCallback(AudioDeviceEventCallback* callback) override;
  int32_t GetCaptureAverageLevel() override;
  int32_t SetPlayoutSampleRate(int32_t sample_rate_hz) override;
  int32_t SetRecordingSampleRate(int32_t sample_rate_hz) override;

  int32_t Init() override;

  int16_t PlayoutDevices() override;
  int16_t RecordingDevices() override;
  int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                            char guid[kAdmMaxGuidSize]) override;
  int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                              char guid[kAdmMaxGuidSize]) override;

  int32_t PlayoutIsAvailable(bool* available) override;
  int32_t InitPlayout() override;
  int32_t RecordingIsAvailable(bool* available) override;
  int32_t InitRecording() override;
  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() const override;

  bool SpeakerIsInitialized() const override;
  bool MicrophoneIsInitialized() const override;
  int32_t SpeakerVolumeIsAvailable(bool* available) override;
  int32_t SpeakerVolume(uint32_t* volume) const override;
  int32_t MicrophoneVolumeIsAvailable(bool* available) override;
  int32_t MicrophoneVolume(uint32_t* volume) const override;
  int32_t SpeakerMuteIsAvailable(bool* available) override;
  int32_t SpeakerMute(bool* enabled) const override;
  int32_t MicrophoneMuteIsAvailable(bool* available) override;
  int32_t MicrophoneMute(bool* enabled) const override;
  int32_t StereoPlayoutIsAvailable(bool* available) const override;
  int32_t StereoPlayout(bool* enabled) const override;
  int32_t StereoRecordingIsAvailable(bool* available) const override;
  int32_t SetStereoRecording(bool enable) override;
  int32_t StereoRecording(bool* enabled) const override;
  bool BuiltInAECIsAvailable() const override;
  bool BuiltInAGCIsAvailable() const override;
  bool BuiltInNSIsAvailable() const override;
  int32_t EnableBuiltInAEC(bool enable) override;
  int32_t EnableBuiltInAGC(bool enable) override;
  int32_t EnableBuiltInNS(bool enable) override;
  int32_t GetPlayoutUnderrunCount() const override;

  int32_t RestartPlayoutInternally() override { return -1; }
  int32_t RestartRecordingInternally() override { return -1; }

  AudioDeviceBuffer* GetAudioDeviceBuffer() { return &audio_device_buffer_; }

 protected:
  AudioDeviceGeneric* forwarded_device() const override { return audio_device_.get(); }
  AudioDeviceBuffer* forwarded_buffer() override { return &audio_device_buffer_; }

 private:
  const AudioLayer audio_layer_;
  PlatformType platform_type_ = kPlatformNotSupported;
  AudioDeviceBuffer audio_device_buffer_;
  std::shared_ptr<void> audio_manager_;
  std::unique_ptr<AudioDeviceGeneric> audio_device_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_DEVICE_AUDIO_DEVICE_IMPL_H_
