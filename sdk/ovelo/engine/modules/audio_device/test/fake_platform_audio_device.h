// A platform audio device module for the engine device module's tests: it
// keeps the state a real device would (initialised, playing, recording,
// volumes on its own scale, mute), records the thread of every control call,
// and lets a test push audio through the callback registered with it as the
// device's audio threads would.
//
//   auto platform = rtc::ovelo::make_ref_counted<FakePlatformAudioDevice>();
//   OveloAudioDeviceImpl adm(std::make_unique<FakePlatformFactory>(platform));
//   adm.Init(nullptr);
//   platform->PushCapture(block);    // reaches the engine transport
#ifndef SDK_OVELO_ENGINE_MODULES_AUDIO_DEVICE_TEST_FAKE_PLATFORM_AUDIO_DEVICE_H_
#define SDK_OVELO_ENGINE_MODULES_AUDIO_DEVICE_TEST_FAKE_PLATFORM_AUDIO_DEVICE_H_

#include <stdint.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "engine/modules/audio_device/ovelo_audio_device_impl.h"
#include "modules/audio_device/include/audio_device.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/synchronization/mutex.h"
#include "rtc_base/thread.h"

namespace OveloEngine {
namespace test {

// Each control override calls Note first, so CallThreads lists the thread of every call in order,
// queries such as Initialized and Playing included.
class FakePlatformAudioDevice : public vrtc::ovelo::AudioDeviceModule {
 public:
  // ---- control (records the calling thread) ----
  int32_t RegisterAudioCallback(vrtc::ovelo::AudioTransport* transport) override {
    Note("RegisterAudioCallback");
    // The callback is atomic because PushCapture and PullPlayout read it from test audio threads
    // while control calls replace it on the worker thread.
    callback_.store(transport);
    return 0;
  }
  int32_t RegisterAudioStateObserver(vrtc::ovelo::AudioStateObserver* observer) override {
    Note("RegisterAudioStateObserver");
    // Kept as a plain pointer so a test can check whether a registration ever reached the
    // platform.
    state_observer = observer;
    return 0;
  }
  int32_t Init() override {
    Note("Init");
    initialized_ = true;
    return 0;
  }
  int32_t Terminate() override {
    Note("Terminate");
    initialized_ = false;
    return 0;
  }
  // Comma operator: Note runs, then the stored value is returned.
  bool Initialized() const override { return Note("Initialized"), initialized_.load(); }
  int16_t RecordingDevices() override { return Note("RecordingDevices"), 1; }
  int32_t InitPlayout() override { return Note("InitPlayout"), ++init_playout_calls, 0; }
  int32_t InitRecording() override { return Note("InitRecording"), ++init_recording_calls, 0; }
  bool PlayoutIsInitialized() const override { return Note("PlayoutIsInitialized"), true; }
  int32_t StartPlayout() override {
    Note("StartPlayout");
    ++start_playout_calls;
    // A nonzero start_playout_result fails the start after counting it and leaves playing_ as it
    // was.
    if (start_playout_result != 0) return start_playout_result;
    playing_ = true;
    return 0;
  }
  int32_t StopPlayout() override {
    Note("StopPlayout");
    ++stop_playout_calls;
    playing_ = false;
    return 0;
  }
  bool Playing() const override { return Note("Playing"), playing_.load(); }
  int32_t StartRecording() override {
    Note("StartRecording");
    ++start_recording_calls;
    recording_ = true;
    return 0;
  }
  int32_t StopRecording() override {
    Note("StopRecording");
    // Unlike the start, the stop is not counted.
    recording_ = false;
    return 0;
  }
  bool Recording() const override { return Note("Recording"), recording_.load(); }
  int32_t SpeakerVolumeIsAvailable(bool* available) override {
    Note("SpeakerVolumeIsAvailable");
    *available = true;
    return 0;
  }
  int32_t SetSpeakerVolume(uint32_t volume) override {
    Note("SetSpeakerVolume");
    // Stores the value on the platform's own scale, without clamping.
    speaker_volume = volume;
    return 0;
  }
  int32_t SpeakerVolume(uint32_t* volume) const override {
    Note("SpeakerVolume");
    *volume = speaker_volume;
    return 0;
  }
  int32_t MaxSpeakerVolume(uint32_t* volume) const override {
    Note("MaxSpeakerVolume");
    // A negative maximum leaves *volume as the caller set it, modelling a platform that never
    // fills it in.
    if (max_speaker_volume >= 0) *volume = static_cast<uint32_t>(max_speaker_volume);
    return 0;
  }
  int32_t MicrophoneVolumeIsAvailable(bool* available) override {
    Note("MicrophoneVolumeIsAvailable");
    *available = false;
    // Answers -1 with available false, a platform without microphone volume.
    return -1;
  }
  int32_t MicrophoneMuteIsAvailable(bool* available) override {
    Note("MicrophoneMuteIsAvailable");
    *available = true;
    return 0;
  }
  int32_t SetMicrophoneMute(bool enable) override {
    Note("SetMicrophoneMute");
    microphone_mute = enable;
    return 0;
  }
  int32_t SetSpeakerMute(bool enable) override {
    Note("SetSpeakerMute");
    speaker_mute = enable;
    ++set_speaker_mute_calls;
    return 0;
  }
  int32_t PlayoutDelay(uint16_t* delay_ms) const override {
    Note("PlayoutDelay");
    *delay_ms = 75;
    return 0;
  }

