// OveloEngine::OveloAudioTransport: where the engine's device module hands
// every 10 ms of captured and shared audio and asks for audio to play. The
// engine's transport implements it; the device module's audio callback
// forwards the platform module's calls here one to one.
//
//   class EngineTransport : public OveloEngine::OveloAudioTransport { ... };
//   device_module->RegisterAudioCallback(&engine_transport);
//
// Called on the platform module's capture and playout threads.
#ifndef SDK_OVELO_ENGINE_INCLUDE_OVELO_AUDIO_TRANSPORT_H_
#define SDK_OVELO_ENGINE_INCLUDE_OVELO_AUDIO_TRANSPORT_H_

#include <stddef.h>
#include <stdint.h>

namespace OveloEngine {

class OveloAudioTransport {
 public:
  virtual int32_t RecordedDataIsAvailable(const void* audio_samples, int samples_per_channel,
                                          int bytes_per_frame, int channels, int sample_rate_hz,
                                          int total_delay_ms, int clock_drift,
                                          int current_mic_level, bool key_pressed,
                                          int& new_mic_level) = 0;
  // The same with the capture time in ns on the system clock (0 when unknown).
  virtual int32_t RecordedDataIsAvailable(const void* audio_samples, int samples_per_channel,
                                          int bytes_per_frame, int channels, int sample_rate_hz,
                                          int total_delay_ms, int clock_drift,
                                          int current_mic_level, bool key_pressed,
                                          int& new_mic_level,
                                          int64_t estimated_capture_time_ns) = 0;
  virtual int32_t ShareDataIsAvailable(const void* audio_samples, int samples_per_channel,
                                       int bytes_per_frame, int channels, int sample_rate_hz,
                                       int total_delay_ms) = 0;
  // Fills `audio_samples`; `samples_out` counts samples over all channels.
  virtual int32_t NeedMorePlayData(int samples_per_channel, int bytes_per_frame, int channels,
                                   int sample_rate_hz, void* audio_samples, size_t& samples_out,
                                   int64_t* elapsed_time_ms, int64_t* ntp_time_ms) = 0;
  virtual void PullRenderData() = 0;
  virtual ~OveloAudioTransport() = default;
};

}  // namespace OveloEngine

#endif  // SDK_OVELO_ENGINE_INCLUDE_OVELO_AUDIO_TRANSPORT_H_
