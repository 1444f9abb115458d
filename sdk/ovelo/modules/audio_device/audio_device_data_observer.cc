/*
 * Wraps a platform AudioDeviceModule so that an observer sees every captured, shared and rendered
 * block. Control calls are passed through to the wrapped module. Init instead registers the
 * wrapper itself as the module's transport, and the client's transport, set through
 * RegisterAudioCallback, is only stored. Each audio callback therefore goes to the observer and to
 * the stored transport: capture and share reach the observer first, while render reaches it after
 * the transport has filled the block. The transport and observer pointers are atomics because
 * audio threads read them while the control thread changes them.
 */
#include "modules/audio_device/include/audio_device_data_observer.h"

#include <atomic>
#include <utility>

#include "rtc_base/ref_counted_object.h"

namespace vrtc {
namespace ovelo {
namespace {

class ADMWrapper : public AudioDeviceModule, public AudioTransport {
 public:
  // Members initialize in declaration order: legacy_observer_ takes the raw pointer before
  // observer_ takes ownership, and is_valid_, declared last, reads impl_ because impl has already
  // been moved from.
  ADMWrapper(rtc::ovelo::scoped_refptr<AudioDeviceModule> impl,
             std::unique_ptr<AudioDeviceDataObserver> observer)
      : impl_(std::move(impl)),
        legacy_observer_(observer.get()),
        observer_(std::move(observer)),
        is_valid_(impl_ != nullptr) {}

  // The pointers are nulled before the observer is destroyed, so a callback that loads them after
  // this point finds nothing to call.
  ~ADMWrapper() override {
    audio_transport_.store(nullptr);
    legacy_observer_.store(nullptr);
    observer_.reset();
  }

  // False only when the module given was null; CreateObservedAudioDevice uses it to reject the
  // wrapper.
  bool IsValid() const { return is_valid_; }

  // ---- audio face -------------------------------------------------------

  int32_t RecordedDataIsAvailable(const void* audio_samples, size_t samples_per_channel,
                                  size_t bytes_per_frame, size_t channels,
                                  uint32_t sample_rate_hz, uint32_t total_delay_ms,
                                  int32_t clock_drift, uint32_t current_mic_level,
                                  bool key_pressed, uint32_t& new_mic_level) override {
    // The older overload forwards to the newer one with no capture time.
    return RecordedDataIsAvailable(audio_samples, samples_per_channel, bytes_per_frame, channels,
                                   sample_rate_hz, total_delay_ms, clock_drift,
                                   current_mic_level, key_pressed, new_mic_level, absl::nullopt);
  }

  int32_t RecordedDataIsAvailable(const void* audio_samples, size_t samples_per_channel,
                                  size_t bytes_per_frame, size_t channels,
                                  uint32_t sample_rate_hz, uint32_t total_delay_ms,
                                  int32_t clock_drift, uint32_t current_mic_level,
                                  bool key_pressed, uint32_t& new_mic_level,
                                  absl::optional<int64_t> capture_time_ns) override {
    // The observer runs even when no transport is registered; with no transport the call answers 0
    // and new_mic_level is left untouched.
    if (AudioDeviceDataObserver* observer = legacy_observer_.load()) {
      observer->OnCaptureData(audio_samples, samples_per_channel, bytes_per_frame, channels,
                              sample_rate_hz);
    }
    AudioTransport* transport = audio_transport_.load();
    if (!transport) return 0;
    // Every value, including the capture time, goes on unchanged, and the transport's result is
    // returned as is.
    return transport->RecordedDataIsAvailable(audio_samples, samples_per_channel,
                                              bytes_per_frame, channels, sample_rate_hz,
                                              total_delay_ms, clock_drift, current_mic_level,
                                              key_pressed, new_mic_level, capture_time_ns);
  }

  int32_t ShareDataIsAvailable(const void* audio_samples, size_t samples_per_channel,
                               size_t bytes_per_frame, size_t channels, uint32_t sample_rate_hz,
                               uint32_t total_delay_ms) override {
    // Same order as capture: the observer first, then the transport, or 0 when there is none.
    if (AudioDeviceDataObserver* observer = legacy_observer_.load()) {
      observer->OnShareData(audio_samples, samples_per_channel, bytes_per_frame, channels,
                            sample_rate_hz);
    }
    AudioTransport* transport = audio_transport_.load();
    if (!transport) return 0;
    return transport->ShareDataIsAvailable(audio_samples, samples_per_channel, bytes_per_frame,
                                           channels, sample_rate_hz, total_delay_ms);
  }

