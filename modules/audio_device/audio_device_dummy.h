// vrtc::AudioDeviceDummy: a device that is not there. The platform module
// uses it for the dummy layer (12): it initialises, reports no devices and
// refuses everything else, so a voice engine runs without audio hardware.
//
//   std::unique_ptr<vrtc::AudioDeviceGeneric> device(new vrtc::AudioDeviceDummy());
//   device->Init();          // 0
//   device->InitPlayout();   // -1
#ifndef MODULES_AUDIO_DEVICE_AUDIO_DEVICE_DUMMY_H_
#define MODULES_AUDIO_DEVICE_AUDIO_DEVICE_DUMMY_H_

#include "modules/audio_device/audio_device_generic.h"

namespace vrtc {

// Every override is defined in audio_device_dummy.cc with a fixed result. The class has no data
// members, so setters have no effect on later queries and all instances behave alike.
class AudioDeviceDummy : public AudioDeviceGeneric {
 public:
  // The class owns nothing, so the default destructor is enough.
  ~AudioDeviceDummy() override = default;

  int32_t ActiveAudioLayer(AudioLayer& layer) const override;
  // Init returns an InitStatus rather than an int32_t. Here it is always kOk.
  InitStatus Init() override;
  int32_t Terminate() override;
  bool Initialized() const override;
  int16_t PlayoutDevices() override;
  int16_t RecordingDevices() override;
  // The array parameters decay to pointers. The sizes only describe the buffers callers supply,
  // and this class never writes to them.
  int32_t PlayoutDeviceName(uint16_t index, char name[kNameSize], char guid[kGuidSize]) override;
  int32_t RecordingDeviceName(uint16_t index, char name[kNameSize],
                              char guid[kGuidSize]) override;
  int32_t SetPlayoutDevice(uint16_t index) override;
  // The WindowsDeviceType overloads belong to the generic interface and must be overridden here as
  // well. They fail just like the index forms.
  int32_t SetPlayoutDevice(WindowsDeviceType device) override;
  int32_t SetRecordingDevice(uint16_t index) override;
  int32_t SetRecordingDevice(WindowsDeviceType device) override;
  int32_t PlayoutIsAvailable(bool& available) override;
  int32_t InitPlayout() override;
  bool PlayoutIsInitialized() const override;
  int32_t RecordingIsAvailable(bool& available) override;
  int32_t InitRecording() override;
  bool RecordingIsInitialized() const override;
  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override;
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() const override;
  int32_t InitSpeaker() override;
  bool SpeakerIsInitialized() const override;
  int32_t InitMicrophone() override;
  bool MicrophoneIsInitialized() const override;
  int32_t SpeakerVolumeIsAvailable(bool& available) override;
  int32_t SetSpeakerVolume(uint32_t volume) override;
  int32_t SpeakerVolume(uint32_t& volume) const override;
  int32_t MaxSpeakerVolume(uint32_t& volume) const override;
  int32_t MinSpeakerVolume(uint32_t& volume) const override;
  int32_t MicrophoneVolumeIsAvailable(bool& available) override;
  int32_t SetMicrophoneVolume(uint32_t volume) override;
  int32_t MicrophoneVolume(uint32_t& volume) const override;
  int32_t MaxMicrophoneVolume(uint32_t& volume) const override;
  int32_t MinMicrophoneVolume(uint32_t& volume) const override;
  int32_t SpeakerMuteIsAvailable(bool& available) override;
  int32_t SetSpeakerMute(bool enable) override;
  int32_t SpeakerMute(bool& enabled) const override;
  int32_t MicrophoneMuteIsAvailable(bool& available) override;
  int32_t SetMicrophoneMute(bool enable) override;
  int32_t MicrophoneMute(bool& enabled) const override;
  int32_t StereoPlayoutIsAvailable(bool& available) override;
  int32_t SetStereoPlayout(bool enable) override;
  int32_t StereoPlayout(bool& enabled) const override;
  int32_t StereoRecordingIsAvailable(bool& available) override;
  int32_t SetStereoRecording(bool enable) override;
  int32_t StereoRecording(bool& enabled) const override;
  // `delay_ms` is an out-parameter that this class never fills.
  int32_t PlayoutDelay(uint16_t& delay_ms) const override;
  // The buffer is accepted but not stored, so none of the data operations run for this device.
  void AttachAudioBuffer(AudioDeviceBuffer* buffer) override;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_DEVICE_AUDIO_DEVICE_DUMMY_H_
