// vrtc::CustomAudioDevice: the device of an application that supplies the
// microphone audio itself. The application pushes 16-bit PCM into a store; a
// capture thread paced at 10 ms hands one 10 ms frame at a time to the
// vrtc::AudioDeviceBuffer, and a playout thread paced at 10 ms pulls the
// mixed remote audio and gives it to a RemoteAudioDataObserver instead of a
// speaker. A producer that runs ahead is caught up at twice the pace, one
// that runs behind leaves ticks without a frame, and a clean request fades
// out and drops what is buffered.
//
//   vrtc::CustomAudioDevice device;
//   device.AttachAudioBuffer(&buffer);
//   device.StartRecording();
//   device.PushExternalAudioData(pcm, bytes);   // any thread
//   device.RequestRecordingBufferClean(0.5f);   // fade out what is queued
//   device.StopRecording();
//
// Tests hand a manual clock and drive the ticks themselves
// (CaptureTickForTesting / PlayoutTickForTesting) instead of starting the
// threads.
#ifndef MODULES_AUDIO_DEVICE_CUSTOM_CUSTOM_AUDIO_DEVICE_H_
#define MODULES_AUDIO_DEVICE_CUSTOM_CUSTOM_AUDIO_DEVICE_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>

#include "modules/audio_device/audio_device_generic.h"
#include "rtc_base/buffer.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/platform_thread.h"
#include "rtc_base/run_rate_limited.h"
#include "rtc_base/synchronization/recursive_lock.h"

namespace vrtc {

// Receives the custom device's playout frames.
class RemoteAudioDataObserver {
 public:
  virtual void OnRemoteAudioData(const int16_t* data, size_t samples_per_channel,
                                 size_t bytes_per_sample, size_t channels,
                                 int sample_rate_hz) = 0;

 protected:
  virtual ~RemoteAudioDataObserver() = default;
};

// The rate setters of a device whose rates are fixed from outside.
class AudioDeviceModuleForCustom {
 public:
  virtual int32_t SetPlayoutSampleRate(int32_t sample_rate_hz) = 0;
  virtual int32_t SetRecordingSampleRate(int32_t sample_rate_hz) = 0;

 protected:
  virtual ~AudioDeviceModuleForCustom() = default;
};

class CustomAudioDevice : public AudioDeviceGeneric, public AudioDeviceModuleForCustom {
 public:
  // The most audio the store keeps; older samples are dropped beyond it.
  static constexpr int kMaxBufferedMs = 2000;
  // Longest fade a clean request may ask for.
  static constexpr float kMaxFadeOutSeconds = 60.0f;

  explicit CustomAudioDevice(const rtc::MonotonicClock* clock = rtc::MonotonicClock::System());
  ~CustomAudioDevice() override;

  int32_t ActiveAudioLayer(AudioLayer& layer) const override;
  InitStatus Init() override;
  int32_t Terminate() override;
  bool Initialized() const override;
  int16_t PlayoutDevices() override;
  int16_t RecordingDevices() override;
  int32_t PlayoutDeviceName(uint16_t index, char name[kNameSize], char guid[kGuidSize]) override;
  int32_t RecordingDeviceName(uint16_t index, char name[kNameSize],
                              char guid[kGuidSize]) override;
  int32_t SetPlayoutDevice(uint16_t index) override;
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
  int32_t PlayoutDelay(uint16_t& delay_ms) const override;
  void AttachAudioBuffer(AudioDeviceBuffer* buffer) override;

  int32_t SetPlayoutSampleRate(int32_t sample_rate_hz) override;
  int32_t SetRecordingSampleRate(int32_t sample_rate_hz) override;

  // 16-bit interleaved samples; dropped while not recording.
  void PushExternalAudioData(const int16_t* data, size_t size_bytes);
  void SetRemoteAudioDataObserver(RemoteAudioDataObserver* observer);
  // The capture thread fades out and drops the store on its next tick.
  void RequestRecordingBufferClean(float fade_out_seconds);

  // Samples (all channels) waiting in the store.
  size_t BufferedSamples();
  bool catch_up() const { return catch_up_; }

  // One tick of either thread, on the caller's thread; false when the
  // direction is stopped.
  bool CaptureTickForTesting() { return CaptureTick(); }
  bool PlayoutTickForTesting() { return PlayoutTick(); }
  // Starts a direction's state without its thread, for manual ticking.
  void StartRecordingWithoutThreadForTesting() { StartRecordingState(); }
  void StartPlayoutWithoutThreadForTesting() { StartPlayoutState(); }

 private:
  static void CaptureThreadFunc(void* device);
  static void PlayoutThreadFunc(void* device);
  void StartRecordingState();
  bool StartPlayoutState();
  bool CaptureTick();
  bool PlayoutTick();
  bool CleanRecordingBufferWithFadeOut(size_t samples_per_10ms, float seconds);
  void SleepUntil(int64_t deadline_ms, int64_t now_ms);

  const rtc::MonotonicClock* const clock_;
  const int instance_;
  int32_t playout_device_ = 0;
  int32_t recording_device_ = 0;
  AudioDeviceBuffer* audio_device_buffer_ = nullptr;
  mutable rtc::RecursiveLock lock_;
  // Per channel.
  size_t recording_samples_per_10ms_ = 160;
  size_t playout_samples_per_10ms_ = 0;
  std::unique_ptr<rtc::PlatformThread> capture_thread_;
  std::unique_ptr<rtc::PlatformThread> playout_thread_;
  // Read by the device threads without the lock.
  std::atomic<bool> playing_{false};
  std::atomic<bool> recording_{false};
  int64_t playout_deadline_ms_ = 0;
  int64_t capture_deadline_ms_ = 0;
  std::atomic<bool> catch_up_{false};

  int64_t stats_window_start_ms_ = 0;
  uint64_t stats_pushed_ = 0;
  uint64_t stats_delivered_ = 0;
  uint64_t stats_deadline_misses_ = 0;
  uint64_t vad_frame_counter_ = 0;
  uint64_t vad_history_ = 0;
  int vad_active_frames_ = 0;

  bool clean_requested_ = false;
  rtc::BufferT<int16_t> recording_store_;
  rtc::RateLimitedRuns overflow_warnings_;
  uint64_t dropped_samples_ = 0;
  // One capture frame, kept from tick to tick; only the capture tick uses it.
  rtc::BufferT<int16_t> capture_frame_;
  rtc::BufferT<int16_t> playout_frame_;
  int32_t recording_sample_rate_ = 16000;
  int32_t playout_sample_rate_ = 16000;
  uint8_t recording_channels_ = 1;
  uint8_t playout_channels_ = 1;
  float fade_out_seconds_ = 1.0f;
  RemoteAudioDataObserver* observer_ = nullptr;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_DEVICE_CUSTOM_CUSTOM_AUDIO_DEVICE_H_
