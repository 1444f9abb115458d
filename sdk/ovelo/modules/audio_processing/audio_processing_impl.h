// vrtc::ovelo::AudioProcessingImpl: the engine's audio processing module
// behind vrtc::ovelo::AudioProcessing. Callers make it through
// AudioProcessingBuilder; this header is for the builder and the module's
// own tests.
//
//   rtc::ovelo::scoped_refptr<vrtc::ovelo::AudioProcessing> apm =
//       vrtc::ovelo::AudioProcessingBuilder().Create();
//
// The set-up (formats, submodules, configuration) is in
// audio_processing_impl.cc, the per-frame capture and render paths in
// audio_processing_stream_paths.cc.
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AUDIO_PROCESSING_IMPL_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AUDIO_PROCESSING_IMPL_H_

#include <stdint.h>

#include <atomic>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "modules/audio_processing/agc2/gain_controller2.h"
#include "modules/audio_processing/agc2/input_volume_stats_reporter.h"
#include "modules/audio_processing/agc2/vad_wrapper.h"
#include "modules/audio_processing/agc/agc_manager_direct.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/capture_levels_adjuster/capture_levels_adjuster.h"
#include "modules/audio_processing/echo_control_mobile_impl.h"
#include "modules/audio_processing/gain_control_impl.h"
#include "modules/audio_processing/gain_controller2_experiment.h"
#include "modules/audio_processing/high_pass_filter.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/include/processing_recorder.h"
#include "modules/audio_processing/internal/swap_queue.h"
#include "modules/audio_processing/ns/noise_suppressor.h"
#include "modules/audio_processing/rms_level.h"
#include "modules/audio_processing/transient/transient_suppressor_impl.h"
#include "rtc_base/synchronization/mutex.h"

namespace vrtc {
namespace ovelo {

using AnalogGainControlManager = AgcManagerDirect;

// Implements AudioProcessing with render-side and capture-side state kept apart under two mutexes;
// values that getters read without a lock are mirrored into atomic fields further down. Copying is
// deleted because the object owns its submodules and locks outright.
class AudioProcessingImpl : public AudioProcessing {
 public:
  // The unique_ptr arguments pass ownership of the optional custom stages and the echo control
  // factory into the module. The echo detector is held by reference count, so the caller may keep
  // its own reference.
  AudioProcessingImpl(const AudioProcessing::Config& config,
                      std::unique_ptr<CustomProcessing> capture_post_processor,
                      std::unique_ptr<CustomProcessing> render_pre_processor,
                      std::unique_ptr<EchoControlFactory> echo_control_factory,
                      rtc::ovelo::scoped_refptr<EchoDetector> echo_detector,
                      std::unique_ptr<CustomAudioAnalyzer> capture_analyzer);
  ~AudioProcessingImpl() override;
  AudioProcessingImpl(const AudioProcessingImpl&) = delete;
  AudioProcessingImpl& operator=(const AudioProcessingImpl&) = delete;

