// vrtc::AudioDeviceTemplate<Input, Output>: turns one recorder and one player
// of the Android back ends into the device the platform module drives.
//
//   // Layer 6: OpenSL ES both ways.
//   auto device = std::make_unique<
//       vrtc::AudioDeviceTemplate<vrtc::OpenSLESRecorder, vrtc::OpenSLESPlayer>>(
//       vrtc::AudioDeviceModule::kAndroidOpenSLESAudio, audio_manager);
//   device->AttachAudioBuffer(&buffer);
//   device->Init();   // 0, or 1 (player), 2 (recorder), 3 (audio manager)
//
// It decides nothing about audio: control goes to the input and output, and
// the rest is answered from fixed values or the audio manager's cached
// capabilities. Operations no caller may use on Android are fatal.
// `Output::kHasSpeakerVolume` says whether the output answers the speaker
// volume operations (the Java track does, the OpenSL ES player does not).
#ifndef MODULES_AUDIO_DEVICE_ANDROID_AUDIO_DEVICE_TEMPLATE_H_
#define MODULES_AUDIO_DEVICE_ANDROID_AUDIO_DEVICE_TEMPLATE_H_

#include <stdint.h>

#include <memory>

#include "modules/audio_device/android/audio_manager_interface.h"
#include "modules/audio_device/audio_device_generic.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {

// InputType and OutputType must both be constructible from an AudioManagerInterface pointer.
// OutputType must also declare a constexpr bool kHasSpeakerVolume, and its speaker volume methods
// are compiled in only when that flag is true.
template <class InputType, class OutputType>
class AudioDeviceTemplate : public AudioDeviceGeneric {
 public:
  // The manager is not owned; the platform module keeps it alive longer.
  AudioDeviceTemplate(AudioLayer audio_layer, AudioManagerInterface* audio_manager)
      : audio_layer_(audio_layer),
        audio_manager_(audio_manager),
        output_(audio_manager),
        input_(audio_manager),
        initialized_(false) {
    RTC_LOG(LS_INFO) << "AudioDeviceTemplate";
    // Members are initialized before this body runs, so both sides have already been constructed
    // with the pointer by the time it is checked.
    RTC_CHECK(audio_manager) << "audio_manager";
  }

  ~AudioDeviceTemplate() override { RTC_LOG(LS_INFO) << "~AudioDeviceTemplate"; }

  int32_t ActiveAudioLayer(AudioLayer& audio_layer) const override {
    RTC_LOG(LS_INFO) << "ActiveAudioLayer";
    audio_layer = audio_layer_;
    return 0;
  }

  InitStatus Init() override {
    RTC_LOG(LS_INFO) << "Init";
    // A failed manager init touches neither side and closes nothing.
    if (!audio_manager_->Init()) return kAudioManagerError;
    // Each failure undoes the earlier steps in reverse order: a failed output closes the manager,
    // and a failed input also terminates the output.
    if (output_.Init() != 0) {
      audio_manager_->Close();
      return kPlayoutError;
    }
    if (input_.Init() != 0) {
      output_.Terminate();
      audio_manager_->Close();
      return kRecordingError;
    }
    initialized_ = true;
    return kOk;
  }

  int32_t Terminate() override {
    RTC_LOG(LS_INFO) << "Terminate";
    // All three steps always run and their failures are ORed. A close that returns false adds 1,
    // so with both sides returning 0 a failed close yields exactly 1.
    int32_t err = input_.Terminate();
    err |= output_.Terminate();
    err |= !audio_manager_->Close();
    // Cleared even when a step failed.
    initialized_ = false;
    return err;
  }

  bool Initialized() const override {
    RTC_LOG(LS_INFO) << "Initialized";
    return initialized_;
  }

