// vrtc::ios_adm::CustomAudioDeviceModule: the device module over a
// vrtc::CustomAudioDevice, used when the application supplies the microphone
// audio itself. It mirrors the platform module's checks with its own log
// texts; its buffer is made by every Init (so the transport must be
// registered again after Terminate and Init), and the buffer's own start and
// stop are never called: the device's statistics take their place.
//
//   rtc::scoped_refptr<vrtc::ios_adm::CustomAudioDeviceModule> adm =
//       vrtc::ios_adm::CreateCustomAudioDeviceModule(16000, 1, 16000, 1, &observer);
//   adm->Init();
//   adm->RegisterAudioCallback(&transport);
//   adm->StartRecording();
//   adm->PushExternalAudioData(pcm, bytes);
#ifndef MODULES_AUDIO_DEVICE_CUSTOM_CUSTOM_AUDIO_DEVICE_MODULE_H_
#define MODULES_AUDIO_DEVICE_CUSTOM_CUSTOM_AUDIO_DEVICE_MODULE_H_

#include <memory>

#include "api/task_queue/task_queue_factory.h"
#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_device/custom/custom_audio_device.h"
#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_device/internal/checked_device_forwarder.h"

namespace vrtc {
namespace ios_adm {

class CustomAudioDeviceModule : public internal::CheckedDeviceForwarder<AudioDeviceModule> {
 public:
  // `clock` paces the device's threads; tests pass a manual one.
  explicit CustomAudioDeviceModule(
      const rtc::MonotonicClock* clock = rtc::MonotonicClock::System());
  ~CustomAudioDeviceModule() override;

  void SetRemoteAudioDataObserver(RemoteAudioDataObserver* observer);
  // The same, under the name the engine context uses.
  void SetCustomAudioDataObserver(RemoteAudioDataObserver* observer) {
    SetRemoteAudioDataObserver(observer);
  }
  // Fades out and drops the queued capture audio over `seconds`.
  void CleanRecordingBuffer(float seconds);
  void SetCleanBufferFadeOut(float seconds) { CleanRecordingBuffer(seconds); }
  void PushCaptureData(const void* data, size_t size_bytes) {
    PushExternalAudioData(data, size_bytes);
  }

  CustomAudioDevice* device() { return audio_device_.get(); }
  AudioDeviceBuffer* buffer() { return audio_device_buffer_.get(); }

  int32_t ActiveAudioLayer(AudioLayer* layer) const override;
  int32_t RegisterAudioCallback(AudioTransport* transport) override;
  int32_t SetPlayoutSampleRate(int32_t sample_rate_hz) override;
  int32_t SetRecordingSampleRate(int32_t sample_rate_hz) override;
  void PushExternalAudioData(const void* data, size_t size_bytes) override;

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

 protected:
  AudioDeviceGeneric* forwarded_device() const override { return audio_device_.get(); }
  AudioDeviceBuffer* forwarded_buffer() override { return audio_device_buffer_.get(); }

 private:
  int32_t AttachAudioBuffer();

  std::unique_ptr<TaskQueueFactory> task_queue_factory_;
  std::unique_ptr<CustomAudioDevice> audio_device_;
  std::unique_ptr<AudioDeviceBuffer> audio_device_buffer_;
  const rtc::MonotonicClock* const clock_;
};

// The module for the given formats (channel counts other than 1 mean 2),
// with `observer` receiving the playout frames.
rtc::scoped_refptr<CustomAudioDeviceModule> CreateCustomAudioDeviceModule(
    int recording_rate, int recording_channels, int playout_rate, int playout_channels,
    RemoteAudioDataObserver* observer,
    const rtc::MonotonicClock* clock = rtc::MonotonicClock::System());

}  // namespace ios_adm
}  // namespace vrtc

#endif  // MODULES_AUDIO_DEVICE_CUSTOM_CUSTOM_AUDIO_DEVICE_MODULE_H_