  int Initialize() override;
  // Both overloads have locked counterparts (InitializeLocked) in the private set-up section; the
  // no-argument form works with the stored formats, the other replaces them.
  int Initialize(const ProcessingConfig& processing_config) override;
  // Configuration changes go through ApplyConfigLocked; UpdateActiveSubmoduleStates then reports
  // whether the set of running submodules changed enough to need re-initialisation.
  void ApplyConfig(const Config& config) override;
  int processing_sample_rate_hz() const override;
  int split_sample_rate_hz() const override;
  size_t num_input_channels() const override;
  size_t num_processing_channels() const override;
  size_t num_output_channels() const override;
  size_t num_render_channels() const override;
  void set_output_muted(bool muted) override;
  // SetRuntimeSetting and PostRuntimeSetting both feed the bounded RuntimeSettingQueue members;
  // only PostRuntimeSetting returns a bool, which lets a caller see when a setting was not
  // accepted.
  void SetRuntimeSetting(RuntimeSetting setting) override;
  bool PostRuntimeSetting(RuntimeSetting setting) override;
  // The int16_t overloads take one buffer holding every channel; the float overloads take an array
  // of per-channel pointers. Each call passes its StreamConfig pair to MaybeInitializeCapture or
  // MaybeInitializeRender, so a format change between frames can trigger re-initialisation before
  // processing.
  int ProcessStream(const int16_t* const src, const StreamConfig& input_config, const StreamConfig& output_config,
                    int16_t* const dest) override;
  int ProcessStream(const float* const* src, const StreamConfig& input_config, const StreamConfig& output_config,
                    float* const* dest) override;
  int ProcessReverseStream(const int16_t* const src, const StreamConfig& input_config,
                           const StreamConfig& output_config, int16_t* const dest) override;
  int ProcessReverseStream(const float* const* src, const StreamConfig& input_config,
                           const StreamConfig& output_config, float* const* dest) override;
  int AnalyzeReverseStream(const float* const* data, const StreamConfig& reverse_config) override;
  // Each element of linear_output is one channel's block of 160 floats; the bool result reports
  // whether output was written.
  bool GetLinearEchoOutput(rtc::ArrayView<std::array<float, 160>> linear_output) const override;
  void set_stream_analog_level(int level) override;
  int recommended_stream_analog_level() const override;
  // The delay is stored in capture_nonlocked_.stream_delay_ms so stream_delay_ms() can read it
  // without the capture lock; capture_.stream_delay_set records that a value was supplied.
  int set_stream_delay_ms(int delay) override;
  int stream_delay_ms() const override;
  void set_stream_key_pressed(bool key_pressed) override;
  // The file-name and FILE* variants build a recorder and attach it; max_log_size_bytes bounds the
  // log and worker_queue is where the recorder does its work.
  bool CreateAndAttachRecorder(absl::string_view file_name, int64_t max_log_size_bytes,
                               TaskQueueBase* worker_queue) override;
  bool CreateAndAttachRecorder(FILE* handle, int64_t max_log_size_bytes, TaskQueueBase* worker_queue) override;
  // Ownership of the recorder moves into recorder_, replacing any one already attached.
  void AttachRecorder(std::unique_ptr<ProcessingRecorder> recorder) override;
  void DetachRecorder() override;
  AudioProcessingStats GetStatistics() override;
  // Statistics come through stats_reporter_ rather than capture_.stats directly, so a caller on
  // another thread never touches capture-side state.
  AudioProcessingStats GetStatistics(bool has_remote_tracks) override;
  Config GetConfig() const override;

  // What the module runs, for tests.
  struct SubmodulePresence {
    bool agc_manager = false;
    bool gain_control = false;
    bool gain_controller2 = false;
    bool voice_activity_detector = false;
    bool high_pass_filter = false;
    bool echo_controller = false;
    bool echo_control_mobile = false;
    bool noise_suppressor = false;
    bool transient_suppressor = false;
    bool capture_levels_adjuster = false;
    bool capture_fullband_audio = false;
  };
  // Reads the Submodules members and the capture buffers, so tests can confirm that a config
  // change created or dropped a submodule.
  SubmodulePresence submodule_presence_for_testing() const;
  // Identities of the owned submodules: a changed address is a re-creation.
  std::vector<const void*> submodule_addresses_for_testing() const;
  int capture_processing_rate_for_testing() const;
  int render_processing_rate_for_testing() const;

 private:
  // Three flags are fixed at construction, because the custom stages they describe cannot be added
  // later; the nine mutable flags change only through Update. first_update_ starts true so the
  // first Update can be told apart from later ones.
  class SubmoduleStates {
   public:
    SubmoduleStates(bool capture_post_processor_enabled, bool render_pre_processor_enabled,
                    bool capture_analyzer_enabled);
    // True when re-initialisation is required.
    bool Update(bool high_pass_filter_enabled, bool mobile_echo_controller_enabled, bool noise_suppressor_enabled,
                bool adaptive_gain_controller_enabled, bool voice_activity_detector_enabled,
                bool gain_controller2_enabled, bool gain_adjustment_enabled, bool echo_controller_enabled,
                bool transient_suppressor_enabled);
    bool CaptureMultiBandSubmodulesActive() const;
    bool CaptureMultiBandProcessingPresent() const;
    // Takes ec_processing_active from the caller, so echo-controller activity on the current frame
    // can affect the answer, not just whether the controller is enabled.
    bool CaptureMultiBandProcessingActive(bool ec_processing_active) const;
    bool CaptureFullBandProcessingActive() const;
    bool CaptureAnalyzerActive() const;
    bool RenderMultiBandSubmodulesActive() const;
    bool RenderFullBandProcessingActive() const;
    bool RenderMultiBandProcessingActive() const;
    bool HighPassFilteringRequired() const;