  int16_t PlayoutDevices() override {
    RTC_LOG(LS_INFO) << "PlayoutDevices";
    return 1;
  }
  int16_t RecordingDevices() override {
    RTC_LOG(LS_INFO) << "RecordingDevices";
    return 1;
  }
  int32_t PlayoutDeviceName(uint16_t, char[kNameSize], char[kGuidSize]) override {
    RTC_FATAL() << "Should never be called";
    return -1;
  }
  int32_t RecordingDeviceName(uint16_t, char[kNameSize], char[kGuidSize]) override {
    RTC_FATAL() << "Should never be called";
    return -1;
  }
  int32_t SetPlayoutDevice(uint16_t) override {
    // There is one device per direction; any index selects it.
    RTC_LOG(LS_INFO) << "SetPlayoutDevice";
    return 0;
  }
  int32_t SetPlayoutDevice(WindowsDeviceType) override {
    RTC_FATAL() << "Should never be called";
    return -1;
  }
  // As with playout, any index is accepted because there is only one recording device.
  int32_t SetRecordingDevice(uint16_t) override {
    RTC_LOG(LS_INFO) << "SetRecordingDevice";
    return 0;
  }
  int32_t SetRecordingDevice(WindowsDeviceType) override {
    RTC_FATAL() << "Should never be called";
    return -1;
  }

  int32_t PlayoutIsAvailable(bool& available) override {
    RTC_LOG(LS_INFO) << "PlayoutIsAvailable";
    available = true;
    return 0;
  }
  int32_t InitPlayout() override {
    RTC_LOG(LS_INFO) << "InitPlayout";
    return output_.InitPlayout();
  }
  bool PlayoutIsInitialized() const override {
    RTC_LOG(LS_INFO) << "PlayoutIsInitialized";
    return output_.PlayoutIsInitialized();
  }
  int32_t RecordingIsAvailable(bool& available) override {
    RTC_LOG(LS_INFO) << "RecordingIsAvailable";
    available = true;
    return 0;
  }
  int32_t InitRecording() override {
    RTC_LOG(LS_INFO) << "InitRecording";
    return input_.InitRecording();
  }
  bool RecordingIsInitialized() const override {
    RTC_LOG(LS_INFO) << "RecordingIsInitialized";
    return input_.RecordingIsInitialized();
  }

  int32_t StartPlayout() override {
    RTC_LOG(LS_INFO) << "StartPlayout";
    WarnWithoutCommunicationMode();
    return output_.StartPlayout();
  }
  int32_t StopPlayout() override {
    // Stopping what never started is not an error.
    if (!Playing()) return 0;
    // Playing() has already logged, so stopping an idle output logs only that query.
    RTC_LOG(LS_INFO) << "StopPlayout";
    return output_.StopPlayout();
  }
  bool Playing() const override {
    RTC_LOG(LS_INFO) << "Playing";
    return output_.Playing();
  }
  int32_t StartRecording() override {
    RTC_LOG(LS_INFO) << "StartRecording";
    WarnWithoutCommunicationMode();
    return input_.StartRecording();
  }
  int32_t StopRecording() override {
    // This order is the reverse of StopPlayout: the call logs itself, and Recording() does not
    // log.
    RTC_LOG(LS_INFO) << "StopRecording";
    if (!Recording()) return 0;
    return input_.StopRecording();
  }
  bool Recording() const override { return input_.Recording(); }

  int32_t InitSpeaker() override {
    RTC_LOG(LS_INFO) << "InitSpeaker";
    return 0;
  }
  bool SpeakerIsInitialized() const override {
    RTC_LOG(LS_INFO) << "SpeakerIsInitialized";
    return true;
  }
  int32_t InitMicrophone() override {
    RTC_LOG(LS_INFO) << "InitMicrophone";
    return 0;
  }
  bool MicrophoneIsInitialized() const override {
    RTC_LOG(LS_INFO) << "MicrophoneIsInitialized";
    return true;
  }

