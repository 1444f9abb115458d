// OveloEngine::OveloEngineTransportImpl: the engine's audio switchboard.
// The device module hands it every 10 ms of capture and asks it for every
// 10 ms of playout; the processing module hands back the processed capture.
// Capture goes to processing and (when enabled) to the ear monitor; the
// processed capture gets the voice gain and the client's mixer channels
// mixed in and goes to the client's transport at 16 kHz mono; playout is
// asked of the client at 16 kHz mono, converted to the device's format,
// given to processing as the echo reference and then joined by the ear
// monitor's signal.
//
//   OveloEngine::OveloEngineTransportImpl transport;
//   transport.SetProcessing(&processing_facade);
//   transport.SetClientTransport(&client_adapter);
//   device_module->RegisterAudioCallback(&transport);
//   int music = transport.AddMixerDataChannel();
//   transport.PushMixerData(music, pcm, 480, 2, 1, 0, 0, 48000);
//
// Capture, processed capture and playout run on three threads (device
// capture thread, "AsyncAudioProcessing", device playout thread) and meet
// only under the transport's four locks; the gains and the ear flag are
// atomics that client threads set at any time.
#ifndef SDK_OVELO_ENGINE_SRC_AUDIO_ENGINE_TRANSPORT_IMPL_H_
#define SDK_OVELO_ENGINE_SRC_AUDIO_ENGINE_TRANSPORT_IMPL_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>

#include "api/audio/audio_frame.h"
#include "common_audio/resampler/push_resampler.h"
#include "engine/include/ovelo_audio_process_module.h"
#include "engine/include/ovelo_audio_transport.h"
#include "engine/include/ovelo_engine.h"
#include "modules/audio_processing/byte_ring_buffer.h"
#include "rtc_base/synchronization/mutex.h"

namespace OveloEngine {

class OveloEngineProcessingImpl;

class OveloEngineTransportImpl : public OveloAudioTransport, public OveloAudioProcessTransport {
 public:
  // The format of the client's processed capture and playout.
  static constexpr int kClientSampleRateHz = 16000;
  static constexpr int kClientChannels = 1;
  // A mixer channel's ring: one second of 48 kHz mono.
  static constexpr size_t kChannelRingBytes = 96 * 1000;
  // The ear and share rings: 300 ms of 48 kHz mono.
  static constexpr size_t kEarRingBytes = 96 * 300;

  OveloEngineTransportImpl();
  ~OveloEngineTransportImpl() override;
  OveloEngineTransportImpl(const OveloEngineTransportImpl&) = delete;
  OveloEngineTransportImpl& operator=(const OveloEngineTransportImpl&) = delete;

  // OveloAudioTransport, called by the device module.
  int32_t RecordedDataIsAvailable(const void* audio_samples, int samples_per_channel,
                                  int bytes_per_frame, int channels, int sample_rate_hz,
                                  int total_delay_ms, int clock_drift, int current_mic_level,
                                  bool key_pressed, int& new_mic_level) override;
  int32_t RecordedDataIsAvailable(const void* audio_samples, int samples_per_channel,
                                  int bytes_per_frame, int channels, int sample_rate_hz,
                                  int total_delay_ms, int clock_drift, int current_mic_level,
                                  bool key_pressed, int& new_mic_level,
                                  int64_t estimated_capture_time_ns) override;
  int32_t ShareDataIsAvailable(const void* audio_samples, int samples_per_channel,
                               int bytes_per_frame, int channels, int sample_rate_hz,
                               int total_delay_ms) override;
  int32_t NeedMorePlayData(int samples_per_channel, int bytes_per_frame, int channels,
                           int sample_rate_hz, void* audio_samples, size_t& samples_out,
                           int64_t* elapsed_time_ms, int64_t* ntp_time_ms) override;
  void PullRenderData() override;

