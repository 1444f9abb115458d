// vrtc::AudioProcessingImpl: the audio processing module. It owns the
// submodules (echo cancellers, gain controls, noise suppressor, high-pass
// filter, voice, level, howling and residual echo detectors), sets them up
// for the stream formats in use, and runs them on each 10 ms capture chunk
// and render (played-out) chunk. Made by AudioProcessingBuilder.
//
//   rtc::scoped_refptr<vrtc::AudioProcessing> apm = vrtc::AudioProcessingBuilder().Create();
//   apm->ProcessReverseStream(&playout_frame);   // playout thread
//   apm->set_stream_delay_ms(40);                // capture thread
//   apm->ProcessStream(&capture_frame);
//
// Locks: the render lock (render entry points, set-ups, configuration) and
// the capture lock (capture entry points, setters, statistics); when both
// are held the render lock is taken first. Render data reaches the capture
// side through lock-free swap queues; runtime settings through queues with
// one small lock each, because a full queue is trimmed by its producer.
#ifndef MODULES_AUDIO_PROCESSING_AUDIO_PROCESSING_IMPL_H_
#define MODULES_AUDIO_PROCESSING_AUDIO_PROCESSING_IMPL_H_

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "api/scoped_refptr.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/include/audio_processing_builder.h"
#include "modules/audio_processing/internal/swap_queue.h"
#include "rtc_base/sigslot.h"

class VexoGlobalConfig;

namespace vrtc {

class AudioBuffer;
class AgcManagerDirect;
class AudioConverter;
class EchoCancellationImpl;
class EchoControlMobileImpl;
class GainApplier;
class GainControl;
class GainControlForExperimentalAgc;
class GainControlImpl;
class GainController2;
class HighPassFilter;
class MetricsHistogram;
class NoiseSuppression;
class QZHowlingDetector;
class RmsLevel;
class TransientSuppressor;
class VoiceDetection;

class AudioProcessingImpl : public AudioProcessing, public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // Use AudioProcessingBuilder; `global_config` null means the process-wide
  // one.
  AudioProcessingImpl(const vrtc::Config& options, std::unique_ptr<EchoControlFactory> echo_control_factory,
                      std::unique_ptr<CustomProcessing> capture_post_processor,
                      std::unique_ptr<CustomProcessing> render_pre_processor,
                      rtc::scoped_refptr<EchoDetector> echo_detector,
                      std::unique_ptr<CustomAudioAnalyzer> capture_analyzer, VexoGlobalConfig* global_config);
  AudioProcessingImpl(const AudioProcessingImpl&) = delete;
  AudioProcessingImpl& operator=(const AudioProcessingImpl&) = delete;

  int Initialize() override;
  int Initialize(const ProcessingConfig& processing_config) override;
  int Initialize(int capture_input_sample_rate_hz, int capture_output_sample_rate_hz, int render_sample_rate_hz,
                 ChannelLayout capture_input_layout, ChannelLayout capture_output_layout,
                 ChannelLayout render_input_layout) override;
  void ApplyConfig(const Config& config) override;
  Config GetConfig() const override;
  void SetExtraOptions(const vrtc::Config& options) override;
  void EnableAIDenoise(bool enable) override;
  void EnableHowlingDetect(bool enable) override;
  void SetHowlingObserver(HowlingObserver* observer) override;

  int proc_sample_rate_hz() const override;
  int proc_split_sample_rate_hz() const override;
  size_t num_input_channels() const override;
  size_t num_proc_channels() const override;
  size_t num_output_channels() const override;
  size_t num_reverse_channels() const override;
  void set_output_will_be_muted(bool muted) override;

  void SetRuntimeSetting(RuntimeSetting setting) override;

  int set_stream_delay_ms(int delay_ms) override;
  int stream_delay_ms() const override;
  bool was_stream_delay_set() const override;
  void set_stream_key_pressed(bool key_pressed) override;
  void set_delay_offset_ms(int offset_ms) override;
  int delay_offset_ms() const override;
  void set_stream_analog_level(int level) override;
  int recommended_stream_analog_level() const override;

  int ProcessStream(AudioFrame* frame) override;
  int ProcessStream(const float* const* src, size_t samples_per_channel, int input_sample_rate_hz,
                    ChannelLayout input_layout, int output_sample_rate_hz, ChannelLayout output_layout,
                    float* const* dest) override;
  int ProcessStream(const float* const* src, const StreamConfig& input_config, const StreamConfig& output_config,
                    float* const* dest) override;
  int ProcessReverseStream(AudioFrame* frame) override;
  int AnalyzeReverseStream(const float* const* data, size_t samples_per_channel, int sample_rate_hz,
                           ChannelLayout layout) override;
  int ProcessReverseStream(const float* const* src, const StreamConfig& input_config,
                           const StreamConfig& output_config, float* const* dest) override;

