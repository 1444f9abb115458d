// OveloEngine::OveloAudioStateObserver: the engine's receiver of device
// events and periodic audio levels, and the configuration that says which of
// them the device module reports.
//
//   OveloEngine::OveloAudioStateObserverConfig config;
//   config.enable_audio_level_capture = true;
//   config.capture_interval_ms = 300;          // one report per 30 blocks
//   device_module->SetAudioStateObserver(&observer);
//   device_module->SetAudioStateObserverConfig(&config);
//
// Every call arrives on the device module's "adm_status_callback_thread".
#ifndef SDK_OVELO_ENGINE_INCLUDE_OVELO_AUDIO_STATE_OBSERVER_H_
#define SDK_OVELO_ENGINE_INCLUDE_OVELO_AUDIO_STATE_OBSERVER_H_

#include <stdint.h>

namespace OveloEngine {

// Which direction an audio level describes.
enum OveloAudioLevelKind : int {
  kAudioLevelCapture = 0,
  kAudioLevelRender = 1,
  kAudioLevelShare = 2,
};

// One device as the platform names it (128 bytes).
struct OveloAudioDeviceInfo {
  char name[64] = {0};
  char id[64] = {0};
};

class OveloAudioStateObserver {
 public:
  virtual ~OveloAudioStateObserver() = default;
  // `level` 0..100 of full scale, `energy` the accumulated energy (level²·s).
  virtual void OnAudioLevel(int kind, int level, int energy) = 0;
  virtual void OnDefaultDeviceChanged(const OveloAudioDeviceInfo& input,
                                      const OveloAudioDeviceInfo& output) = 0;
  virtual void OnVolumeChanged(int stream, int volume) = 0;
  virtual void OnMuteStateChanged(bool muted) = 0;
  virtual void OnInterruptionBegin() = 0;
  virtual void OnInterruptionEnd() = 0;
  virtual void OnDefaultDeviceChanged(bool input) = 0;
  virtual void OnAudioRouteChanged(int route) = 0;
};

// The client's record: eleven switches, then (from byte 12) two intervals.
struct OveloAudioStateObserverConfig {
  bool enable_audio_level_capture = false;
  bool enable_audio_level_render = false;
  bool enable_audio_level_share = false;
  bool enable_energy_capture = false;
  bool enable_energy_render = false;
  bool enable_energy_share = false;
  bool enable_audio_route_change = false;
  bool enable_volume_change = false;
  bool enable_mute_change = false;
  bool enable_device_change = false;
  bool enable_interruption_change = false;
  int capture_interval_ms = 300;
  int render_interval_ms = 300;
};
static_assert(sizeof(bool) == 1, "the record's switches are single bytes");

}  // namespace OveloEngine

#endif  // SDK_OVELO_ENGINE_INCLUDE_OVELO_AUDIO_STATE_OBSERVER_H_
