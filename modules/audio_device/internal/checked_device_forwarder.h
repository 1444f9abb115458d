// vrtc::internal::CheckedDeviceForwarder: the operations the platform and the
// custom device modules share word for word. Each answers its not-initialised
// value (-1, false) before Init without reaching the device, then forwards to
// the device the module wraps. The modules keep the operations whose log
// texts or side effects differ.
//
//   class MyModule : public internal::CheckedDeviceForwarder<AudioDeviceModule> {
//     AudioDeviceGeneric* forwarded_device() const override { return device_.get(); }
//     AudioDeviceBuffer* forwarded_buffer() override { return buffer_.get(); }
//     ...
//   };
#ifndef MODULES_AUDIO_DEVICE_INTERNAL_CHECKED_DEVICE_FORWARDER_H_
#define MODULES_AUDIO_DEVICE_INTERNAL_CHECKED_DEVICE_FORWARDER_H_

#include <cstdint>

#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_device/audio_device_generic.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace internal {

// A query with an out argument: the device fills a zeroed local, which
// reaches the caller only on success.
template <typename T, typename Query>
int32_t ForwardQuery(T* out, Query query) {
  T value{};
  if (query(value) == -1) return -1;
  *out = value;
  return 0;
}

// `Interface` is the module interface the concrete module implements.
template <typename Interface>
class CheckedDeviceForwarder : public Interface {
 public:
  int32_t Terminate() override {
    RTC_LOG(LS_INFO) << "Terminate";
    if (!initialized_) return 0;
    if (forwarded_device()->Terminate() == -1) return -1;
    initialized_ = false;
    return 0;
  }
  bool Initialized() const override {
    RTC_LOG(LS_INFO) << "Initialized" << ": " << initialized_;
    return initialized_;
  }

  int32_t SetPlayoutDevice(uint16_t index) override {
    RTC_LOG(LS_INFO) << "SetPlayoutDevice(" << index << ")";
    if (!initialized_) return -1;
    return forwarded_device()->SetPlayoutDevice(index);
  }
  int32_t SetPlayoutDevice(typename Interface::WindowsDeviceType device) override {
    RTC_LOG(LS_INFO) << "SetPlayoutDevice";
    if (!initialized_) return -1;
    return forwarded_device()->SetPlayoutDevice(device);
  }
  int32_t SetRecordingDevice(uint16_t index) override {
    RTC_LOG(LS_INFO) << "SetRecordingDevice(" << index << ")";
    if (!initialized_) return -1;
    return forwarded_device()->SetRecordingDevice(index);
  }
  int32_t SetRecordingDevice(typename Interface::WindowsDeviceType device) override {
    RTC_LOG(LS_INFO) << "SetRecordingDevice";
    if (!initialized_) return -1;
    return forwarded_device()->SetRecordingDevice(device);
  }

  bool PlayoutIsInitialized() const override {
    RTC_LOG(LS_INFO) << "PlayoutIsInitialized";
    if (!initialized_) return false;
    return forwarded_device()->PlayoutIsInitialized();
  }
  bool RecordingIsInitialized() const override {
    RTC_LOG(LS_INFO) << "RecordingIsInitialized";
    if (!initialized_) return false;
    return forwarded_device()->RecordingIsInitialized();
  }
  bool Playing() const override {
    RTC_LOG(LS_INFO) << "Playing";
    if (!initialized_) return false;
    return forwarded_device()->Playing();
  }

  int32_t InitSpeaker() override {
    RTC_LOG(LS_INFO) << "InitSpeaker";
    if (!initialized_) return -1;
    return forwarded_device()->InitSpeaker();
  }
  int32_t InitMicrophone() override {
    RTC_LOG(LS_INFO) << "InitMicrophone";
    if (!initialized_) return -1;
    return forwarded_device()->InitMicrophone();
  }

  int32_t SetSpeakerVolume(uint32_t volume) override {
    RTC_LOG(LS_INFO) << "SetSpeakerVolume(" << volume << ")";
    if (!initialized_) return -1;
    return forwarded_device()->SetSpeakerVolume(volume);
  }
  int32_t MaxSpeakerVolume(uint32_t* volume) const override {
    if (!initialized_) return -1;
    return ForwardQuery(volume, [&](uint32_t& v) { return forwarded_device()->MaxSpeakerVolume(v); });
  }
  int32_t MinSpeakerVolume(uint32_t* volume) const override {
    if (!initialized_) return -1;
    return ForwardQuery(volume, [&](uint32_t& v) { return forwarded_device()->MinSpeakerVolume(v); });
  }
  int32_t SetMicrophoneVolume(uint32_t volume) override {
    RTC_LOG(LS_INFO) << "SetMicrophoneVolume(" << volume << ")";
    if (!initialized_) return -1;
    return forwarded_device()->SetMicrophoneVolume(volume);
  }
  int32_t MaxMicrophoneVolume(uint32_t* volume) const override {
    if (!initialized_) return -1;
    return ForwardQuery(volume,
                        [&](uint32_t& v) { return forwarded_device()->MaxMicrophoneVolume(v); });
  }
  int32_t MinMicrophoneVolume(uint32_t* volume) const override {
    if (!initialized_) return -1;
    return ForwardQuery(volume,
                        [&](uint32_t& v) { return forwarded_device()->MinMicrophoneVolume(v); });
  }
  int32_t SetSpeakerMute(bool enable) override {
    RTC_LOG(LS_INFO) << "SetSpeakerMute(" << enable << ")";
    if (!initialized_) return -1;
    return forwarded_device()->SetSpeakerMute(enable);
  }
  int32_t SetMicrophoneMute(bool enable) override {
    RTC_LOG(LS_INFO) << "SetMicrophoneMute(" << enable << ")";
    if (!initialized_) return -1;
    return forwarded_device()->SetMicrophoneMute(enable);
  }

  // Stereo cannot change under an initialised playout side; the buffer
  // follows the device's channel count.
  int32_t SetStereoPlayout(bool enable) override {
    RTC_LOG(LS_INFO) << "SetStereoPlayout(" << enable << ")";
    if (!initialized_) return -1;
    if (forwarded_device()->PlayoutIsInitialized()) {
      RTC_LOG(LS_ERROR) << "unable to set stereo mode while playing side is initialized";
      return -1;
    }
    if (forwarded_device()->SetStereoPlayout(enable) != 0) {
      RTC_LOG(LS_WARNING) << "stereo playout is not supported";
      return -1;
    }
    forwarded_buffer()->SetPlayoutChannels(enable ? 2 : 1);
    return 0;
  }

  int32_t PlayoutDelay(uint16_t* delay_ms) const override {
    if (!initialized_) return -1;
    uint16_t delay = 0;
    if (forwarded_device()->PlayoutDelay(delay) == -1) {
      RTC_LOG(LS_ERROR) << "failed to retrieve the playout delay";
      return -1;
    }
    *delay_ms = delay;
    return 0;
  }

 protected:
  // The device every forwarded call reaches; set before any of them runs.
  virtual AudioDeviceGeneric* forwarded_device() const = 0;
  // The buffer between the device and the registered transport.
  virtual AudioDeviceBuffer* forwarded_buffer() = 0;

  bool initialized_ = false;
};

}  // namespace internal
}  // namespace vrtc

#endif  // MODULES_AUDIO_DEVICE_INTERNAL_CHECKED_DEVICE_FORWARDER_H_