  // OveloAudioProcessTransport, called by the processing module and facade.
  void OnProcessedCapture(uint64_t source, const int16_t* audio, int samples_per_channel,
                          int bytes_per_frame, int channels, int sample_rate_hz) override;
  void SetVoiceCaptureVolume(double gain) override;
  void SetMusicPublishVolume(int channel_id, double gain) override;
  void SetEarMonitorVolume(double gain) override;

  // Mixer channels. Ids are the smallest not in use.
  int AddMixerDataChannel();
  void RemoveMixerDataChannel(int channel_id);
  // 0 (also for an unknown id); -1 when the mixer could not read the format.
  // A new channel count or rate discards what the channel had buffered.
  int PushMixerData(int channel_id, const void* data, int samples_per_channel,
                    int bytes_per_sample, int channels, int reserved1, int reserved2,
                    int sample_rate_hz);
  int CleanMixerData(int channel_id);

  int EnableEarMonitor(bool enable);
  int SetClientTransport(OveloEngineTransport* transport);
  int SetProcessing(OveloEngineProcessingImpl* processing);

 private:
  struct MixerChannel {
    MixerChannel();
    ~MixerChannel();
    vrtc::ByteRingBuffer ring;
    // The format of what the ring holds; 0 until the first push.
    int channels = 0;
    int sample_rate_hz = 0;
    double volume = 1.0;
    vrtc::ovelo::PushResampler<int16_t> resampler;
  };

  void MixChannels(vrtc::ovelo::AudioFrame* capture);

  vrtc::ovelo::Mutex client_transport_mutex_;
  vrtc::ovelo::Mutex processing_mutex_;
  vrtc::ovelo::Mutex mixer_mutex_;
  vrtc::ovelo::Mutex ear_mutex_;

  OveloEngineTransport* client_transport_ = nullptr;   // under client_transport_mutex_
  OveloEngineProcessingImpl* processing_ = nullptr;    // under processing_mutex_

  // The device's playout format, from the latest NeedMorePlayData. Written on
  // the playout thread and read on the capture thread for the ear signal.
  std::atomic<int> device_playout_rate_hz_{kClientSampleRateHz};
  std::atomic<int> device_playout_channels_{kClientChannels};

  // Processed capture -> client (processing queue only). The frames are
  // members so the 10 ms paths allocate nothing.
  vrtc::ovelo::PushResampler<int16_t> capture_to_client_resampler_;
  vrtc::ovelo::AudioFrame client_capture_frame_;
  // Client playout -> device (playout thread only).
  vrtc::ovelo::PushResampler<int16_t> playout_to_device_resampler_;
  vrtc::ovelo::AudioFrame playout_frame_;
  // Capture -> ear monitor (under ear_mutex_).
  vrtc::ovelo::PushResampler<int16_t> capture_to_ear_resampler_;
  vrtc::ovelo::AudioFrame capture_to_ear_frame_;  // under ear_mutex_
  vrtc::ovelo::AudioFrame ear_frame_;             // under ear_mutex_

  // What the client writes its 10 ms of playout into (playout thread only).
  std::unique_ptr<int16_t[]> client_playout_buffer_;

  vrtc::ByteRingBuffer share_ring_;                // no reader
  std::unique_ptr<vrtc::ByteRingBuffer> ear_ring_;  // under ear_mutex_
  std::atomic<bool> ear_monitor_enabled_{false};

  std::map<int, std::unique_ptr<MixerChannel>> channels_;  // under mixer_mutex_
  std::unique_ptr<uint8_t[]> scratch_;                       // under mixer_mutex_
  vrtc::ovelo::AudioFrame channel_frame_;                    // under mixer_mutex_

  std::atomic<double> voice_capture_gain_{1.0};
  std::atomic<double> ear_monitor_gain_{1.0};
};

}  // namespace OveloEngine

#endif  // SDK_OVELO_ENGINE_SRC_AUDIO_ENGINE_TRANSPORT_IMPL_H_