   private:
    const bool capture_post_processor_enabled_;
    const bool render_pre_processor_enabled_;
    const bool capture_analyzer_enabled_;
    bool high_pass_filter_enabled_ = false;
    bool mobile_echo_controller_enabled_ = false;
    bool noise_suppressor_enabled_ = false;
    bool adaptive_gain_controller_enabled_ = false;
    bool voice_activity_detector_enabled_ = false;
    bool gain_controller2_enabled_ = false;
    bool gain_adjustment_enabled_ = false;
    bool echo_controller_enabled_ = false;
    bool transient_suppressor_enabled_ = false;
    bool first_update_ = true;
  };

  // A runtime-setting queue: any control thread may post, so producers take
  // a small lock of their own; the audio thread removes without one.
  class RuntimeSettingQueue {
   public:
    // The SwapQueue is filled with default RuntimeSetting values up to capacity, so its slots
    // exist before any setting is posted.
    explicit RuntimeSettingQueue(size_t capacity) : queue_(capacity, RuntimeSetting()) {}
    bool Insert(RuntimeSetting setting);
    // Removal takes no lock, which holds only while each queue has a single consuming thread.
    bool Remove(RuntimeSetting* setting) { return queue_.Remove(setting); }

   private:
    // Serialises Insert calls among producers only; it does not guard the consumer side.
    Mutex producer_mutex_;
    SwapQueue<RuntimeSetting> queue_;
  };

  // The newest statistics record handed from the capture thread.
  class StatsReporter {
   public:
    // mutex_ guards cached_stats_ between readers, while stats_message_queue_ carries records from
    // the capture side without making the capture thread wait on readers.
    StatsReporter();
    AudioProcessingStats GetStatistics();
    void UpdateStatistics(const AudioProcessingStats& new_stats);

   private:
    Mutex mutex_;
    AudioProcessingStats cached_stats_;
    SwapQueue<AudioProcessingStats> stats_message_queue_;
  };

  // Set-up (audio_processing_impl.cc).
  int InitializeLocked();
  // Expects the caller to hold the locks already; the public Initialize overloads are the entry
  // points that take them.
  int InitializeLocked(const ProcessingConfig& config);
  bool UpdateActiveSubmoduleStates();
  // Sizes the three render signal queues and their staging buffers from the *_element_max_size_
  // fields, so it must run again whenever render or capture formats change element sizes.
  void AllocateRenderQueue();
  void InitializeGainController1();
  void InitializeTransientSuppressor();
  // forced_reset rebuilds the filter even when high_pass_filter_rate_ and the channel count are
  // unchanged.
  void InitializeHighPassFilter(bool forced_reset);
  void InitializeEchoDetector();
  void InitializeEchoController();
  void InitializeGainController2();
  void InitializeVoiceActivityDetector();
  void InitializeNoiseSuppressor();
  void InitializeCaptureLevelsAdjuster();
  void InitializePostProcessors();
  void ApplyConfigLocked(const Config& config);
  bool UseApmVadSubmodule() const;
  bool MultiChannelCaptureInForce() const;
  int FullBandProcessingRate() const;
  // forced writes the recorder configuration even when recorder_config_ shows no change.
  void WriteRecorderConfig(bool forced);
  void StoreFormatCounts();

