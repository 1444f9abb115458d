// Test-only Android audio manager with fixed answers: the parameters and
// flags a test sets, a delay estimate, counts of Init/Close, and a real
// (fake-backed) OpenSL ES engine created on first use.
//
//   vrtc::FakeAudioManager manager(48000, 1, 192);
//   manager.delay_ms = 150;
//   vrtc::OpenSLESPlayer player(&manager);
#ifndef MODULES_AUDIO_DEVICE_ANDROID_TEST_FAKE_AUDIO_MANAGER_H_
#define MODULES_AUDIO_DEVICE_ANDROID_TEST_FAKE_AUDIO_MANAGER_H_

#include <stddef.h>

#include "modules/audio_device/android/audio_manager_interface.h"
#include "modules/audio_device/android/opensles_common.h"

namespace vrtc {

// Every answer comes from a public field that a test may set before or between calls. Only the
// engine handle is private; it is created lazily and owned by this object.
class FakeAudioManager : public AudioManagerInterface {
 public:
  FakeAudioManager(int rate, size_t channels, size_t frames_per_buffer)
      : playout(rate, channels, frames_per_buffer), record(rate, channels, frames_per_buffer) {}
  // Destroys the engine only if GetOpenSLEngine created one. A manager that was never asked for an
  // engine, or that had engine_available false, destroys nothing.
  ~FakeAudioManager() override {
    if (engine_) (*engine_)->Destroy(engine_);
  }

  // Counts every call, so a test can check how many times the code under test initialized the
  // manager. The answer is init_result whatever the count.
  bool Init() override {
    ++init_calls;
    return init_result;
  }
  bool Close() override {
    ++close_calls;
    return close_result;
  }
  bool IsCommunicationModeEnabled() const override { return communication_mode; }
  bool IsAcousticEchoCancelerSupported() const override { return hw_aec; }
  bool IsAutomaticGainControlSupported() const override { return hw_agc; }
  bool IsNoiseSuppressorSupported() const override { return hw_ns; }
  int GetDelayEstimateInMilliseconds() const override { return delay_ms; }
  DeviceAudioParameters GetPlayoutAudioParameters() const override { return playout; }
  DeviceAudioParameters GetRecordAudioParameters() const override { return record; }
  SLObjectItf GetOpenSLEngine() override {
    // The engine is created at most once, and later calls return the same handle. With
    // engine_available false and no engine yet, callers get nullptr, which lets a test take the
    // no-engine path.
    if (!engine_ && engine_available) engine_ = CreateRealizedOpenSLEngine();
    return engine_;
  }

  DeviceAudioParameters playout;
  DeviceAudioParameters record;
  bool init_result = true;
  bool close_result = true;
  bool communication_mode = true;
  bool hw_aec = false;
  bool hw_agc = false;
  bool hw_ns = false;
  bool engine_available = true;
  int delay_ms = 50;
  int init_calls = 0;
  int close_calls = 0;

 private:
  SLObjectItf engine_ = nullptr;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_DEVICE_ANDROID_TEST_FAKE_AUDIO_MANAGER_H_