  int32_t NeedMorePlayData(size_t samples_per_channel, size_t bytes_per_frame, size_t channels,
                           uint32_t sample_rate_hz, void* audio_samples, size_t& samples_out,
                           int64_t* elapsed_time_ms, int64_t* ntp_time_ms) override {
    // The outputs are reset first, so without a transport the caller gets 0 samples and -1 for
    // both times, while audio_samples keeps whatever it held.
    samples_out = 0;
    *elapsed_time_ms = -1;
    *ntp_time_ms = -1;
    int32_t result = 0;
    if (AudioTransport* transport = audio_transport_.load()) {
      result = transport->NeedMorePlayData(samples_per_channel, bytes_per_frame, channels,
                                           sample_rate_hz, audio_samples, samples_out,
                                           elapsed_time_ms, ntp_time_ms);
    }
    // The observer sees the block as the device will play it: the requested
    // length, whatever the transport filled.
    if (AudioDeviceDataObserver* observer = legacy_observer_.load()) {
      observer->OnRenderData(audio_samples, samples_per_channel, bytes_per_frame, channels,
                             sample_rate_hz);
    }
    return result;
  }

  // The wrapper does nothing for pull requests; it does not forward them.
  void PullRenderData(int, int, size_t, size_t, void*, int64_t*, int64_t*) override {}

  // ---- control face -------------------------------------------------------