  int32_t SpeakerVolumeIsAvailable(bool& available) override {
    RTC_LOG(LS_INFO) << "SpeakerVolumeIsAvailable";
    // Fixed per output type at compile time, not asked of the output.
    available = OutputType::kHasSpeakerVolume;
    return 0;
  }
  int32_t SetSpeakerVolume(uint32_t volume) override {
    RTC_LOG(LS_INFO) << "SetSpeakerVolume";
    // With `if constexpr` only the chosen branch is instantiated, so an output without volume
    // methods still compiles and every volume call answers -1.
    if constexpr (OutputType::kHasSpeakerVolume) {
      return output_.SetSpeakerVolume(volume);
    } else {
      (void)volume;
      return -1;
    }
  }
  int32_t SpeakerVolume(uint32_t& volume) const override {
    RTC_LOG(LS_INFO) << "SpeakerVolume";
    if constexpr (OutputType::kHasSpeakerVolume) {
      return output_.SpeakerVolume(volume);
    } else {
      (void)volume;
      return -1;
    }
  }
  int32_t MaxSpeakerVolume(uint32_t& volume) const override {
    RTC_LOG(LS_INFO) << "MaxSpeakerVolume";
    if constexpr (OutputType::kHasSpeakerVolume) {
      return output_.MaxSpeakerVolume(volume);
    } else {
      (void)volume;
      return -1;
    }
  }
  int32_t MinSpeakerVolume(uint32_t& volume) const override {
    RTC_LOG(LS_INFO) << "MinSpeakerVolume";
    if constexpr (OutputType::kHasSpeakerVolume) {
      // The minimum is always reported as 0 without asking the output.
      volume = 0;
      return 0;
    } else {
      (void)volume;
      return -1;
    }
  }

  // Reports no microphone volume and also returns -1; the microphone volume setters and getters
  // below are fatal.
  int32_t MicrophoneVolumeIsAvailable(bool& available) override {
    available = false;
    return -1;
  }
  int32_t SetMicrophoneVolume(uint32_t) override {
    RTC_FATAL() << "Should never be called";
    return -1;
  }
  int32_t MicrophoneVolume(uint32_t&) const override {
    RTC_FATAL() << "Should never be called";
    return -1;
  }
  int32_t MaxMicrophoneVolume(uint32_t&) const override {
    RTC_FATAL() << "Should never be called";
    return -1;
  }
  int32_t MinMicrophoneVolume(uint32_t&) const override {
    RTC_FATAL() << "Should never be called";
    return -1;
  }
  int32_t SpeakerMuteIsAvailable(bool&) override {
    RTC_FATAL() << "Should never be called";
    return -1;
  }
  int32_t SetSpeakerMute(bool) override {
    RTC_FATAL() << "Should never be called";
    return -1;
  }
  int32_t SpeakerMute(bool&) const override {
    RTC_FATAL() << "Should never be called";
    return -1;
  }
  int32_t MicrophoneMuteIsAvailable(bool&) override {
    RTC_FATAL() << "Not implemented";
    return -1;
  }
  int32_t SetMicrophoneMute(bool) override {
    RTC_FATAL() << "Not implemented";
    return -1;
  }
  int32_t MicrophoneMute(bool&) const override {
    RTC_FATAL() << "Not implemented";
    return -1;
  }

  // Stereo is whatever the Java manager reported; it cannot be changed.
  int32_t StereoPlayoutIsAvailable(bool& available) override {
    RTC_LOG(LS_INFO) << "StereoPlayoutIsAvailable";
    available = PlayoutChannels() == 2;
    return 0;
  }
  int32_t SetStereoPlayout(bool enable) override {
    RTC_LOG(LS_INFO) << "SetStereoPlayout";
    // Succeeds only when the request matches the reported channel count: asking for stereo with 1
    // channel returns -1, and asking for mono with 1 channel returns 0.
    return enable == (PlayoutChannels() == 2) ? 0 : -1;
  }
  int32_t StereoPlayout(bool& enabled) const override {
    enabled = PlayoutChannels() == 2;
    return 0;
  }
  int32_t StereoRecordingIsAvailable(bool& available) override {
    RTC_LOG(LS_INFO) << "StereoRecordingIsAvailable";
    available = RecordChannels() == 2;
    return 0;
  }
  int32_t SetStereoRecording(bool enable) override {
    RTC_LOG(LS_INFO) << "SetStereoRecording";
    return enable == (RecordChannels() == 2) ? 0 : -1;
  }
  int32_t StereoRecording(bool& enabled) const override {
    RTC_LOG(LS_INFO) << "StereoRecording";
    enabled = RecordChannels() == 2;
    return 0;
  }

