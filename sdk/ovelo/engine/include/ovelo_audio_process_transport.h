// OveloEngine::OveloAudioProcessTransport: where the engine's audio
// processing module returns each processed 10 ms capture frame, and through
// which the processing facade sets the transport's capture, mixer-channel and
// ear-monitor gains. The engine transport implements it.
//
//   class EngineTransport : public OveloEngine::OveloAudioProcessTransport { ... };
//   processing_module->SetProcessTransport(&engine_transport);
//
// `OnProcessedCapture` arrives on the processing module's task queue
// "AsyncAudioProcessing"; the gain setters on client threads.
#ifndef SDK_OVELO_ENGINE_INCLUDE_OVELO_AUDIO_PROCESS_TRANSPORT_H_
#define SDK_OVELO_ENGINE_INCLUDE_OVELO_AUDIO_PROCESS_TRANSPORT_H_

#include <stdint.h>

namespace OveloEngine {

class OveloAudioProcessTransport {
 public:
  // `audio` holds samples_per_channel × channels interleaved samples;
  // `bytes_per_frame` is channels × 2. `source` is the module's process id.
  virtual void OnProcessedCapture(uint64_t source, const int16_t* audio, int samples_per_channel,
                                  int bytes_per_frame, int channels, int sample_rate_hz) = 0;
  // Linear factors on 16-bit samples (0.0 silences, 1.0 leaves unchanged).
  virtual void SetVoiceCaptureVolume(double gain) = 0;
  virtual void SetMusicPublishVolume(int channel_id, double gain) = 0;
  virtual void SetEarMonitorVolume(double gain) = 0;
  virtual ~OveloAudioProcessTransport() = default;
};

}  // namespace OveloEngine

#endif  // SDK_OVELO_ENGINE_INCLUDE_OVELO_AUDIO_PROCESS_TRANSPORT_H_
