// vrtc::AudioDeviceGeneric: the device under a device module. A module is a
// checking front over one of these; the device does the work and carries its
// 10 ms frames through the vrtc::AudioDeviceBuffer the module attaches.
//
//   std::unique_ptr<vrtc::AudioDeviceGeneric> device(new vrtc::AudioDeviceDummy());
//   device->AttachAudioBuffer(&buffer);
//   if (device->Init() == 0 && device->InitPlayout() == 0) device->StartPlayout();
//
// The operations mirror the module's (vrtc::AudioDeviceModule), in the same
// order; the built-in effects and the underrun count have bodies that say the
// platform has none.
#ifndef MODULES_AUDIO_DEVICE_AUDIO_DEVICE_GENERIC_H_
#define MODULES_AUDIO_DEVICE_AUDIO_DEVICE_GENERIC_H_

#include <stdint.h>

#include "modules/audio_device/include/audio_device.h"

namespace vrtc {

// Only a pointer to the buffer is taken, so a declaration is enough here.
class AudioDeviceBuffer;

// Every operation is pure virtual except the built-in effects, the underrun count and the event
// callback; the module holds its device in a std::unique_ptr of this type and deletes it through
// the virtual destructor.
class AudioDeviceGeneric {
 public:
  using AudioLayer = AudioDeviceModule::AudioLayer;
  using WindowsDeviceType = AudioDeviceModule::WindowsDeviceType;
  // Sizes of the name and guid arrays; array parameters decay to pointers, so these sizes bind
  // only by agreement and a device must write within them.
  static constexpr size_t kNameSize = AudioDeviceModule::kAdmMaxDeviceNameSize;
  static constexpr size_t kGuidSize = AudioDeviceModule::kAdmMaxGuidSize;

  // What Init reports: 0, or which side failed.
  enum InitStatus : int32_t {
    // The only status the module takes as success; 1 to 3 make its Init return -1 and leave it
    // uninitialised, so Init can be called again.
    kOk = 0,
    kPlayoutError = 1,
    kRecordingError = 2,
    kAudioManagerError = 3,
    // One past the last status, equal to their count (4).
    kNumInitStatuses = 4,
  };

  // Fills the reference; the module copies it to its caller only when this does not return -1.
  virtual int32_t ActiveAudioLayer(AudioLayer& layer) const = 0;
  virtual InitStatus Init() = 0;
  virtual int32_t Terminate() = 0;
  virtual bool Initialized() const = 0;

  virtual int16_t PlayoutDevices() = 0;
  virtual int16_t RecordingDevices() = 0;
  // The module rejects a null name before calling, but passes guid as given, so guid may be null
  // here.
  virtual int32_t PlayoutDeviceName(uint16_t index, char name[kNameSize],
                                    char guid[kGuidSize]) = 0;
  virtual int32_t RecordingDeviceName(uint16_t index, char name[kNameSize],
                                      char guid[kGuidSize]) = 0;
  virtual int32_t SetPlayoutDevice(uint16_t index) = 0;
  virtual int32_t SetPlayoutDevice(WindowsDeviceType device) = 0;
  virtual int32_t SetRecordingDevice(uint16_t index) = 0;
  virtual int32_t SetRecordingDevice(WindowsDeviceType device) = 0;

  // The module's queries pass these a reference through ForwardQuery and never call them before
  // Init.
  virtual int32_t PlayoutIsAvailable(bool& available) = 0;
  virtual int32_t InitPlayout() = 0;
  virtual bool PlayoutIsInitialized() const = 0;
  virtual int32_t RecordingIsAvailable(bool& available) = 0;
  virtual int32_t InitRecording() = 0;
  virtual bool RecordingIsInitialized() const = 0;

  // The module starts its buffer before StartPlayout and StartRecording, and stops it after
  // StopPlayout and StopRecording.
  virtual int32_t StartPlayout() = 0;
  virtual int32_t StopPlayout() = 0;
  virtual bool Playing() const = 0;
  virtual int32_t StartRecording() = 0;
  virtual int32_t StopRecording() = 0;
  virtual bool Recording() const = 0;

  virtual int32_t InitSpeaker() = 0;
  virtual bool SpeakerIsInitialized() const = 0;
  virtual int32_t InitMicrophone() = 0;
  virtual bool MicrophoneIsInitialized() const = 0;

  virtual int32_t SpeakerVolumeIsAvailable(bool& available) = 0;
  virtual int32_t SetSpeakerVolume(uint32_t volume) = 0;
  virtual int32_t SpeakerVolume(uint32_t& volume) const = 0;
  virtual int32_t MaxSpeakerVolume(uint32_t& volume) const = 0;
  virtual int32_t MinSpeakerVolume(uint32_t& volume) const = 0;
  virtual int32_t MicrophoneVolumeIsAvailable(bool& available) = 0;
  virtual int32_t SetMicrophoneVolume(uint32_t volume) = 0;
  virtual int32_t MicrophoneVolume(uint32_t& volume) const = 0;
  virtual int32_t MaxMicrophoneVolume(uint32_t& volume) const = 0;
  virtual int32_t MinMicrophoneVolume(uint32_t& volume) const = 0;

  virtual int32_t SpeakerMuteIsAvailable(bool& available) = 0;
  virtual int32_t SetSpeakerMute(bool enable) = 0;
  virtual int32_t SpeakerMute(bool& enabled) const = 0;
  virtual int32_t MicrophoneMuteIsAvailable(bool& available) = 0;
  virtual int32_t SetMicrophoneMute(bool enable) = 0;
  virtual int32_t MicrophoneMute(bool& enabled) const = 0;

  virtual int32_t StereoPlayoutIsAvailable(bool& available) = 0;
  virtual int32_t SetStereoPlayout(bool enable) = 0;
  virtual int32_t StereoPlayout(bool& enabled) const = 0;
  virtual int32_t StereoRecordingIsAvailable(bool& available) = 0;
  virtual int32_t SetStereoRecording(bool enable) = 0;
  virtual int32_t StereoRecording(bool& enabled) const = 0;

  virtual int32_t PlayoutDelay(uint16_t& delay_ms) const = 0;

  // These have bodies, so a device without the effects need not declare them.
  virtual bool BuiltInAECIsAvailable() const;
  virtual bool BuiltInAGCIsAvailable() const;
  virtual bool BuiltInNSIsAvailable() const;
  virtual int32_t EnableBuiltInAEC(bool enable);
  virtual int32_t EnableBuiltInAGC(bool enable);
  virtual int32_t EnableBuiltInNS(bool enable);
  virtual int32_t GetPlayoutUnderrunCount() const;

  // Called once by the module with its own buffer; the module resets the device in its destructor,
  // so the buffer outlives the device.
  virtual void AttachAudioBuffer(AudioDeviceBuffer* buffer) = 0;
  // By default the callback is dropped.
  virtual void RegisterAudioEventCallback(AudioDeviceEventCallback* /*callback*/) {}

  virtual ~AudioDeviceGeneric() = default;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_DEVICE_AUDIO_DEVICE_GENERIC_H_
