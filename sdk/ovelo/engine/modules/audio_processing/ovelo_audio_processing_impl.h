// OveloEngine::OveloAudioProcessingImpl: the engine's audio processing module
// (see engine/include/ovelo_audio_process_module.h for the interface). It
// owns one processing pipeline with the engine's echo canceller, processes
// capture in place on the capture thread, finishes each frame on the
// "AsyncAudioProcessing" queue (denoiser, voice volume) and delivers it to
// the process transport from there. Playout is the echo reference.
//
//   OveloEngine::OveloAudioProcessingImpl apm;
//   apm.SetProcessId(0);
//   apm.ApplyConfig(&config);
//   apm.SetProcessTransport(&transport);
//   apm.ProcessCapture(samples, &format);  // transport.OnProcessedCapture follows
#ifndef SDK_OVELO_ENGINE_MODULES_AUDIO_PROCESSING_OVELO_AUDIO_PROCESSING_IMPL_H_
#define SDK_OVELO_ENGINE_MODULES_AUDIO_PROCESSING_OVELO_AUDIO_PROCESSING_IMPL_H_

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "api/audio/audio_frame.h"
#include "api/scoped_refptr.h"
#include "api/task_queue/task_queue_factory.h"
#include "common_audio/resampler/push_resampler.h"
#include "engine/include/ovelo_audio_process_module.h"
#include "engine/modules/audio_processing/audio_frame_processor_impl.h"
#include "modules/audio_processing/async_audio_processing.h"
#include "modules/audio_processing/include/audio_processing.h"

namespace OveloEngine {

class OveloAudioProcessingImpl : public OveloAudioProcessModule {
 public:
  static constexpr char kVersion[] = "1.1.3.1cd0e7816b";
  static constexpr int kMaxProcessingRateHz = 48000;
  static constexpr int kMaxProcessingChannels = 1;

  OveloAudioProcessingImpl();
  // With another echo controller in the pipeline (tests and benchmarks).
  explicit OveloAudioProcessingImpl(std::unique_ptr<vrtc::ovelo::EchoControlFactory> echo_control_factory);
  ~OveloAudioProcessingImpl() override;
  OveloAudioProcessingImpl(const OveloAudioProcessingImpl&) = delete;
  OveloAudioProcessingImpl& operator=(const OveloAudioProcessingImpl&) = delete;

  const char* GetVersion() override { return kVersion; }
  void SetProcessId(uint64_t source) override;
  void SetProcessTransport(OveloAudioProcessTransport* transport) override;
  void SetProcessStateObserver(OveloAudioProcessStateObserver* observer) override;
  int Initialize() override;
  void ApplyConfig(const OveloAudioProcessingConfig* config) override;
  void EnableVolumeEvaluation(bool enable, const OveloVolumeEvaluationConfig* config) override;
  void EnableAIDenoise(bool enable, const int* mode) override;
  int proc_sample_rate_hz() override;
  int proc_split_sample_rate_hz() override;
  int num_input_channels() override;
  int num_proc_channels() override;
  int num_output_channels() override;
  int num_reverse_channels() override;
  void set_output_will_be_muted(bool muted) override;
  void SetRuntimeSetting(const OveloRuntimeSetting* setting) override;
  bool PostRuntimeSetting(const OveloRuntimeSetting* setting) override;
  int ProcessCapture(const int16_t* audio, const OveloStreamFormat* format) override;
  int ProcessRender(const int16_t* audio, const OveloStreamFormat* format) override;
  void set_stream_analog_level(int level) override;
  int recommended_stream_analog_level() override;
  int set_stream_delay_ms(int delay_ms) override;
  int stream_delay_ms() override;
  void set_stream_key_pressed(bool key_pressed) override;
  const OveloAudioProcessingStats* GetStatistics() override;
  const OveloAudioProcessingStats* GetStatistics(bool has_remote_tracks) override;
  const vrtc::ovelo::AudioProcessing::Config* GetConfig() override;
  int SamplesPer10Ms(int sample_rate_hz) override;

  // The pipeline's runtime setting for the flat record (see
  // OveloRuntimeSetting); unknown types become the unspecified setting.
  static vrtc::ovelo::AudioProcessing::RuntimeSetting ConvertRuntimeSetting(const OveloRuntimeSetting& setting);
  // The pipeline's configuration for the facade's record.
  static vrtc::ovelo::AudioProcessing::Config ConvertConfig(const OveloAudioProcessingConfig& config);

  // Tests: whether the asynchronous stage has made its denoiser.
  bool has_denoiser_for_testing() const {
    const AudioFrameProcessorImpl* processor = frame_processor_.load();
    return processor != nullptr && processor->has_denoiser();
  }

 private:
  // A format the pipeline can take as one 10 ms block.
  static bool IsProcessableFormat(const int16_t* audio, const OveloStreamFormat* format);
  // Fills `frame` with the block at the nearest processing rate in mono.
  static void ConvertToProcessingFrame(const int16_t* audio, const OveloStreamFormat& format,
                                       vrtc::ovelo::PushResampler<int16_t>* resampler,
                                       vrtc::ovelo::AudioFrame* frame);
  void CreateAsyncStage();
  void DeliverProcessedCapture(std::unique_ptr<vrtc::ovelo::AudioFrame> frame);

  rtc::ovelo::scoped_refptr<vrtc::ovelo::AudioProcessing> pipeline_;
  std::unique_ptr<vrtc::ovelo::TaskQueueFactory> task_queue_factory_;

  // Capture thread only.
  vrtc::ovelo::PushResampler<int16_t> capture_resampler_;
  // Playout thread only.
  vrtc::ovelo::PushResampler<int16_t> render_resampler_;
  vrtc::ovelo::AudioFrame render_frame_;

  std::atomic<int> stream_delay_ms_{0};
  std::atomic<bool> key_pressed_{false};

  // Control threads; the records returned by GetStatistics and GetConfig.
  std::mutex records_mutex_;
  OveloAudioProcessingStats statistics_;
  vrtc::ovelo::AudioProcessing::Config config_;

  std::mutex transport_mutex_;
  OveloAudioProcessTransport* transport_ = nullptr;
  std::mutex observer_mutex_;
  OveloAudioProcessStateObserver* observer_ = nullptr;
  std::atomic<uint64_t> source_id_{static_cast<uint64_t>(-1)};

  ProcessingSwitches switches_;

  // Made by the first capture frame (capture thread); the frame processor is
  // owned by the factory and lives until the stage and factory are gone.
  rtc::ovelo::scoped_refptr<vrtc::ovelo::AsyncAudioProcessing::Factory> async_factory_;
  std::atomic<AudioFrameProcessorImpl*> frame_processor_{nullptr};
  std::unique_ptr<vrtc::ovelo::AsyncAudioProcessing> async_processing_;
};

}  // namespace OveloEngine

#endif  // SDK_OVELO_ENGINE_MODULES_AUDIO_PROCESSING_OVELO_AUDIO_PROCESSING_IMPL_H_