  // ---- audio, as the device's threads ----
  void PushCapture(const std::vector<int16_t>& block, size_t channels, uint32_t rate) {
    vrtc::ovelo::AudioTransport* callback = callback_.load();
    if (!callback) return;
    uint32_t mic_level = 0;
    callback->RecordedDataIsAvailable(block.data(), block.size() / channels, 2 * channels,
                                      channels, rate, 150, 0, 0, false, mic_level,
                                      int64_t{1000});
  }
  // Returns the sample count the callback reports, or 0 when nothing is registered.
  size_t PullPlayout(std::vector<int16_t>& block, size_t channels, uint32_t rate) {
    vrtc::ovelo::AudioTransport* callback = callback_.load();
    if (!callback) return 0;
    size_t samples_out = 0;
    int64_t elapsed = 0, ntp = 0;
    callback->NeedMorePlayData(block.size() / channels, 2 * channels, channels, rate,
                               block.data(), samples_out, &elapsed, &ntp);
    return samples_out;
  }

  // Names of the threads control calls came from (empty for unnamed ones).
  std::vector<std::string> CallThreads() const {
    vrtc::ovelo::MutexLock lock(&mutex_);
    return call_threads_;
  }

  vrtc::ovelo::AudioStateObserver* state_observer = nullptr;
  std::atomic<int> init_playout_calls{0};
  std::atomic<int> init_recording_calls{0};
  std::atomic<int> start_playout_calls{0};
  std::atomic<int> stop_playout_calls{0};
  std::atomic<int> start_recording_calls{0};
  std::atomic<int> set_speaker_mute_calls{0};
  std::atomic<int32_t> start_playout_result{0};
  std::atomic<uint32_t> speaker_volume{0};
  // Signed 64-bit so a negative marker fits alongside any 32-bit maximum.
  std::atomic<int64_t> max_speaker_volume{255};  // negative: leaves it unset
  std::atomic<bool> microphone_mute{false};
  std::atomic<bool> speaker_mute{false};

  // Lets a test make the device report playing without a successful StartPlayout.
  void SetPlayingForTesting(bool playing) { playing_ = playing; }

 private:
  // Const because the const queries call it too, hence the mutable mutex and vector.
  void Note(const char* /*operation*/) const {
    rtc::ovelo::Thread* current = rtc::ovelo::ThreadManager::Instance()->CurrentThread();
    vrtc::ovelo::MutexLock lock(&mutex_);
    call_threads_.push_back(current ? current->name() : std::string());
  }

  mutable vrtc::ovelo::Mutex mutex_;
  mutable std::vector<std::string> call_threads_;
  std::atomic<vrtc::ovelo::AudioTransport*> callback_{nullptr};
  std::atomic<bool> initialized_{false};
  std::atomic<bool> playing_{false};
  std::atomic<bool> recording_{false};
};

// Every Create hands out the same shared device and records the layer asked for; layer_ stays -1
// until the first Create.
class FakePlatformFactory : public PlatformAudioDeviceFactory {
 public:
  explicit FakePlatformFactory(rtc::ovelo::scoped_refptr<FakePlatformAudioDevice> device)
      : device_(std::move(device)) {}
  rtc::ovelo::scoped_refptr<vrtc::ovelo::AudioDeviceModule> Create(void*, int layer) override {
    layer_ = layer;
    return device_;
  }
  int layer_ = -1;

 private:
  rtc::ovelo::scoped_refptr<FakePlatformAudioDevice> device_;
};

}  // namespace test
}  // namespace OveloEngine

#endif  // SDK_OVELO_ENGINE_MODULES_AUDIO_DEVICE_TEST_FAKE_PLATFORM_AUDIO_DEVICE_H_