  // Per frame (audio_processing_stream_paths.cc).
  void MaybeInitializeCapture(const StreamConfig& input_config, const StreamConfig& output_config);
  bool CaptureSubmoduleStatesChangedLocked() const;
  void MaybeInitializeRender(const StreamConfig& input_config, const StreamConfig& output_config);
  int ProcessCaptureStreamLocked();
  int ProcessRenderStreamLocked();
  // Drains the render queues filled by QueueBandedRenderAudio and QueueNonbandedRenderAudio into
  // the submodules on the capture side, so render audio crosses threads without the capture path
  // holding the render lock.
  void EmptyQueuedRenderAudioLocked();
  void QueueBandedRenderAudio(AudioBuffer* audio);
  void QueueNonbandedRenderAudio(AudioBuffer* audio);
  void HandleCaptureRuntimeSettings();
  void HandleRenderRuntimeSettings();
  void HandleCaptureOutputUsedSetting(bool capture_output_used);
  void SetAppliedInputVolumeLocked(int level);
  void RecordUnprocessedCaptureStream(const float* const* capture_stream);
  void RecordUnprocessedCaptureStream(const int16_t* data, const StreamConfig& config);
  void RecordProcessedCaptureStream(const float* const* processed_capture_stream);
  void RecordProcessedCaptureStream(const int16_t* data, const StreamConfig& config);
  void RecordAudioProcessingState();

  // Read once at construction.
  const bool use_setup_specific_default_aec3_config_;
  const absl::optional<GainController2ExperimentParams> gain_controller2_experiment_params_;
  // Not const, unlike its neighbours, so it can be assigned after construction.
  TransientSuppressor::VadMode transient_suppressor_vad_mode_ = TransientSuppressor::VadMode::kDefault;

  // Capture and render keep separate queues so each audio thread drains only its own settings.
  RuntimeSettingQueue capture_runtime_settings_;
  RuntimeSettingQueue render_runtime_settings_;

  // Stays const for the module's lifetime; InitializeEchoController uses it when it rebuilds the
  // echo controller.
  const std::unique_ptr<EchoControlFactory> echo_control_factory_;

  std::unique_ptr<ProcessingRecorder> recorder_;
  RecorderConfigRecord recorder_config_;

  // Whenever both are held the render lock is taken first.
  mutable Mutex mutex_render_;
  mutable Mutex mutex_capture_;

  // The last applied configuration; ApplyConfigLocked compares against it to decide which
  // submodules to rebuild.
  Config config_;
  // Keeps the transient suppressor from being made; never set here.
  const bool submodule_creation_override_ = false;

  SubmoduleStates submodule_states_;

  // Every submodule except echo_detector is owned exclusively; echo_detector is shared by
  // reference count. A submodule that is not running can be left empty.
  struct Submodules {
    rtc::ovelo::scoped_refptr<EchoDetector> echo_detector;
    std::unique_ptr<CustomProcessing> capture_post_processor;
    std::unique_ptr<CustomProcessing> render_pre_processor;
    std::unique_ptr<CustomAudioAnalyzer> capture_analyzer;
    std::unique_ptr<AnalogGainControlManager> agc_manager;
    std::unique_ptr<GainControlImpl> gain_control;
    std::unique_ptr<GainController2> gain_controller2;
    std::unique_ptr<VoiceActivityDetectorWrapper> voice_activity_detector;
    std::unique_ptr<HighPassFilter> high_pass_filter;
    std::unique_ptr<EchoControl> echo_controller;
    std::unique_ptr<EchoControlMobileImpl> echo_control_mobile;
    std::unique_ptr<NoiseSuppressor> noise_suppressor;
    std::unique_ptr<TransientSuppressor> transient_suppressor;
    std::unique_ptr<CaptureLevelsAdjuster> capture_levels_adjuster;
  } submodules_;
  // The rate the high-pass filter was made for.
  int high_pass_filter_rate_ = 0;

  // api_format holds the formats callers use at the API, while render_processing_format is the
  // internal format the render path processes at.
  struct Formats {
    ProcessingConfig api_format;
    StreamConfig render_processing_format;
  } formats_;