  // Half the round-trip estimate is the playout side's share.
  int32_t PlayoutDelay(uint16_t& delay_ms) const override {
    // Integer halving: an estimate of 150 gives 75, and 51 would give 25.
    delay_ms = static_cast<uint16_t>(audio_manager_->GetDelayEstimateInMilliseconds() / 2);
    return 0;
  }

  bool BuiltInAECIsAvailable() const override {
    RTC_LOG(LS_INFO) << "BuiltInAECIsAvailable";
    return audio_manager_->IsAcousticEchoCancelerSupported();
  }
  bool BuiltInAGCIsAvailable() const override {
    RTC_LOG(LS_INFO) << "BuiltInAGCIsAvailable";
    return audio_manager_->IsAutomaticGainControlSupported();
  }
  bool BuiltInNSIsAvailable() const override {
    RTC_LOG(LS_INFO) << "BuiltInNSIsAvailable";
    return audio_manager_->IsNoiseSuppressorSupported();
  }
  int32_t EnableBuiltInAEC(bool enable) override {
    RTC_LOG(LS_INFO) << "EnableBuiltInAEC(" << enable << ")";
    // Aborts unless the manager reports the effect, so callers must ask the matching
    // ...IsAvailable first; the same holds for AGC and NS.
    RTC_CHECK(BuiltInAECIsAvailable()) << "HW AEC is not available";
    return input_.EnableBuiltInAEC(enable);
  }
  int32_t EnableBuiltInAGC(bool enable) override {
    RTC_LOG(LS_INFO) << "EnableBuiltInAGC(" << enable << ")";
    RTC_CHECK(BuiltInAGCIsAvailable()) << "HW AGC is not available";
    return input_.EnableBuiltInAGC(enable);
  }
  int32_t EnableBuiltInNS(bool enable) override {
    RTC_LOG(LS_INFO) << "EnableBuiltInNS(" << enable << ")";
    RTC_CHECK(BuiltInNSIsAvailable()) << "HW NS is not available";
    return input_.EnableBuiltInNS(enable);
  }

  void AttachAudioBuffer(AudioDeviceBuffer* buffer) override {
    RTC_LOG(LS_INFO) << "AttachAudioBuffer";
    // Both sides are given the same buffer.
    output_.AttachAudioBuffer(buffer);
    input_.AttachAudioBuffer(buffer);
  }

 private:
  void WarnWithoutCommunicationMode() {
    // Logged on every start of either direction while communication mode is off; it does not stop
    // the start.
    if (!audio_manager_->IsCommunicationModeEnabled()) {
      RTC_LOG(LS_WARNING) << "The application should use MODE_IN_COMMUNICATION audio mode!";
    }
  }
  size_t PlayoutChannels() const { return audio_manager_->GetPlayoutAudioParameters().channels(); }
  size_t RecordChannels() const { return audio_manager_->GetRecordAudioParameters().channels(); }

  // The layer is fixed at construction and is reported by ActiveAudioLayer.
  const AudioLayer audio_layer_;
  AudioManagerInterface* const audio_manager_;
  // Declared before input_, so the output is constructed first and destroyed last, matching the
  // initializer list order.
  OutputType output_;
  InputType input_;
  // Set only by a fully successful Init.
  bool initialized_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_DEVICE_ANDROID_AUDIO_DEVICE_TEMPLATE_H_
