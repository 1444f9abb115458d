// The audio callbacks of the engine's device layer.
//
// vrtc::ovelo::AudioTransport is what a device module calls every 10 ms
// with captured audio (RecordedDataIsAvailable), audio shared from another
// source (ShareDataIsAvailable) and to fetch audio to play (NeedMorePlayData).
// vrtc::ovelo::AudioDeviceDataObserver sees the same blocks on their way
// (see audio_device_data_observer.h); vrtc::ovelo::AudioStateObserver
// receives device notifications (route, volume, mute, default device,
// interruptions).
//
//   class Sink : public vrtc::ovelo::AudioTransport {
//     int32_t RecordedDataIsAvailable(const void* audio, size_t samples_per_channel, ...)
//         override { ...; return 0; }
//     ...
//   };
//   module->RegisterAudioCallback(&sink);
#ifndef SDK_OVELO_MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_DEFINES_H_
#define SDK_OVELO_MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_DEFINES_H_

#include <stddef.h>
#include <stdint.h>

#include "absl/types/optional.h"

namespace vrtc {
namespace ovelo {

class AudioTransport {
 public:
  // 10 ms of interleaved 16-bit capture.
  virtual int32_t RecordedDataIsAvailable(const void* audio_samples, size_t samples_per_channel,
                                          size_t bytes_per_frame, size_t channels,
                                          uint32_t sample_rate_hz, uint32_t total_delay_ms,
                                          int32_t clock_drift, uint32_t current_mic_level,
                                          bool key_pressed, uint32_t& new_mic_level) = 0;
  // The same with the capture time on the system clock, in ns, when known.
  virtual int32_t RecordedDataIsAvailable(const void* audio_samples, size_t samples_per_channel,
                                          size_t bytes_per_frame, size_t channels,
                                          uint32_t sample_rate_hz, uint32_t total_delay_ms,
                                          int32_t clock_drift, uint32_t current_mic_level,
                                          bool key_pressed, uint32_t& new_mic_level,
                                          absl::optional<int64_t> estimated_capture_time_ns) = 0;
  // 10 ms of shared audio (audio of another source sent beside the
  // microphone), with its total delay.
  virtual int32_t ShareDataIsAvailable(const void* audio_samples, size_t samples_per_channel,
                                       size_t bytes_per_frame, size_t channels,
                                       uint32_t sample_rate_hz, uint32_t total_delay_ms) = 0;
  // Fills `audio_samples` with `samples_per_channel` frames to play;
  // `samples_out` counts samples over all channels.
  virtual int32_t NeedMorePlayData(size_t samples_per_channel, size_t bytes_per_frame,
                                   size_t channels, uint32_t sample_rate_hz, void* audio_samples,
                                   size_t& samples_out, int64_t* elapsed_time_ms,
                                   int64_t* ntp_time_ms) = 0;
  virtual void PullRenderData(int bits_per_sample, int sample_rate, size_t number_of_channels,
                              size_t number_of_frames, void* audio_data,
                              int64_t* elapsed_time_ms, int64_t* ntp_time_ms) = 0;

 protected:
  virtual ~AudioTransport() = default;
};

// Sees each 10 ms block of every direction; called on the audio threads.
class AudioDeviceDataObserver {
 public:
  virtual void OnCaptureData(const void* audio_samples, size_t samples_per_channel,
                             size_t bytes_per_sample, size_t channels,
                             uint32_t sample_rate_hz) = 0;
  virtual void OnRenderData(const void* audio_samples, size_t samples_per_channel,
                            size_t bytes_per_sample, size_t channels,
                            uint32_t sample_rate_hz) = 0;
  virtual void OnShareData(const void* audio_samples, size_t samples_per_channel,
                           size_t bytes_per_sample, size_t channels,
                           uint32_t sample_rate_hz) = 0;
  virtual ~AudioDeviceDataObserver() = default;
};

// One audio device as a platform names it: 128 bytes, both texts
// NUL-terminated.
struct AudioDeviceInfo {
  char name[64] = {0};
  char id[64] = {0};
};
static_assert(sizeof(AudioDeviceInfo) == 128, "device records are passed as 128 bytes");

// Device notifications of a platform module.
class AudioStateObserver {
 public:
  virtual ~AudioStateObserver() = default;
  // The device list changed without a new default.
  virtual void OnDeviceListChanged() {}
  virtual void OnDefaultDeviceChanged(const AudioDeviceInfo& input,
                                      const AudioDeviceInfo& output) = 0;
  // `stream` names the volume (platform stream type), `volume` its value.
  virtual void OnVolumeChanged(int stream, int volume) = 0;
  virtual void OnMuteStateChanged(bool muted) = 0;
  // The default input (true) or output (false) device changed.
  virtual void OnDefaultDeviceChanged(bool input) = 0;
  virtual void OnInterruptionBegin() = 0;
  virtual void OnInterruptionEnd() = 0;
  virtual void OnAudioRouteChanged(int route) = 0;
  virtual void OnDeviceAdded(const AudioDeviceInfo& device) = 0;
  virtual void OnDeviceRemoved(const AudioDeviceInfo& device) = 0;
};

// What a module measured about its playout; no module here fills it.
struct AudioDeviceStats {
  double synthesized_samples_duration_s = 0;
  uint64_t synthesized_samples_events = 0;
  double total_samples_duration_s = 0;
  double total_playout_delay_s = 0;
  uint64_t total_samples_count = 0;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_DEFINES_H_