  AudioProcessingStats GetStatistics(bool has_remote_tracks) const override;

  // Global configuration change: the next capture chunk runs a full set-up.
  void onSDKConfigChanged();

  // For tests: which submodules exist now.
  bool howling_detector_present() const;
  bool howling_detector_running() const;
  bool echo_controller_present() const;
  bool residual_echo_detector_is_v2() const { return residual_echo_detector_is_v2_; }
  // The legacy gain control as last configured (capture thread or idle).
  const GainControl& gain_control_for_testing() const;
  // Tests only: runs the experimental analog gain control manager, which
  // production never builds. It then owns the analog level (through
  // set_stream_analog_level / recommended_stream_analog_level) and the
  // legacy gain control's digital settings. Not undone.
  void EnableExperimentalAgcForTesting();

 protected:
  ~AudioProcessingImpl() override;

 private:
  struct SubmoduleStates {
    bool capture_post_processor_present = false;
    bool render_pre_processor_present = false;
    bool capture_analyzer_present = false;
    bool high_pass_filter_enabled = false;
    bool legacy_echo_canceller_present = false;
    bool mobile_echo_control_present = false;
    bool residual_echo_detector_enabled = false;
    bool howling_detector_flag = false;
    bool noise_suppressor_present = false;
    bool gain_control_enabled = false;
    bool gain_controller2_enabled = false;
    bool pre_amplifier_enabled = false;
    bool echo_controller_enabled = false;
    bool voice_detection_enabled = false;
    bool transient_suppressor_enabled = false;
    bool first_update = true;

    bool Differs(const SubmoduleStates& other) const;
    bool CaptureMultiBandProcessingActive(bool echo_controller_active) const;
    bool CaptureMultiBandProcessingPresent() const { return CaptureMultiBandProcessingActive(true); }
    bool CaptureMultiBandSubModulesActive() const {
      return CaptureMultiBandProcessingPresent() || voice_detection_enabled;
    }
    bool CaptureFullBandProcessingActive() const {
      return gain_controller2_enabled || capture_post_processor_present || pre_amplifier_enabled;
    }
    bool RenderMultiBandSubModulesActive() const {
      return legacy_echo_canceller_present || mobile_echo_control_present || gain_control_enabled ||
             echo_controller_enabled;
    }
    bool RenderFullBandProcessingActive() const { return render_pre_processor_present; }
    bool HighPassFilteringRequired() const {
      return high_pass_filter_enabled || legacy_echo_canceller_present || mobile_echo_control_present ||
             noise_suppressor_present;
    }
  };

  // A runtime-setting queue. The producer trims the oldest entry of a full
  // queue, which is a consumer operation; the lock keeps the ring's indexes
  // consistent. Entries are plain values, so nothing allocates.
  class RuntimeSettingQueue {
   public:
    bool Insert(RuntimeSetting* setting);
    bool Remove(RuntimeSetting* setting);

   private:
    std::mutex lock_;
    SwapQueue<RuntimeSetting> queue_{100, RuntimeSetting()};
  };

  // --- set-up (audio_processing_impl.cc); both locks held
  SubmoduleStates CurrentSubmoduleStates() const;
  // Either lock: whether the next update would change the record.
  bool SubmoduleStatesWouldChange() const;
  bool UpdateSubmoduleStates();
  int InitializeLocked();
  int InitializeLocked(const ProcessingConfig& config);
  int MaybeInitializeRender(const ProcessingConfig& config);
  void InitializeResidualEchoDetector();
  void InitializeEchoController();
  void InitializeHowlingDetector();
  void InitializeHighPassFilter();
  void InitializeVoiceDetector();
  void InitializeTransientSuppressor();
  void InitializeGainController2();
  void InitializeNoiseSuppressor();
  void InitializePreAmplifier();
  void InitializeCustomProcessors();
  void ApplyAgc1Config();
  int CaptureRateForSubmodules() const;
  GainControl* agc1();

  // --- stream paths (audio_processing_stream_paths.cc)
  int MaybeInitializeCapture(const StreamConfig& input, const StreamConfig& output);
  int ProcessCaptureStreamLocked();
  void HandleCaptureRuntimeSettings();
  void HandleRenderRuntimeSettings();
  int ProcessRenderStreamLocked();
  int AnalyzeReverseStreamLocked(const float* const* src, const StreamConfig& input_config,
                                 const StreamConfig& output_config);
  void EmptyQueuedRenderAudio();
  void QueueBandedRenderAudio(AudioBuffer* render);
  void QueueNonbandedRenderAudio(AudioBuffer* render);

  mutable std::mutex render_lock_;
  mutable std::mutex capture_lock_;