  int32_t ActiveAudioLayer(AudioLayer* layer) const override {
    // From here on, each control call forwards to impl_ and returns its result unchanged, except
    // RegisterAudioCallback, RegisterAudioStateObserver, Init and GetStats.
    return impl_->ActiveAudioLayer(layer);
  }
  // Only stores the client transport and never passes it to impl_. It may be called at any time,
  // accepts nullptr and always answers 0.
  int32_t RegisterAudioCallback(AudioTransport* transport) override {
    audio_transport_.store(transport);
    return 0;
  }
  // Not forwarded: device state notifications are always refused with -1.
  int32_t RegisterAudioStateObserver(AudioStateObserver*) override { return -1; }
  // The wrapper registers itself with impl_ only after Init succeeds; a failed Init returns its
  // code and registers nothing. The result of the registration is not checked.
  int32_t Init() override {
    const int32_t result = impl_->Init();
    if (result != 0) return result;
    impl_->RegisterAudioCallback(this);
    return 0;
  }
  int32_t Terminate() override { return impl_->Terminate(); }
  bool Initialized() const override { return impl_->Initialized(); }
  int16_t PlayoutDevices() override { return impl_->PlayoutDevices(); }
  int16_t RecordingDevices() override { return impl_->RecordingDevices(); }
  int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                            char guid[kAdmMaxGuidSize]) override {
    return impl_->PlayoutDeviceName(index, name, guid);
  }
  int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                              char guid[kAdmMaxGuidSize]) override {
    return impl_->RecordingDeviceName(index, name, guid);
  }
  int32_t SetPlayoutDevice(uint16_t index) override { return impl_->SetPlayoutDevice(index); }
  int32_t SetPlayoutDevice(WindowsDeviceType device) override {
    return impl_->SetPlayoutDevice(device);
  }
  int32_t SetRecordingDevice(uint16_t index) override { return impl_->SetRecordingDevice(index); }
  int32_t SetRecordingDevice(WindowsDeviceType device) override {
    return impl_->SetRecordingDevice(device);
  }
  int32_t PlayoutIsAvailable(bool* available) override {
    return impl_->PlayoutIsAvailable(available);
  }
  int32_t InitPlayout() override { return impl_->InitPlayout(); }
  bool PlayoutIsInitialized() const override { return impl_->PlayoutIsInitialized(); }
  int32_t RecordingIsAvailable(bool* available) override {
    return impl_->RecordingIsAvailable(available);
  }
  int32_t InitRecording() override { return impl_->InitRecording(); }
  bool RecordingIsInitialized() const override { return impl_->RecordingIsInitialized(); }
  int32_t StartPlayout() override { return impl_->StartPlayout(); }
  int32_t StopPlayout() override { return impl_->StopPlayout(); }
  bool Playing() const override { return impl_->Playing(); }
  int32_t StartRecording() override { return impl_->StartRecording(); }
  int32_t StopRecording() override { return impl_->StopRecording(); }
  bool Recording() const override { return impl_->Recording(); }
  int32_t InitSpeaker() override { return impl_->InitSpeaker(); }
  bool SpeakerIsInitialized() const override { return impl_->SpeakerIsInitialized(); }
  int32_t InitMicrophone() override { return impl_->InitMicrophone(); }
  bool MicrophoneIsInitialized() const override { return impl_->MicrophoneIsInitialized(); }
  int32_t SpeakerVolumeIsAvailable(bool* available) override {
    return impl_->SpeakerVolumeIsAvailable(available);
  }
  int32_t SetSpeakerVolume(uint32_t volume) override { return impl_->SetSpeakerVolume(volume); }
  int32_t SpeakerVolume(uint32_t* volume) const override { return impl_->SpeakerVolume(volume); }
  int32_t MaxSpeakerVolume(uint32_t* volume) const override {
    return impl_->MaxSpeakerVolume(volume);
  }
  int32_t MinSpeakerVolume(uint32_t* volume) const override {
    return impl_->MinSpeakerVolume(volume);
  }
  int32_t MicrophoneVolumeIsAvailable(bool* available) override {
    return impl_->MicrophoneVolumeIsAvailable(available);
  }
  int32_t SetMicrophoneVolume(uint32_t volume) override {
    return impl_->SetMicrophoneVolume(volume);
  }
  int32_t MicrophoneVolume(uint32_t* volume) const override {
    return impl_->MicrophoneVolume(volume);
  }
  int32_t MaxMicrophoneVolume(uint32_t* volume) const override {
    return impl_->MaxMicrophoneVolume(volume);
  }
  int32_t MinMicrophoneVolume(uint32_t* volume) const override {
    return impl_->MinMicrophoneVolume(volume);
  }
  int32_t SpeakerMuteIsAvailable(bool* available) override {
    return impl_->SpeakerMuteIsAvailable(available);
  }
  int32_t SetSpeakerMute(bool enable) override { return impl_->SetSpeakerMute(enable); }
  int32_t SpeakerMute(bool* enabled) const override { return impl_->SpeakerMute(enabled); }
  int32_t MicrophoneMuteIsAvailable(bool* available) override {
    return impl_->MicrophoneMuteIsAvailable(available);
  }
  int32_t SetMicrophoneMute(bool enable) override { return impl_->SetMicrophoneMute(enable); }
  int32_t MicrophoneMute(bool* enabled) const override { return impl_->MicrophoneMute(enabled); }
  int32_t StereoPlayoutIsAvailable(bool* available) const override {
    return impl_->StereoPlayoutIsAvailable(available);
  }
  int32_t SetStereoPlayout(bool enable) override { return impl_->SetStereoPlayout(enable); }
  int32_t StereoPlayout(bool* enabled) const override { return impl_->StereoPlayout(enabled); }
  int32_t StereoRecordingIsAvailable(bool* available) const override {
    return impl_->StereoRecordingIsAvailable(available);
  }
  int32_t SetStereoRecording(bool enable) override { return impl_->SetStereoRecording(enable); }
  int32_t StereoRecording(bool* enabled) const override {
    return impl_->StereoRecording(enabled);
  }
  int32_t PlayoutDelay(uint16_t* delay_ms) const override {
    return impl_->PlayoutDelay(delay_ms);
  }
  bool BuiltInAECIsAvailable() const override { return impl_->BuiltInAECIsAvailable(); }
  bool BuiltInAGCIsAvailable() const override { return impl_->BuiltInAGCIsAvailable(); }
  bool BuiltInNSIsAvailable() const override { return impl_->BuiltInNSIsAvailable(); }
  int32_t EnableBuiltInAEC(bool enable) override { return impl_->EnableBuiltInAEC(enable); }
  int32_t EnableBuiltInAGC(bool enable) override { return impl_->EnableBuiltInAGC(enable); }
  int32_t EnableBuiltInNS(bool enable) override { return impl_->EnableBuiltInNS(enable); }
  int32_t GetPlayoutUnderrunCount() const override { return impl_->GetPlayoutUnderrunCount(); }
  // Not forwarded: the wrapper never asks impl_ and always answers with no stats.
  absl::optional<AudioDeviceStats> GetStats() const override { return absl::nullopt; }

 private:
  rtc::ovelo::scoped_refptr<AudioDeviceModule> impl_;
  // Read on the audio threads while the control thread may change them.
  std::atomic<AudioDeviceDataObserver*> legacy_observer_;
  // Owns the observer; legacy_observer_ is the raw copy that the audio callbacks read.
  std::unique_ptr<AudioDeviceDataObserver> observer_;
  std::atomic<AudioTransport*> audio_transport_{nullptr};
  const bool is_valid_;
};

}  // namespace

// Builds the reference-counted wrapper and returns null when impl is null; the rejected wrapper is
// freed when its last reference drops.
rtc::ovelo::scoped_refptr<AudioDeviceModule> CreateObservedAudioDevice(
    rtc::ovelo::scoped_refptr<AudioDeviceModule> impl,
    std::unique_ptr<AudioDeviceDataObserver> observer) {
  auto wrapper = rtc::ovelo::make_ref_counted<ADMWrapper>(std::move(impl), std::move(observer));
  if (!wrapper->IsValid()) return nullptr;
  return wrapper;
}

}  // namespace ovelo
}  // namespace vrtc
