// OveloEngine::AudioStateObserverImpl: measures the level and energy of the
// captured, played and shared audio the platform module passes through its
// data-observing wrapper, and turns device notifications into events for
// the engine's OveloAudioStateObserver. Reports and events are delivered on
// the thread that made the observer (the device module's
// "adm_status_callback_thread"), never on an audio thread.
//
//   OveloEngine::AudioStateSettings settings;      // owned by the device module
//   settings.enable_audio_level_capture = true;
//   auto observer = std::make_unique<OveloEngine::AudioStateObserverImpl>(
//       target, &settings, restart_handler);       // on the delivery thread
//   // wrapper: observer->OnCaptureData(audio, 480, 2, 1, 48000) every 10 ms
//
// The target is copied at construction; settings are read at every block, so
// changes apply at once. Destroy the observer on its delivery thread: tasks
// it posted and that have not run are then dropped.
#ifndef SDK_OVELO_ENGINE_MODULES_AUDIO_DEVICE_AUDIO_STATE_OBSERVER_IMPL_H_
#define SDK_OVELO_ENGINE_MODULES_AUDIO_DEVICE_AUDIO_STATE_OBSERVER_IMPL_H_

#include <stdint.h>

#include <atomic>
#include <memory>

#include "api/audio/audio_frame.h"
#include "api/task_queue/pending_task_safety_flag.h"
#include "api/task_queue/task_queue_base.h"
#include "engine/include/ovelo_audio_device_module.h"
#include "engine/include/ovelo_audio_state_observer.h"
#include "modules/audio_device/include/audio_device_defines.h"
#include "rtc_base/synchronization/mutex.h"

namespace OveloEngine {

// The device module's copy of OveloAudioStateObserverConfig, read by the
// observers on the audio threads while a client may change it.
struct AudioStateSettings {
  std::atomic<bool> enable_audio_level_capture{false};
  std::atomic<bool> enable_audio_level_render{false};
  std::atomic<bool> enable_audio_level_share{false};
  std::atomic<bool> enable_energy_capture{false};
  std::atomic<bool> enable_energy_render{false};
  std::atomic<bool> enable_energy_share{false};
  std::atomic<bool> enable_audio_route_change{false};
  std::atomic<bool> enable_volume_change{false};
  std::atomic<bool> enable_mute_change{false};
  std::atomic<bool> enable_device_change{false};
  std::atomic<bool> enable_interruption_change{false};
  std::atomic<int> capture_interval_ms{300};
  std::atomic<int> render_interval_ms{300};
  std::atomic<int> share_interval_ms{300};
};

class AudioStateObserverImpl : public vrtc::ovelo::AudioDeviceDataObserver,
                               public vrtc::ovelo::AudioStateObserver {
 public:
  // `target` and `handler` may be null; `settings` outlives the observer.
  AudioStateObserverImpl(OveloAudioStateObserver* target, const AudioStateSettings* settings,
                         OveloAudioDeviceStateHandler* handler);
  ~AudioStateObserverImpl() override;
  AudioStateObserverImpl(const AudioStateObserverImpl&) = delete;
  AudioStateObserverImpl& operator=(const AudioStateObserverImpl&) = delete;

  // Audio threads.
  void OnCaptureData(const void* audio_samples, size_t samples_per_channel,
                     size_t bytes_per_sample, size_t channels,
                     uint32_t sample_rate_hz) override;
  void OnRenderData(const void* audio_samples, size_t samples_per_channel,
                    size_t bytes_per_sample, size_t channels, uint32_t sample_rate_hz) override;
  void OnShareData(const void* audio_samples, size_t samples_per_channel,
                   size_t bytes_per_sample, size_t channels, uint32_t sample_rate_hz) override;

  // Platform notifications, any thread.
  void OnDefaultDeviceChanged(const vrtc::ovelo::AudioDeviceInfo& input,
                              const vrtc::ovelo::AudioDeviceInfo& output) override;
  void OnVolumeChanged(int stream, int volume) override;
  void OnMuteStateChanged(bool muted) override;
  void OnDefaultDeviceChanged(bool input) override;
  void OnInterruptionBegin() override;
  void OnInterruptionEnd() override;
  void OnAudioRouteChanged(int route) override;
  void OnDeviceAdded(const vrtc::ovelo::AudioDeviceInfo& device) override;
  void OnDeviceRemoved(const vrtc::ovelo::AudioDeviceInfo& device) override;

 private:
  // Peak and energy of one direction.
  struct LevelMeter {
    vrtc::ovelo::Mutex mutex;
    int16_t held_max = 0;
    int update_count = 0;
    int16_t current_level = 0;
    double total_energy = 0;
    double total_duration_ms = 0;
    vrtc::ovelo::AudioFrame work_frame;
    int frame_count = 0;
  };

  void OnData(LevelMeter& meter, OveloAudioLevelKind kind, bool level_on, bool energy_on,
              int interval_ms, const void* audio_samples, size_t samples_per_channel,
              size_t channels, uint32_t sample_rate_hz);
  void Post(vrtc::ovelo::Task task);

  OveloAudioStateObserver* const target_;
  OveloAudioDeviceStateHandler* const handler_;
  const AudioStateSettings* const settings_;
  LevelMeter capture_;
  LevelMeter render_;
  LevelMeter share_;
  std::atomic<int> audio_route_{0};
  vrtc::ovelo::TaskQueueBase* const delivery_thread_;
  const std::shared_ptr<vrtc::ovelo::TaskSafetyFlag> safety_;
};

}  // namespace OveloEngine

#endif  // SDK_OVELO_ENGINE_MODULES_AUDIO_DEVICE_AUDIO_STATE_OBSERVER_IMPL_H_