  VexoGlobalConfig* const global_config_;
  RuntimeSettingQueue capture_runtime_settings_;
  RuntimeSettingQueue render_runtime_settings_;

  Config config_;
  SubmoduleStates submodule_states_;
  bool echo_controller_enabled_ = false;

  // Fixed at construction.
  int startup_min_volume_ = 0;
  int clipped_level_min_ = 70;
  bool use_experimental_agc_ = false;
  bool multi_channel_render_support_ = true;
  bool multi_channel_capture_support_ = true;
  bool residual_echo_detector_is_v2_ = false;

  // Formats.
  ProcessingConfig api_format_;
  StreamConfig capture_processing_format_{16000, 1};
  StreamConfig render_processing_format_{16000, 1};
  int split_rate_ = 16000;

  // Capture-side settings.
  int stream_delay_ms_ = 0;
  int delay_offset_ms_ = 0;
  bool was_stream_delay_set_ = false;
  bool output_will_be_muted_ = false;
  bool key_pressed_ = false;
  bool transient_suppressor_enabled_ = false;
  bool extended_filter_ = false;
  bool delay_agnostic_ = false;
  bool refined_adaptive_filter_ = false;
  bool config_changed_ = false;
  HowlingObserver* howling_observer_ = nullptr;
  std::atomic<bool> ai_denoise_enabled_{false};
  bool howling_enabled_ = false;
  AudioProcessingStats stats_;

  // Echo-path change detection.
  int prev_analog_level_ = -1;
  float prev_pre_amp_gain_ = -1.0f;
  int playout_volume_ = -1;
  int prev_playout_volume_ = -1;

  // Submodules.
  std::unique_ptr<GainControlImpl> gain_control_;
  std::unique_ptr<GainControlForExperimentalAgc> gain_control_for_experimental_agc_;
  std::unique_ptr<AgcManagerDirect> agc_manager_;  // only with use_experimental_agc_
  std::unique_ptr<GainController2> gain_controller2_;
  std::unique_ptr<TransientSuppressor> transient_suppressor_;
  std::unique_ptr<HighPassFilter> high_pass_filter_;
  rtc::scoped_refptr<EchoDetector> residual_echo_detector_;
  std::unique_ptr<EchoCancellationImpl> echo_cancellation_;
  std::unique_ptr<EchoControl> echo_controller_;
  std::unique_ptr<EchoControlFactory> echo_control_factory_;
  std::unique_ptr<EchoControlMobileImpl> echo_control_mobile_;
  std::unique_ptr<NoiseSuppression> noise_suppressor_;
  std::unique_ptr<QZHowlingDetector> howling_detector_;
  std::unique_ptr<CustomProcessing> capture_post_processor_;
  std::unique_ptr<CustomProcessing> render_pre_processor_;
  std::unique_ptr<CustomAudioAnalyzer> capture_analyzer_;
  std::unique_ptr<GainApplier> pre_amplifier_;
  std::unique_ptr<RmsLevel> output_level_estimator_;
  std::unique_ptr<VoiceDetection> voice_detector_;

  // Buffers.
  std::unique_ptr<AudioBuffer> capture_audio_;
  std::unique_ptr<AudioBuffer> capture_fullband_audio_;
  std::unique_ptr<AudioBuffer> render_audio_;
  std::unique_ptr<AudioConverter> render_converter_;

  // Render data on its way to the capture side.
  std::unique_ptr<SwapQueue<std::vector<float>>> aec_render_queue_;
  std::vector<float> aec_render_queue_buffer_;
  std::vector<float> aec_capture_queue_buffer_;
  std::unique_ptr<SwapQueue<std::vector<int16_t>>> aecm_render_queue_;
  std::vector<int16_t> aecm_render_queue_buffer_;
  std::vector<int16_t> aecm_capture_queue_buffer_;
  std::unique_ptr<SwapQueue<std::vector<int16_t>>> agc_render_queue_;
  std::vector<int16_t> agc_render_queue_buffer_;
  std::vector<int16_t> agc_capture_queue_buffer_;
  std::unique_ptr<SwapQueue<std::vector<float>>> red_render_queue_;
  std::vector<float> red_render_queue_buffer_;
  std::vector<float> red_capture_queue_buffer_;

  // Level meters and their histograms, written every 1000 chunks.
  std::unique_ptr<RmsLevel> capture_input_rms_;
  std::unique_ptr<RmsLevel> capture_output_rms_;
  int capture_rms_interval_counter_ = 0;
  MetricsHistogram* input_level_average_histogram_ = nullptr;
  MetricsHistogram* input_level_peak_histogram_ = nullptr;
  MetricsHistogram* output_level_average_histogram_ = nullptr;
  MetricsHistogram* output_level_peak_histogram_ = nullptr;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AUDIO_PROCESSING_IMPL_H_