  // Set once in the constructor; none of these flags can change later.
  struct ApmConstants {
    bool multi_channel_render_support;
    bool multi_channel_capture_support;
    bool enforce_split_band_hpf;
    bool minimize_processing_for_unused_output;
    bool transient_suppressor_forced_off;
  };
  const ApmConstants constants_;

  // Read and written under mutex_capture_. Formats start at 16000 Hz mono with a matching
  // split_rate until the first initialisation replaces them.
  struct CaptureState {
    bool stream_delay_set = false;
    bool capture_output_used = true;
    bool capture_output_used_last_frame = true;
    bool key_pressed = false;
    std::unique_ptr<AudioBuffer> capture_audio;
    std::unique_ptr<AudioBuffer> capture_fullband_audio;
    std::unique_ptr<AudioBuffer> linear_aec_output;
    StreamConfig capture_processing_format{16000, 1};
    int split_rate = 16000;
    bool echo_path_gain_change = false;
    float prev_pre_adjustment_gain = -1.0f;
    int playout_volume = -1;
    int prev_playout_volume = -1;
    AudioProcessingStats stats;
    // Empty until a level is supplied through set_stream_analog_level;
    // applied_input_volume_changed marks a new value for the next frame.
    absl::optional<int> applied_input_volume;
    bool applied_input_volume_changed = false;
    absl::optional<int> recommended_input_volume;
  } capture_;

  // Written under both locks, read under either or, for the accessors that
  // take no lock, atomically.
  struct CaptureNonLocked {
    // Initial values match capture_.capture_processing_format and capture_.split_rate, so
    // lock-free readers see the same 16000 before initialisation.
    std::atomic<int> capture_processing_rate{16000};
    std::atomic<int> split_rate{16000};
    std::atomic<int> stream_delay_ms{0};
    std::atomic<bool> echo_controller_enabled{false};
  } capture_nonlocked_;
  // Read by the channel-count getters without a lock.
  std::atomic<size_t> api_input_channels_{1};
  std::atomic<size_t> api_output_channels_{1};
  std::atomic<size_t> render_processing_channels_{1};
  std::atomic<int> render_processing_rate_{16000};

  // render_converter holds converted input when the API format differs from the processing format;
  // render_audio is the buffer the render submodules work on.
  struct RenderState {
    std::unique_ptr<AudioBuffer> render_converter;
    std::unique_ptr<AudioBuffer> render_audio;
  } render_;

  StatsReporter stats_reporter_;

  // Each *_render_queue_buffer_ is filled on the render side before insertion, and each
  // *_capture_queue_buffer_ receives the swapped element on the capture side, so elements move
  // between threads without a new allocation per frame.
  std::vector<int16_t> aecm_render_queue_buffer_;
  std::vector<int16_t> aecm_capture_queue_buffer_;
  size_t agc_render_queue_element_max_size_ = 0;
  std::vector<int16_t> agc_render_queue_buffer_;
  std::vector<int16_t> agc_capture_queue_buffer_;
  size_t red_render_queue_element_max_size_ = 0;
  std::vector<float> red_render_queue_buffer_;
  std::vector<float> red_capture_queue_buffer_;

  // Input and output levels are measured separately; capture_rms_interval_counter_ counts frames
  // until the next level report.
  RmsLevel capture_input_rms_;
  RmsLevel capture_output_rms_;
  int capture_rms_interval_counter_ = 0;

  // The applied and recommended input volumes are reported separately, each from its field in
  // capture_.
  InputVolumeStatsReporter applied_input_volume_stats_reporter_;
  InputVolumeStatsReporter recommended_input_volume_stats_reporter_;

  // Held by pointer so AllocateRenderQueue can rebuild each queue when its element size changes.
  std::unique_ptr<SwapQueue<std::vector<int16_t>>> aecm_render_signal_queue_;
  std::unique_ptr<SwapQueue<std::vector<int16_t>>> agc_render_signal_queue_;
  std::unique_ptr<SwapQueue<std::vector<float>>> red_render_signal_queue_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AUDIO_PROCESSING_IMPL_H_
