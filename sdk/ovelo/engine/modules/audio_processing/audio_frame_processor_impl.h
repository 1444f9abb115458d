// OveloEngine::AudioFrameProcessorImpl: the processing module's asynchronous
// stage. On the "AsyncAudioProcessing" queue it runs each processed capture
// frame through the speech denoiser (when switched on), measures the voice
// volume and reports it every interval to the process state observer, and
// hands the frame to its sink.
//
//   OveloEngine::ProcessingSwitches switches;     // owned by the module
//   auto processor = std::make_unique<OveloEngine::AudioFrameProcessorImpl>(&switches, observer);
//   auto factory = rtc::ovelo::make_ref_counted<vrtc::ovelo::AsyncAudioProcessing::Factory>(
//       std::move(processor), *task_queue_factory);
//
// The switches are written on client threads and read on every frame, so a
// change applies from the next frame on.
#ifndef SDK_OVELO_ENGINE_MODULES_AUDIO_PROCESSING_AUDIO_FRAME_PROCESSOR_IMPL_H_
#define SDK_OVELO_ENGINE_MODULES_AUDIO_PROCESSING_AUDIO_FRAME_PROCESSOR_IMPL_H_

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "api/audio/audio_frame.h"
#include "engine/include/ovelo_audio_process_module.h"
#include "engine/include/ovelo_audio_process_state_observer.h"
#include "engine/modules/audio_processing/ovelo_speech_denoiser.h"
#include "modules/audio_processing/async_audio_processing.h"
#include "modules/audio_processing/rms_level.h"

namespace OveloEngine {

// The module's settings that its asynchronous stage reads on every frame.
struct ProcessingSwitches {
  std::atomic<bool> volume_evaluation_enabled{true};
  // Guards `volume_evaluation`: the stage reads interval and flag together.
  std::mutex settings_mutex;
  OveloVolumeEvaluationConfig volume_evaluation;
  std::atomic<bool> ai_denoise_enabled{false};
  std::atomic<int> ai_denoise_mode{0};
};

class AudioFrameProcessorImpl : public vrtc::ovelo::AudioFrameProcessor {
 public:
  // Frames of at most this many samples per channel (10 ms at 48 kHz) are
  // checked for voice.
  static constexpr size_t kMaxVoiceCheckSamplesPerChannel = 480;
  // The voice band of the per-frame level: -1 to -27 dBFS.
  static constexpr int kMinVoiceAttenuationDb = 1;
  static constexpr int kMaxVoiceAttenuationDb = 27;

  // `switches` must outlive the processor; `observer` may be null.
  AudioFrameProcessorImpl(ProcessingSwitches* switches, OveloAudioProcessStateObserver* observer);
  ~AudioFrameProcessorImpl() override;
  AudioFrameProcessorImpl(const AudioFrameProcessorImpl&) = delete;
  AudioFrameProcessorImpl& operator=(const AudioFrameProcessorImpl&) = delete;

  void Process(std::unique_ptr<vrtc::ovelo::AudioFrame> frame) override;
  void SetSink(OnAudioFrameCallback sink) override;

  // Any thread; the module hands on its own observer changes so that a
  // removed observer is never called again.
  void SetProcessStateObserver(OveloAudioProcessStateObserver* observer);

  // Whether the denoiser has been made (any thread).
  bool has_denoiser() const { return has_denoiser_.load(); }

 private:
  void EvaluateVolume(const vrtc::ovelo::AudioFrame& frame, int interval_ms, bool report_voice);
  // The quietest channel's level as dB below full scale (silence counts 0).
  static int LargestChannelAttenuationDb(const vrtc::ovelo::AudioFrame& frame);

  const uint64_t source_id_ = 0;
  ProcessingSwitches* const switches_;

  std::mutex observer_mutex_;
  OveloAudioProcessStateObserver* observer_;

  std::mutex sink_mutex_;
  OnAudioFrameCallback sink_;

  // Only on the processing queue.
  vrtc::RmsLevel rms_level_;
  int64_t frame_count_ = 0;
  int64_t voice_frame_count_ = 0;
  std::unique_ptr<OveloSpeechDenoiser> denoiser_;
  std::atomic<bool> has_denoiser_{false};
};

}  // namespace OveloEngine

#endif  // SDK_OVELO_ENGINE_MODULES_AUDIO_PROCESSING_AUDIO_FRAME_PROCESSOR_IMPL_H_
