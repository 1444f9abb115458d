// OveloEngine::AudioTransportImpl: the audio callback the engine's device
// module registers with the platform module. It forwards each call to the
// engine transport set with SetCallback, under a lock so the engine
// transport can be replaced while audio flows; playout is zeroed first, so a
// missing engine transport plays silence.
//
//   OveloEngine::AudioTransportImpl callback;
//   callback.SetCallback(&engine_transport);
//   platform_module->RegisterAudioCallback(&callback);
#ifndef SDK_OVELO_ENGINE_MODULES_AUDIO_DEVICE_AUDIO_TRANSPORT_IMPL_H_
#define SDK_OVELO_ENGINE_MODULES_AUDIO_DEVICE_AUDIO_TRANSPORT_IMPL_H_

#include "engine/include/ovelo_audio_transport.h"
#include "modules/audio_device/include/audio_device_defines.h"
#include "rtc_base/synchronization/mutex.h"

namespace OveloEngine {

class AudioTransportImpl : public vrtc::ovelo::AudioTransport {
 public:
  AudioTransportImpl() = default;
  AudioTransportImpl(const AudioTransportImpl&) = delete;
  AudioTransportImpl& operator=(const AudioTransportImpl&) = delete;

  void SetCallback(OveloAudioTransport* transport);

  int32_t RecordedDataIsAvailable(const void* audio_samples, size_t samples_per_channel,
                                  size_t bytes_per_frame, size_t channels,
                                  uint32_t sample_rate_hz, uint32_t total_delay_ms,
                                  int32_t clock_drift, uint32_t current_mic_level,
                                  bool key_pressed, uint32_t& new_mic_level) override;
  int32_t RecordedDataIsAvailable(const void* audio_samples, size_t samples_per_channel,
                                  size_t bytes_per_frame, size_t channels,
                                  uint32_t sample_rate_hz, uint32_t total_delay_ms,
                                  int32_t clock_drift, uint32_t current_mic_level,
                                  bool key_pressed, uint32_t& new_mic_level,
                                  absl::optional<int64_t> estimated_capture_time_ns) override;
  int32_t ShareDataIsAvailable(const void* audio_samples, size_t samples_per_channel,
                               size_t bytes_per_frame, size_t channels, uint32_t sample_rate_hz,
                               uint32_t total_delay_ms) override;
  int32_t NeedMorePlayData(size_t samples_per_channel, size_t bytes_per_frame, size_t channels,
                           uint32_t sample_rate_hz, void* audio_samples, size_t& samples_out,
                           int64_t* elapsed_time_ms, int64_t* ntp_time_ms) override;
  void PullRenderData(int bits_per_sample, int sample_rate, size_t number_of_channels,
                      size_t number_of_frames, void* audio_data, int64_t* elapsed_time_ms,
                      int64_t* ntp_time_ms) override;

 private:
  vrtc::ovelo::Mutex callback_mutex_;
  OveloAudioTransport* transport_ = nullptr;  // under callback_mutex_
};

}  // namespace OveloEngine

#endif  // SDK_OVELO_ENGINE_MODULES_AUDIO_DEVICE_AUDIO_TRANSPORT_IMPL_H_
