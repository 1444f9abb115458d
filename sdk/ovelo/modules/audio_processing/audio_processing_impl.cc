/*
 * Implements the audio processing module that runs capture and render audio through configurable
 * submodules. Construction clamps the given config and adjusts it with gain controller 2
 * experiment parameters, which are parsed once; it then initializes with 16 kHz mono defaults.
 * InitializeLocked(ProcessingConfig) derives the capture, render and split rates from the stream
 * formats and from the submodules that band splitting needs. InitializeLocked() then rebuilds the
 * buffers, render queues and every submodule in a fixed order. ApplyConfig compares the new
 * adjusted config with the stored one and reinitializes only the parts that changed. Every public
 * entry point that locks takes the render mutex before the capture mutex.
 */
#include "modules/audio_processing/audio_processing_impl.h"

#include <algorithm>
#include <utility>

#include "absl/types/optional.h"
#include "api/audio/audio_frame.h"
#include "api/audio/echo_canceller3_config.h"
#include "modules/audio_processing/aec3/echo_canceller3.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/time_utils.h"
#include "system_wrappers/include/field_trial.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace ovelo {
namespace {

// The manager's settings from the module's analog gain controller section
// (the same fields; the predictor's modes are numbered alike).
AnalogGainControllerConfig ToAnalogGainControllerConfig(
    const AudioProcessing::Config::GainController1::AnalogGainController& section) {
  // Field-by-field copy between two distinct config types, so a field added to either struct needs
  // its own line here.
  AnalogGainControllerConfig config;
  config.enabled = section.enabled;
  config.startup_min_volume = section.startup_min_volume;
  config.clipped_level_min = section.clipped_level_min;
  config.enable_digital_adaptive = section.enable_digital_adaptive;
  config.clipped_level_step = section.clipped_level_step;
  config.clipped_ratio_threshold = section.clipped_ratio_threshold;
  config.clipped_wait_frames = section.clipped_wait_frames;
  const auto& predictor = section.clipping_predictor;
  config.clipping_predictor.enabled = predictor.enabled;
  // The enum values cross between the two distinct enum types through their integer value.
  config.clipping_predictor.mode = static_cast<ClippingPredictorConfig::Mode>(static_cast<int>(predictor.mode));
  config.clipping_predictor.window_length = predictor.window_length;
  config.clipping_predictor.reference_window_length = predictor.reference_window_length;
  config.clipping_predictor.reference_window_delay = predictor.reference_window_delay;
  config.clipping_predictor.clipping_threshold = predictor.clipping_threshold;
  config.clipping_predictor.crest_factor_margin = predictor.crest_factor_margin;
  config.clipping_predictor.use_predicted_step = predictor.use_predicted_step;
  return config;
}

// Capacity of each of the capture and render runtime-setting queues.
constexpr size_t kRuntimeSettingQueueSize = 100;
constexpr size_t kRenderSignalQueueSize = 100;
// Samples per element of the gain control render queue; AllocateRenderQueue grows the queue to at
// least this size.
constexpr size_t kAgcRenderElementSize = 160;
// Samples per element of the echo detector render queue, used in the same way as the gain control
// size.
constexpr size_t kEchoDetectorRenderElementSize = 480;
// Upper end of the analog level range that digital-only gain control is given, with 0 as the lower
// end.
constexpr int kMaxApmInputVolume = 255;

// Only 32 and 48 kHz are split into bands; InitializeLocked then uses a 16 kHz split rate. Any
// other rate runs as one band at its own rate.
bool SampleRateSupportsMultiBand(int sample_rate_hz) {
  return sample_rate_hz == 32000 || sample_rate_hz == 48000;
}

// Picks the smallest of 16, 32 and 48 kHz that covers minimum_rate, but stops at 32 kHz when that
// is the cap. For example, (8000, 48000) gives 16000; (24000, 48000) gives 32000; (44100, 48000)
// gives 48000; (44100, 32000) gives 32000.
int SuitableProcessingRate(int minimum_rate, int uppermost_native_rate) {
  if (minimum_rate <= 16000) return 16000;
  if (minimum_rate <= 32000 || uppermost_native_rate == 32000) return 32000;
  return 48000;
}

// Sets how the buffer folds several input channels into fewer processing channels: either the
// average of all channels or channel 0 alone.
void ApplyDownmix(AudioProcessing::Config::Pipeline::DownmixMethod method, AudioBuffer* buffer) {
  switch (method) {
    case AudioProcessing::Config::Pipeline::DownmixMethod::kAverageChannels:
      buffer->set_downmixing_by_averaging();
      break;
    case AudioProcessing::Config::Pipeline::DownmixMethod::kUseFirstChannel:
      buffer->set_downmixing_to_specific_channel(0);
      break;
  }
}

// The capture buffers keep +32768 as 1.0 on the way out, as the engine's
// float callers expect.
std::unique_ptr<AudioBuffer> MakeEngineBuffer(size_t input_rate, size_t input_channels, size_t buffer_rate,
                                              size_t buffer_channels, size_t output_rate) {
  // The buffer has as many output channels as processing channels, so no channel-count change
  // happens on the way out.
  auto buffer = std::make_unique<AudioBuffer>(input_rate, input_channels, buffer_rate, buffer_channels,
                                              output_rate, buffer_channels);
  buffer->set_unit_scale_ceiling(AudioBuffer::UnitScaleCeiling::k32768);
  return buffer;
}

}  // namespace

// ---- Builder and frame helpers.

AudioProcessingBuilder::AudioProcessingBuilder() = default;
AudioProcessingBuilder::~AudioProcessingBuilder() = default;

// The config is copied and the pointer members are moved out, so the builder's unique_ptr
// submodules go to the first module created.
rtc::ovelo::scoped_refptr<AudioProcessing> AudioProcessingBuilder::Create() {
  return rtc::ovelo::scoped_refptr<AudioProcessing>(new rtc::ovelo::RefCountedObject<AudioProcessingImpl>(
      config, std::move(capture_post_processing), std::move(render_pre_processing),
      std::move(echo_control_factory), std::move(echo_detector), std::move(capture_analyzer)));
}

int ProcessAudioFrame(AudioProcessing* ap, AudioFrame* frame) {
  if (!ap || !frame) return AudioProcessing::kNullPointerError;
  // Processing is in place with the same format in and out, taken from the frame itself.
  const StreamConfig input_config(frame->sample_rate_hz_, frame->num_channels_);
  const StreamConfig output_config(frame->sample_rate_hz_, frame->num_channels_);
  const int result = ap->ProcessStream(frame->data(), input_config, output_config, frame->mutable_data());
  const AudioProcessingStats stats = ap->GetStatistics();
  // The frame's VAD flag is set only when the statistics carry a voice decision; otherwise the
  // frame keeps its previous value.
  if (stats.voice_detected) {
    frame->vad_activity_ = *stats.voice_detected ? AudioFrame::kVadActive : AudioFrame::kVadPassive;
  }
  return result;
}

int ProcessReverseAudioFrame(AudioProcessing* ap, AudioFrame* frame) {
  if (!ap || !frame) return AudioProcessing::kNullPointerError;
  const int rate = frame->sample_rate_hz_;
  // Rate and channel count are checked here before the call, so a 44100 Hz or zero-channel frame
  // returns an error without reaching the module.
  if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000) {
    return AudioProcessing::kBadSampleRateError;
  }
  if (frame->num_channels_ == 0) return AudioProcessing::kBadNumberChannelsError;
  const StreamConfig config(rate, frame->num_channels_);
  return ap->ProcessReverseStream(frame->data(), config, config, frame->mutable_data());
}

void AudioProcessing::AttachAecDump(std::unique_ptr<ProcessingRecorder> recorder) {
  // Forwards to AttachRecorder, which takes the locks and writes the initial records.
  AttachRecorder(std::move(recorder));
}

// ---- Submodule states.

AudioProcessingImpl::SubmoduleStates::SubmoduleStates(bool capture_post_processor_enabled,
                                                      bool render_pre_processor_enabled,
                                                      bool capture_analyzer_enabled)
    : capture_post_processor_enabled_(capture_post_processor_enabled),
      render_pre_processor_enabled_(render_pre_processor_enabled),
      capture_analyzer_enabled_(capture_analyzer_enabled) {}

// Returns true when any flag differs from the stored set, and always on the first call, so the
// first initialization counts as a change even if every flag is false. Stored flags are only
// written when something changed.
bool AudioProcessingImpl::SubmoduleStates::Update(bool high_pass_filter_enabled,
                                                  bool mobile_echo_controller_enabled,
                                                  bool noise_suppressor_enabled,
                                                  bool adaptive_gain_controller_enabled,
                                                  bool voice_activity_detector_enabled,
                                                  bool gain_controller2_enabled, bool gain_adjustment_enabled,
                                                  bool echo_controller_enabled,
                                                  bool transient_suppressor_enabled) {
  bool changed = high_pass_filter_enabled != high_pass_filter_enabled_ ||
                 mobile_echo_controller_enabled != mobile_echo_controller_enabled_ ||
                 noise_suppressor_enabled != noise_suppressor_enabled_ ||
                 adaptive_gain_controller_enabled != adaptive_gain_controller_enabled_ ||
                 voice_activity_detector_enabled != voice_activity_detector_enabled_ ||
                 gain_controller2_enabled != gain_controller2_enabled_ ||
                 gain_adjustment_enabled != gain_adjustment_enabled_ ||
                 echo_controller_enabled != echo_controller_enabled_ ||
                 transient_suppressor_enabled != transient_suppressor_enabled_;
  if (changed) {
    high_pass_filter_enabled_ = high_pass_filter_enabled;
    mobile_echo_controller_enabled_ = mobile_echo_controller_enabled;
    noise_suppressor_enabled_ = noise_suppressor_enabled;
    adaptive_gain_controller_enabled_ = adaptive_gain_controller_enabled;
    voice_activity_detector_enabled_ = voice_activity_detector_enabled;
    gain_controller2_enabled_ = gain_controller2_enabled;
    gain_adjustment_enabled_ = gain_adjustment_enabled;
    echo_controller_enabled_ = echo_controller_enabled;
    transient_suppressor_enabled_ = transient_suppressor_enabled;
  }
  // first_update_ starts true and is cleared here, so only the first call is forced to report a
  // change.
  changed |= first_update_;
  first_update_ = false;
  return changed;
}

// Same as CaptureMultiBandProcessingPresent, which counts the echo controller as running.
bool AudioProcessingImpl::SubmoduleStates::CaptureMultiBandSubmodulesActive() const {
  return CaptureMultiBandProcessingPresent();
}

bool AudioProcessingImpl::SubmoduleStates::CaptureMultiBandProcessingPresent() const {
  return CaptureMultiBandProcessingActive(/*ec_processing_active=*/true);
}

// ec_processing_active lets a caller leave the echo controller out; the other four flags always
// require per-band capture processing.
bool AudioProcessingImpl::SubmoduleStates::CaptureMultiBandProcessingActive(bool ec_processing_active) const {
  return high_pass_filter_enabled_ || mobile_echo_controller_enabled_ || noise_suppressor_enabled_ ||
         adaptive_gain_controller_enabled_ || (echo_controller_enabled_ && ec_processing_active);
}

// Full-band capture stages are gain controller 2, the injected post processor, and gain adjustment
// (the pre-amplifier or capture level adjustment).
bool AudioProcessingImpl::SubmoduleStates::CaptureFullBandProcessingActive() const {
  return gain_controller2_enabled_ || capture_post_processor_enabled_ || gain_adjustment_enabled_;
}

bool AudioProcessingImpl::SubmoduleStates::CaptureAnalyzerActive() const { return capture_analyzer_enabled_; }

// Render audio must be split into bands when the mobile echo controller, gain controller 1 or the
// echo controller is on; this raises the processing-rate cap in InitializeLocked.
bool AudioProcessingImpl::SubmoduleStates::RenderMultiBandSubmodulesActive() const {
  return mobile_echo_controller_enabled_ || adaptive_gain_controller_enabled_ || echo_controller_enabled_;
}

bool AudioProcessingImpl::SubmoduleStates::RenderFullBandProcessingActive() const {
  return render_pre_processor_enabled_;
}

bool AudioProcessingImpl::SubmoduleStates::RenderMultiBandProcessingActive() const { return false; }

// InitializeHighPassFilter adds one more case to these three: the echo canceller with enforced
// high-pass filtering and mobile mode off.
bool AudioProcessingImpl::SubmoduleStates::HighPassFilteringRequired() const {
  return high_pass_filter_enabled_ || mobile_echo_controller_enabled_ || noise_suppressor_enabled_;
}

// ---- Small shared pieces.

bool AudioProcessingImpl::RuntimeSettingQueue::Insert(RuntimeSetting setting) {
  // Producers on any thread take producer_mutex_ before inserting; the queue's own Insert result
  // goes back to the caller.
  MutexLock lock(&producer_mutex_);
  return queue_.Insert(&setting);
}

// Capacity of one, and the queue starts with a default statistics record.
AudioProcessingImpl::StatsReporter::StatsReporter() : stats_message_queue_(1, AudioProcessingStats()) {}

// Remove fills cached_stats_ only when a record is waiting; on an empty queue the previous cached
// value is returned again.
AudioProcessingStats AudioProcessingImpl::StatsReporter::GetStatistics() {
  MutexLock lock(&mutex_);
  // The queue holds one record at most.
  stats_message_queue_.Remove(&cached_stats_);
  return cached_stats_;
}

void AudioProcessingImpl::StatsReporter::UpdateStatistics(const AudioProcessingStats& new_stats) {
  // Copied because Insert takes a non-const pointer.
  AudioProcessingStats stats_to_queue = new_stats;
  // A full queue keeps the older record; the reader catches up next frame.
  stats_message_queue_.Insert(&stats_to_queue);
}

// ---- Construction.

AudioProcessingImpl::AudioProcessingImpl(const AudioProcessing::Config& config,
                                         std::unique_ptr<CustomProcessing> capture_post_processor,
                                         std::unique_ptr<CustomProcessing> render_pre_processor,
                                         std::unique_ptr<EchoControlFactory> echo_control_factory,
                                         rtc::ovelo::scoped_refptr<EchoDetector> echo_detector,
                                         std::unique_ptr<CustomAudioAnalyzer> capture_analyzer)
    : use_setup_specific_default_aec3_config_(
          !field_trial::IsEnabled("VRTC-Aec3SetupSpecificDefaultConfigDefaultsKillSwitch")),
      gain_controller2_experiment_params_(ParseGainController2ExperimentParams()),
      capture_runtime_settings_(kRuntimeSettingQueueSize),
      render_runtime_settings_(kRuntimeSettingQueueSize),
      echo_control_factory_(std::move(echo_control_factory)),
      config_(AdjustConfig(ClampConfigRanges(config), gain_controller2_experiment_params_)),
      submodule_states_(capture_post_processor != nullptr, render_pre_processor != nullptr,
                        capture_analyzer != nullptr),
      constants_{!field_trial::IsEnabled("VRTC-ApmExperimentalMultiChannelRenderKillSwitch"),
                 !field_trial::IsEnabled("VRTC-ApmExperimentalMultiChannelCaptureKillSwitch"),
                 field_trial::IsEnabled("VRTC-FullBandHpfKillSwitch"),
                 !field_trial::IsEnabled("VRTC-MutedStateKillSwitch"),
                 field_trial::IsEnabled("VRTC-TransientSuppressorForcedOff")},
      capture_input_rms_(RmsLevel::QuietAverage::kInaudible),
      capture_output_rms_(RmsLevel::QuietAverage::kInaudible),
      applied_input_volume_stats_reporter_(InputVolumeStatsReporter::InputVolumeType::kApplied),
      recommended_input_volume_stats_reporter_(InputVolumeStatsReporter::InputVolumeType::kRecommended) {
  // submodule_states_ read these pointers' presence in the initializer list, before the moves
  // below empty the parameters. config_ is built from gain_controller2_experiment_params_, so that
  // member must be declared before config_.
  submodules_.echo_detector = std::move(echo_detector);
  submodules_.capture_post_processor = std::move(capture_post_processor);
  submodules_.render_pre_processor = std::move(render_pre_processor);
  submodules_.capture_analyzer = std::move(capture_analyzer);

  // All four API streams and the render format start at 16 kHz mono until
  // Initialize(ProcessingConfig) gives real formats.
  for (StreamConfig& stream : formats_.api_format.streams) stream = StreamConfig(16000, 1);
  formats_.render_processing_format = StreamConfig(16000, 1);

  RTC_LOG(LS_INFO) << "Injected APM submodules:\nEcho control factory: " << !!echo_control_factory_
                   << "\nEcho detector: " << !!submodules_.echo_detector
                   << "\nCapture analyzer: " << !!submodules_.capture_analyzer
                   << "\nCapture post processor: " << !!submodules_.capture_post_processor
                   << "\nRender pre processor: " << !!submodules_.render_pre_processor;
  RTC_LOG(LS_INFO) << "AudioProcessing: " << config_.ToString();

  // Starts from whether a factory was injected; InitializeEchoController later replaces it with
  // whether a controller was actually built.
  capture_nonlocked_.echo_controller_enabled = static_cast<bool>(echo_control_factory_);
  // Takes both locks and builds the buffers and submodules for the default formats.
  Initialize();
}

AudioProcessingImpl::~AudioProcessingImpl() = default;

// ---- Formats.

int AudioProcessingImpl::Initialize() {
  // Render lock first, then capture, the same order as every other locking method in this file.
  MutexLock lock_render(&mutex_render_);
  MutexLock lock_capture(&mutex_capture_);
  InitializeLocked();
  return kNoError;
}

int AudioProcessingImpl::Initialize(const ProcessingConfig& processing_config) {
  MutexLock lock_render(&mutex_render_);
  MutexLock lock_capture(&mutex_capture_);
  InitializeLocked(processing_config);
  return kNoError;
}

// Keeps the channel counts and render rate in separate members that the accessors return without
// locking.
void AudioProcessingImpl::StoreFormatCounts() {
  api_input_channels_ = formats_.api_format.input_stream().num_channels();
  api_output_channels_ = formats_.api_format.output_stream().num_channels();
  render_processing_channels_ = formats_.render_processing_format.num_channels();
  render_processing_rate_ = formats_.render_processing_format.sample_rate_hz();
}

int AudioProcessingImpl::InitializeLocked(const ProcessingConfig& config) {
  // Refreshes the flags that decide band splitting before the rates below are derived from them.
  UpdateActiveSubmoduleStates();
  formats_.api_format = config;

  // Any configured value other than 32000 is treated as 48000.
  const int max_splitting_rate = config_.pipeline.maximum_internal_processing_rate == 32000 ? 32000 : 48000;
  const bool band_splitting_required = submodule_states_.CaptureMultiBandSubmodulesActive() ||
                                       submodule_states_.RenderMultiBandSubmodulesActive();
  // The cap only matters when band splitting is needed; otherwise the rate may go up to 48 kHz.
  const int uppermost_rate = band_splitting_required ? max_splitting_rate : 48000;

  // Uses the lower of the input and output rates. For example, input 48000 and output 16000 give
  // 16000; 44100 on both sides with a 32000 cap gives 32000.
  const int capture_processing_rate = SuitableProcessingRate(
      std::min(config.input_stream().sample_rate_hz(), config.output_stream().sample_rate_hz()), uppermost_rate);
  capture_.capture_processing_format = StreamConfig(capture_processing_rate, 0);
  capture_nonlocked_.capture_processing_rate = capture_processing_rate;

  int render_processing_rate;
  // With an echo controller the render side runs at the capture rate, so both sides reach the
  // controller at one rate.
  if (!capture_nonlocked_.echo_controller_enabled) {
    render_processing_rate = SuitableProcessingRate(std::min(config.reverse_input_stream().sample_rate_hz(),
                                                             config.reverse_output_stream().sample_rate_hz()),
                                                    uppermost_rate);
  } else {
    render_processing_rate = capture_processing_rate;
  }
  // Render never runs below 16 kHz, so an 8 kHz reverse stream is processed at 16000.
  render_processing_rate = std::max(render_processing_rate, 16000);

  if (submodule_states_.RenderMultiBandSubmodulesActive()) {
    // More than one render channel is kept only when the config asks for it and the kill switch
    // field trial has not removed support.
    const bool multi_channel_render = config_.pipeline.multi_channel_render && constants_.multi_channel_render_support;
    const size_t render_channels = multi_channel_render ? config.reverse_input_stream().num_channels() : 1;
    formats_.render_processing_format = StreamConfig(render_processing_rate, render_channels);
  } else {
    // Without render band processing the render format copies the reverse input unchanged, so
    // render buffers do no conversion.
    formats_.render_processing_format = StreamConfig(config.reverse_input_stream().sample_rate_hz(),
                                                     config.reverse_input_stream().num_channels());
  }

  // 32 and 48 kHz are split into 16 kHz bands; at 16 kHz the capture rate itself is the split
  // rate.
  const int split_rate = SampleRateSupportsMultiBand(capture_processing_rate) ? 16000 : capture_processing_rate;
  capture_.split_rate = split_rate;
  capture_nonlocked_.split_rate = split_rate;
  StoreFormatCounts();
  // The buffers and submodules are rebuilt for the new formats and rates.
  return InitializeLocked();
}

int AudioProcessingImpl::InitializeLocked() {
  // Run again because this path is also entered directly from Initialize() and the constructor.
  UpdateActiveSubmoduleStates();
  const ProcessingConfig& api = formats_.api_format;

  const StreamConfig& render_input = api.reverse_input_stream();
  const StreamConfig& render_output = api.reverse_output_stream();
  // With no render channels both render buffers are dropped, and no render buffering happens.
  if (render_input.num_channels() > 0) {
    // A reverse output stream with no frames takes the render processing rate as its output rate.
    const int render_output_rate = render_output.num_frames() == 0
                                       ? formats_.render_processing_format.sample_rate_hz()
                                       : render_output.sample_rate_hz();
    render_.render_audio = MakeEngineBuffer(
        render_input.sample_rate_hz(), render_input.num_channels(),
        formats_.render_processing_format.sample_rate_hz(), formats_.render_processing_format.num_channels(),
        render_output_rate);
    // The converter is built only when input and output formats differ and the output is not
    // empty; it carries the render input straight to the output format.
    if (render_input != render_output && render_output.num_channels() > 0 && render_output.num_frames() > 0) {
      // Rate and channel conversion of the untouched render stream. Channels
      // beyond the input's repeat channel 0 on the way out.
      render_.render_converter = MakeEngineBuffer(
          render_input.sample_rate_hz(), render_input.num_channels(), render_output.sample_rate_hz(),
          std::min(render_input.num_channels(), render_output.num_channels()), render_output.sample_rate_hz());
    } else {
      render_.render_converter.reset();
    }
  } else {
    render_.render_audio.reset();
    render_.render_converter.reset();
  }

  const int processing_rate = capture_nonlocked_.capture_processing_rate;
  // Capture input is resampled to the processing rate and to the output channel count, then back
  // to the output rate on the way out.
  capture_.capture_audio = MakeEngineBuffer(api.input_stream().sample_rate_hz(), api.input_stream().num_channels(),
                                            processing_rate, api.output_stream().num_channels(),
                                            api.output_stream().sample_rate_hz());
  ApplyDownmix(config_.pipeline.capture_downmix, capture_.capture_audio.get());

  // When processing runs below 48 kHz but the output is 48 kHz, a second 48 kHz buffer serves the
  // full-band stages; FullBandProcessingRate then reports 48000.
  if (processing_rate < 48000 && api.output_stream().sample_rate_hz() == 48000) {
    capture_.capture_fullband_audio =
        MakeEngineBuffer(api.input_stream().sample_rate_hz(), api.input_stream().num_channels(), 48000,
                         api.output_stream().num_channels(), 48000);
    ApplyDownmix(config_.pipeline.capture_downmix, capture_.capture_fullband_audio.get());
  } else {
    capture_.capture_fullband_audio.reset();
  }

  AllocateRenderQueue();

  // These steps come after the buffers because they read FullBandProcessingRate, which depends on
  // capture_fullband_audio. The voice activity detector follows gain controller 2 because it is
  // built from that controller's CPU features.
  InitializeGainController1();
  InitializeTransientSuppressor();
  InitializeHighPassFilter(true);
  InitializeEchoDetector();
  InitializeEchoController();
  InitializeGainController2();
  InitializeVoiceActivityDetector();
  InitializeNoiseSuppressor();
  InitializePostProcessors();
  InitializeCaptureLevelsAdjuster();

  // Each reinitialization also writes the current API formats to an attached recorder.
  if (recorder_) recorder_->WriteInitMessage(formats_.api_format, rtc::ovelo::WallClockMillis());
  return kNoError;
}

bool AudioProcessingImpl::UpdateActiveSubmoduleStates() {
  // Flags reflect which submodule objects exist at the time of the call; InitializeLocked calls
  // this before rebuilding them, so it sees the previous set.
  return submodule_states_.Update(
      config_.high_pass_filter.enabled, !!submodules_.echo_control_mobile, !!submodules_.noise_suppressor,
      !!submodules_.gain_control, !!submodules_.voice_activity_detector, !!submodules_.gain_controller2,
      config_.pre_amplifier.enabled || config_.capture_level_adjustment.enabled,
      capture_nonlocked_.echo_controller_enabled, !!submodules_.transient_suppressor);
}

void AudioProcessingImpl::AllocateRenderQueue() {
  // The element size is a constant, so the queue is allocated on the first call; every later call
  // only clears queued data.
  if (agc_render_queue_element_max_size_ < kAgcRenderElementSize) {
    agc_render_queue_element_max_size_ = kAgcRenderElementSize;
    agc_render_signal_queue_ = std::make_unique<SwapQueue<std::vector<int16_t>>>(
        kRenderSignalQueueSize, std::vector<int16_t>(kAgcRenderElementSize));
    agc_render_queue_buffer_.resize(kAgcRenderElementSize);
    agc_capture_queue_buffer_.resize(kAgcRenderElementSize);
  } else {
    agc_render_signal_queue_->Clear();
  }

  // The echo detector queue exists only when a detector was injected, and it follows the same
  // allocate-once, clear-later rule.
  if (submodules_.echo_detector) {
    if (red_render_queue_element_max_size_ < kEchoDetectorRenderElementSize) {
      red_render_queue_element_max_size_ = kEchoDetectorRenderElementSize;
      red_render_signal_queue_ = std::make_unique<SwapQueue<std::vector<float>>>(
          kRenderSignalQueueSize, std::vector<float>(kEchoDetectorRenderElementSize));
      red_render_queue_buffer_.resize(kEchoDetectorRenderElementSize);
      red_capture_queue_buffer_.resize(kEchoDetectorRenderElementSize);
    } else {
      red_render_signal_queue_->Clear();
    }
  }
}

// ---- Derived values.

int AudioProcessingImpl::processing_sample_rate_hz() const { return capture_nonlocked_.capture_processing_rate; }
// Split rate and channel counts are read without locks: the rates are atomic and the counts come
// from StoreFormatCounts.
int AudioProcessingImpl::split_sample_rate_hz() const { return capture_nonlocked_.split_rate; }
size_t AudioProcessingImpl::num_input_channels() const { return api_input_channels_; }
size_t AudioProcessingImpl::num_output_channels() const { return api_output_channels_; }
size_t AudioProcessingImpl::num_render_channels() const { return render_processing_channels_; }

bool AudioProcessingImpl::MultiChannelCaptureInForce() const {
  // Multichannel capture needs the config flag and the field-trial support flag together.
  return config_.pipeline.multi_channel_capture && constants_.multi_channel_capture_support;
}

size_t AudioProcessingImpl::num_processing_channels() const {
  // Read without the locks: the flag and the count are atomic, the config
  // flag changes only under both locks.
  if (capture_nonlocked_.echo_controller_enabled && !MultiChannelCaptureInForce()) return 1;
  return num_output_channels();
}

int AudioProcessingImpl::FullBandProcessingRate() const {
  // Frame count times 100 gives the rate, so 480 frames report 48000; without the full-band buffer
  // this is the capture processing rate.
  return capture_.capture_fullband_audio
             ? static_cast<int>(capture_.capture_fullband_audio->num_frames()) * 100
             : capture_nonlocked_.capture_processing_rate.load();
}

bool AudioProcessingImpl::UseApmVadSubmodule() const {
  // The module's own VAD is used only with transient suppression on, gain controller 2 on with
  // input volume control or adaptive digital, and an experiment override present.
  return config_.transient_suppression.enabled && config_.gain_controller2.enabled &&
         (config_.gain_controller2.input_volume_control.enabled || config_.gain_controller2.adaptive_digital.enabled) &&
         gain_controller2_experiment_params_ && gain_controller2_experiment_params_->agc2_config;
}

// ---- Submodule initialisers.

void AudioProcessingImpl::InitializeGainController1() {
  const auto& agc1 = config_.gain_controller1;
  // This check only logs; the config keeps both controllers.
  if (config_.gain_controller2.enabled && config_.gain_controller2.input_volume_control.enabled && agc1.enabled &&
      (agc1.mode == Config::GainController1::kAdaptiveAnalog || agc1.analog_gain_controller.enabled)) {
    RTC_LOG(LS_ERROR) << "APM configuration not valid: Multiple input volume controllers enabled.";
  }
  // Turning gain controller 1 off drops both the digital gain control and the analog manager.
  if (!agc1.enabled) {
    submodules_.agc_manager.reset();
    submodules_.gain_control.reset();
    return;
  }
  // Recorded on configuration changes only, so the lookup each time is cheap.
  if (metrics::RtcHistogram* histogram =
          metrics::HistogramFactoryGetEnumeration("VRTC.Audio.GainController.Analog.Enabled", 2)) {
    histogram->Add(agc1.analog_gain_controller.enabled ? 1 : 0);
  }

  // The digital gain control object is kept across reinitializations but is reinitialized each
  // time for the current channel count and rate.
  if (!submodules_.gain_control) submodules_.gain_control = std::make_unique<GainControlImpl>();
  submodules_.gain_control->Initialize(num_processing_channels(), processing_sample_rate_hz());

  // In digital-only mode the config values go straight to gain control, the analog range is 0 to
  // 255, and no manager is kept.
  if (!agc1.analog_gain_controller.enabled) {
    GainControlImpl& gain_control = *submodules_.gain_control;
    gain_control.set_mode(static_cast<int>(agc1.mode));
    gain_control.set_target_level_dbfs(agc1.target_level_dbfs);
    gain_control.set_compression_gain_db(agc1.compression_gain_db);
    gain_control.enable_limiter(agc1.enable_limiter);
    gain_control.set_analog_level_limits(0, kMaxApmInputVolume);
    submodules_.agc_manager.reset();
    return;
  }

  const int channels = static_cast<int>(num_processing_channels());
  // The manager is rebuilt only when missing or when the channel count changes. A rebuilt one
  // takes over the previous recommended volume, so the microphone level is not reset; a brand-new
  // manager gets none.
  if (!submodules_.agc_manager || submodules_.agc_manager->num_channels() != channels) {
    const int previous_volume = submodules_.agc_manager ? submodules_.agc_manager->recommended_volume() : -1;
    const bool had_manager = static_cast<bool>(submodules_.agc_manager);
    submodules_.agc_manager =
        std::make_unique<AnalogGainControlManager>(channels, ToAnalogGainControllerConfig(agc1.analog_gain_controller));
    if (had_manager) submodules_.agc_manager->set_stream_analog_level(previous_volume);
  }
  // Initialization, digital configuration and the output-used flag are applied on every call, even
  // when the manager was kept.
  submodules_.agc_manager->Initialize();
  submodules_.agc_manager->ConfigureDigitalGainControl(*submodules_.gain_control);
  submodules_.agc_manager->SetCaptureOutputUsed(capture_.capture_output_used);
}

void AudioProcessingImpl::InitializeTransientSuppressor() {
  const TransientSuppressor::VadMode vad_mode =
      UseApmVadSubmodule() ? TransientSuppressor::VadMode::kRnnVad : TransientSuppressor::VadMode::kDefault;
  // A mode change forces a new suppressor below, since the mode is only given at creation.
  const bool mode_changed = vad_mode != transient_suppressor_vad_mode_;
  transient_suppressor_vad_mode_ = vad_mode;
  // The kill switch field trial overrides the config and keeps the suppressor off.
  if (config_.transient_suppression.enabled && !constants_.transient_suppressor_forced_off) {
    if (!submodules_.transient_suppressor || mode_changed) {
      submodules_.transient_suppressor =
          CreateTransientSuppressor(submodule_creation_override_, vad_mode, FullBandProcessingRate(),
                                    split_sample_rate_hz(), static_cast<int>(num_processing_channels()));
      // Creation may return null; the module then runs without transient suppression.
      if (!submodules_.transient_suppressor) {
        RTC_LOG(LS_WARNING) << "No transient suppressor created (probably disabled)";
      }
    } else {
      submodules_.transient_suppressor->Initialize(FullBandProcessingRate(), split_sample_rate_hz(),
                                                   static_cast<int>(num_processing_channels()));
    }
  } else {
    submodules_.transient_suppressor.reset();
  }
}

void AudioProcessingImpl::InitializeHighPassFilter(bool forced_reset) {
  // Also needed for the full echo canceller with enforced filtering; mobile mode does not add this
  // case.
  const bool needed = submodule_states_.HighPassFilteringRequired() ||
                      (config_.echo_canceller.enabled && config_.echo_canceller.enforce_high_pass_filtering &&
                       !config_.echo_canceller.mobile_mode);
  if (!needed) {
    submodules_.high_pass_filter.reset();
    return;
  }
  // Full band is used unless the kill switch field trial enforces split-band filtering; full band
  // uses output channels, split band uses processing channels.
  const bool full_band = config_.high_pass_filter.full_band && !constants_.enforce_split_band_hpf;
  const int rate = full_band ? FullBandProcessingRate() : split_sample_rate_hz();
  const size_t channels = full_band ? num_output_channels() : num_processing_channels();
  // The filter is rebuilt on a rate or channel change or when forced. InitializeLocked forces it;
  // ApplyConfig does not, so config-only changes keep the filter state.
  if (!submodules_.high_pass_filter || high_pass_filter_rate_ != rate ||
      submodules_.high_pass_filter->num_channels() != channels || forced_reset) {
    submodules_.high_pass_filter =
        std::make_unique<HighPassFilter>(channels, HighPassFilter::CoefficientsForRate(rate));
    high_pass_filter_rate_ = rate;
  }
}

void AudioProcessingImpl::InitializeEchoDetector() {
  if (!submodules_.echo_detector) return;
  // The detector sees one channel on both sides, at the full-band capture rate and the render
  // processing rate.
  submodules_.echo_detector->Initialize(FullBandProcessingRate(), 1,
                                        formats_.render_processing_format.sample_rate_hz(), 1);
}

void AudioProcessingImpl::InitializeEchoController() {
  // An injected factory takes priority. Without one, the block canceller runs when the echo
  // canceller is on and mobile mode is off.
  if (echo_control_factory_ || (config_.echo_canceller.enabled && !config_.echo_canceller.mobile_mode)) {
    if (echo_control_factory_) {
      submodules_.echo_controller =
          echo_control_factory_->Create(processing_sample_rate_hz(), static_cast<int>(num_render_channels()),
                                        static_cast<int>(num_processing_channels()));
    } else {
      // Without an injected factory the module runs the engine's own block
      // canceller with its defaults; the multichannel record takes over once
      // the render content turns multichannel, unless the kill switch was set.
      absl::optional<EchoCanceller3Config> multichannel_config;
      if (use_setup_specific_default_aec3_config_)
        multichannel_config = EchoCanceller3::MultichannelDefaultConfig();
      submodules_.echo_controller = std::make_unique<EchoCanceller3>(
          EchoCanceller3Config(), multichannel_config, processing_sample_rate_hz(), num_render_channels(),
          num_processing_channels());
    }
    // The linear output buffer is a fixed 16 kHz buffer with one channel per processing channel,
    // kept only while a controller exists.
    if (config_.echo_canceller.export_linear_output && submodules_.echo_controller) {
      const size_t channels = num_processing_channels();
      capture_.linear_aec_output = std::make_unique<AudioBuffer>(16000, channels, 16000, channels, 16000, channels);
    } else {
      capture_.linear_aec_output.reset();
    }
    // Without a controller nothing may act as if one ran (mono processing,
    // render at the capture rate).
    capture_nonlocked_.echo_controller_enabled = static_cast<bool>(submodules_.echo_controller);
    submodules_.echo_control_mobile.reset();
    aecm_render_signal_queue_.reset();
    return;
  }

  // From here no full echo controller runs, so mono forcing and render-at-capture-rate no longer
  // apply.
  submodules_.echo_controller.reset();
  capture_nonlocked_.echo_controller_enabled = false;
  capture_.linear_aec_output.reset();

  if (!config_.echo_canceller.enabled) {
    submodules_.echo_control_mobile.reset();
    aecm_render_signal_queue_.reset();
    return;
  }

  if (config_.echo_canceller.mobile_mode) {
    // One element holds kMaxBandFrames samples for each output and render channel pair, and never
    // fewer than one sample.
    const size_t element_size =
        std::max<size_t>(1, EchoControlMobileImpl::kMaxBandFrames * num_output_channels() * num_render_channels());
    aecm_render_signal_queue_ = std::make_unique<SwapQueue<std::vector<int16_t>>>(
        kRenderSignalQueueSize, std::vector<int16_t>(element_size));
    aecm_render_queue_buffer_.resize(element_size);
    aecm_capture_queue_buffer_.resize(element_size);
    submodules_.echo_control_mobile = std::make_unique<EchoControlMobileImpl>();
    submodules_.echo_control_mobile->Initialize(split_sample_rate_hz(), num_render_channels(),
                                                num_output_channels());
  }
}

void AudioProcessingImpl::InitializeGainController2() {
  // Turning gain controller 2 off drops it; the voice activity detector is handled separately.
  if (!config_.gain_controller2.enabled) {
    submodules_.gain_controller2.reset();
    return;
  }
  // Input volume settings come from the experiment override when one exists, otherwise from
  // defaults.
  const InputVolumeController::Config input_volume_config =
      gain_controller2_experiment_params_ && gain_controller2_experiment_params_->agc2_config
          ? gain_controller2_experiment_params_->agc2_config->input_volume_controller
          : InputVolumeController::Config();
  submodules_.gain_controller2 = std::make_unique<GainController2>(
      ToGainController2Config(config_.gain_controller2), input_volume_config, FullBandProcessingRate(),
      static_cast<int>(num_output_channels()), /*use_internal_vad=*/!UseApmVadSubmodule());
  submodules_.gain_controller2->SetCaptureOutputUsed(capture_.capture_output_used);
}

void AudioProcessingImpl::InitializeVoiceActivityDetector() {
  // A detector already present is only reinitialized with the rate. A new one needs gain
  // controller 2's CPU features, so without that controller none is made.
  if (!UseApmVadSubmodule()) {
    submodules_.voice_activity_detector.reset();
    return;
  }
  if (submodules_.voice_activity_detector) {
    submodules_.voice_activity_detector->Initialize(FullBandProcessingRate());
  } else if (submodules_.gain_controller2) {
    submodules_.voice_activity_detector = std::make_unique<VoiceActivityDetectorWrapper>(
        submodules_.gain_controller2->GetCpuFeatures(), FullBandProcessingRate());
  }
}

void AudioProcessingImpl::InitializeNoiseSuppressor() {
  // Rebuilt on every call, so the suppressor's state restarts even when only the level changed.
  submodules_.noise_suppressor.reset();
  if (config_.noise_suppression.enabled) {
    submodules_.noise_suppressor = std::make_unique<NoiseSuppressor>(
        static_cast<int>(config_.noise_suppression.level), processing_sample_rate_hz(), num_processing_channels());
  }
}

void AudioProcessingImpl::InitializePostProcessors() {
  const int full_band_rate = FullBandProcessingRate();
  const int channels = static_cast<int>(num_processing_channels());
  // Analyzer and post processor run at the full-band rate with processing channels; the render pre
  // processor uses the render processing format.
  if (submodules_.capture_analyzer) submodules_.capture_analyzer->Initialize(full_band_rate, channels);
  if (submodules_.capture_post_processor) submodules_.capture_post_processor->Initialize(full_band_rate, channels);
  if (submodules_.render_pre_processor) {
    submodules_.render_pre_processor->Initialize(formats_.render_processing_format.sample_rate_hz(),
                                                 static_cast<int>(formats_.render_processing_format.num_channels()));
  }
}

void AudioProcessingImpl::InitializeCaptureLevelsAdjuster() {
  // One adjuster serves both the pre-amplifier and capture level adjustment, and it is dropped
  // only when both are off.
  if (!config_.pre_amplifier.enabled && !config_.capture_level_adjustment.enabled) {
    submodules_.capture_levels_adjuster.reset();
    return;
  }
  // Both gains multiply: a fixed gain of 2.0 and a pre gain of 0.5 give 1.0.
  float pre_gain = 1.0f;
  if (config_.pre_amplifier.enabled) pre_gain *= config_.pre_amplifier.fixed_gain_factor;
  if (config_.capture_level_adjustment.enabled) pre_gain *= config_.capture_level_adjustment.pre_gain_factor;
  submodules_.capture_levels_adjuster = std::make_unique<CaptureLevelsAdjuster>(
      config_.capture_level_adjustment.analog_mic_gain_emulation.enabled,
      config_.capture_level_adjustment.analog_mic_gain_emulation.initial_level, pre_gain,
      config_.capture_level_adjustment.post_gain_factor);
}

// ---- Configuration.

void AudioProcessingImpl::ApplyConfig(const Config& config) {
  MutexLock lock_render(&mutex_render_);
  MutexLock lock_capture(&mutex_capture_);
  ApplyConfigLocked(config);
}

void AudioProcessingImpl::ApplyConfigLocked(const Config& config) {
  // Clamped and adjusted the same way as in the constructor, so the stored config is always the
  // adjusted form.
  const Config adjusted = AdjustConfig(ClampConfigRanges(config), gain_controller2_experiment_params_);
  RTC_LOG(LS_INFO) << "AudioProcessing::ApplyConfig: " << adjusted.ToString();

  // Only these pipeline fields trigger the full reinitialization at the end.
  const bool pipeline_changed =
      config_.pipeline.multi_channel_render != adjusted.pipeline.multi_channel_render ||
      config_.pipeline.multi_channel_capture != adjusted.pipeline.multi_channel_capture ||
      config_.pipeline.maximum_internal_processing_rate != adjusted.pipeline.maximum_internal_processing_rate ||
      config_.pipeline.capture_downmix != adjusted.pipeline.capture_downmix;
  const bool echo_changed = config_.echo_canceller.enabled != adjusted.echo_canceller.enabled ||
                            config_.echo_canceller.mobile_mode != adjusted.echo_canceller.mobile_mode;
  const bool agc1_changed = config_.gain_controller1 != adjusted.gain_controller1;
  const bool agc2_changed = config_.gain_controller2 != adjusted.gain_controller2;
  const bool ns_changed = config_.noise_suppression.enabled != adjusted.noise_suppression.enabled ||
                          config_.noise_suppression.level != adjusted.noise_suppression.level;
  const bool ts_changed = config_.transient_suppression.enabled != adjusted.transient_suppression.enabled;
  const bool pre_amplifier_changed =
      config_.pre_amplifier.enabled != adjusted.pre_amplifier.enabled ||
      config_.pre_amplifier.fixed_gain_factor != adjusted.pre_amplifier.fixed_gain_factor;
  const bool gain_adjustment_changed = config_.capture_level_adjustment != adjusted.capture_level_adjustment;

  // Stored before the initializers run, because each one reads config_.
  config_ = adjusted;

  if (echo_changed) InitializeEchoController();
  if (ns_changed) InitializeNoiseSuppressor();
  if (ts_changed) InitializeTransientSuppressor();
  // Runs on every call without forcing, so the filter is rebuilt only when its rate or channels
  // change.
  InitializeHighPassFilter(false);
  if (agc1_changed) InitializeGainController1();

  // Runs after the assignment, so an invalid gain controller 2 section is replaced by defaults
  // before that controller is built.
  if (!GainController2::Validate(ToGainController2Config(config_.gain_controller2))) {
    RTC_LOG(LS_ERROR) << "Invalid Gain Controller 2 config; using the default config.";
    config_.gain_controller2 = Config::GainController2();
  }
  // A transient suppression change also changes UseApmVadSubmodule, so gain controller 2 and the
  // VAD are rebuilt with it.
  if (agc2_changed || ts_changed) {
    InitializeGainController2();
    InitializeVoiceActivityDetector();
  }
  if (pre_amplifier_changed || gain_adjustment_changed) InitializeCaptureLevelsAdjuster();

  // Last, so that the new buffers see every submodule change.
  if (pipeline_changed) InitializeLocked(formats_.api_format);
}

AudioProcessing::Config AudioProcessingImpl::GetConfig() const {
  // Both locks are held so the copy does not overlap an ApplyConfig.
  MutexLock lock_render(&mutex_render_);
  MutexLock lock_capture(&mutex_capture_);
  return config_;
}

// ---- Recorder.

bool AudioProcessingImpl::CreateAndAttachRecorder(absl::string_view /*file_name*/, int64_t /*max_log_size_bytes*/,
                                                  TaskQueueBase* /*worker_queue*/) {
  // No recorder can be made from a file in this engine.
  return false;
}

bool AudioProcessingImpl::CreateAndAttachRecorder(FILE* /*handle*/, int64_t /*max_log_size_bytes*/,
                                                  TaskQueueBase* /*worker_queue*/) {
  // No recorder is made from a file handle either; the caller must use AttachRecorder.
  return false;
}

void AudioProcessingImpl::AttachRecorder(std::unique_ptr<ProcessingRecorder> recorder) {
  std::unique_ptr<ProcessingRecorder> previous;
  {
    MutexLock lock_render(&mutex_render_);
    MutexLock lock_capture(&mutex_capture_);
    // The old recorder is held in a local so that it is destroyed after the locks are released.
    previous = std::move(recorder_);
    recorder_ = std::move(recorder);
    if (recorder_) {
      // Forced, so the new recorder starts with a full config record even if it equals the last
      // one written to the previous recorder.
      WriteRecorderConfig(/*forced=*/true);
      recorder_->WriteInitMessage(formats_.api_format, rtc::ovelo::WallClockMillis());
    }
  }
  // The previous recorder may block while it finishes; not under the locks.
  previous.reset();
}

void AudioProcessingImpl::DetachRecorder() {
  std::unique_ptr<ProcessingRecorder> detached;
  {
    MutexLock lock_render(&mutex_render_);
    MutexLock lock_capture(&mutex_capture_);
    // Moved out under the locks and destroyed outside them, as in AttachRecorder.
    detached = std::move(recorder_);
  }
  detached.reset();
}

void AudioProcessingImpl::WriteRecorderConfig(bool forced) {
  // The record is built from the live submodules and config; it is written only when it differs
  // from the last one written, or when forced.
  if (!recorder_) return;
  RecorderConfigRecord record;
  if (submodules_.capture_post_processor) record.experiments_description += "CapturePostProcessor;";
  if (submodules_.render_pre_processor) record.experiments_description += "RenderPreProcessor;";
  if (capture_nonlocked_.echo_controller_enabled) record.experiments_description += "EchoController;";
  if (config_.gain_controller2.enabled) record.experiments_description += "GainController2;";

  record.echo_canceller_enabled = config_.echo_canceller.enabled;
  if (submodules_.echo_control_mobile) {
    record.mobile_echo_enabled = true;
    record.mobile_comfort_noise = submodules_.echo_control_mobile->is_comfort_noise_enabled();
    record.mobile_routing_mode = static_cast<int>(submodules_.echo_control_mobile->routing_mode());
  }
  if (submodules_.gain_control) {
    record.gain_control_enabled = true;
    record.gain_control_mode = submodules_.gain_control->mode();
    record.gain_control_limiter = submodules_.gain_control->is_limiter_enabled();
  }
  record.high_pass_filter_enabled = config_.high_pass_filter.enabled;
  record.noise_suppression_enabled = config_.noise_suppression.enabled;
  record.noise_suppression_level = static_cast<int>(config_.noise_suppression.level);
  record.transient_suppression_enabled = config_.transient_suppression.enabled;
  record.analog_gain_manager_enabled = static_cast<bool>(submodules_.agc_manager);
  record.pre_amplifier_enabled = config_.pre_amplifier.enabled;
  record.pre_amplifier_fixed_gain_factor = config_.pre_amplifier.fixed_gain_factor;

  // The last record written is kept in recorder_config_ so that repeated calls with no change
  // write nothing.
  if (!forced && record == recorder_config_) return;
  recorder_->WriteConfig(record);
  recorder_config_ = record;
}

bool RecorderConfigRecord::operator==(const RecorderConfigRecord& other) const {
  // Compares every field, including the echo fields that WriteRecorderConfig does not fill, such
  // as echo_delay_agnostic.
  return echo_canceller_enabled == other.echo_canceller_enabled &&
         echo_delay_agnostic == other.echo_delay_agnostic &&
         echo_drift_compensation == other.echo_drift_compensation &&
         echo_extended_filter == other.echo_extended_filter &&
         echo_suppression_level == other.echo_suppression_level && mobile_echo_enabled == other.mobile_echo_enabled &&
         mobile_comfort_noise == other.mobile_comfort_noise && mobile_routing_mode == other.mobile_routing_mode &&
         gain_control_enabled == other.gain_control_enabled && gain_control_mode == other.gain_control_mode &&
         gain_control_limiter == other.gain_control_limiter &&
         high_pass_filter_enabled == other.high_pass_filter_enabled &&
         noise_suppression_enabled == other.noise_suppression_enabled &&
         noise_suppression_level == other.noise_suppression_level &&
         transient_suppression_enabled == other.transient_suppression_enabled &&
         analog_gain_manager_enabled == other.analog_gain_manager_enabled &&
         pre_amplifier_enabled == other.pre_amplifier_enabled &&
         pre_amplifier_fixed_gain_factor == other.pre_amplifier_fixed_gain_factor &&
         experiments_description == other.experiments_description;
}

// ---- Test views.

AudioProcessingImpl::SubmodulePresence AudioProcessingImpl::submodule_presence_for_testing() const {
  // Both locks are held so the snapshot cannot overlap a reinitialization.
  MutexLock lock_render(&mutex_render_);
  MutexLock lock_capture(&mutex_capture_);
  SubmodulePresence presence;
  presence.agc_manager = !!submodules_.agc_manager;
  presence.gain_control = !!submodules_.gain_control;
  presence.gain_controller2 = !!submodules_.gain_controller2;
  presence.voice_activity_detector = !!submodules_.voice_activity_detector;
  presence.high_pass_filter = !!submodules_.high_pass_filter;
  presence.echo_controller = !!submodules_.echo_controller;
  presence.echo_control_mobile = !!submodules_.echo_control_mobile;
  presence.noise_suppressor = !!submodules_.noise_suppressor;
  presence.transient_suppressor = !!submodules_.transient_suppressor;
  presence.capture_levels_adjuster = !!submodules_.capture_levels_adjuster;
  presence.capture_fullband_audio = !!capture_.capture_fullband_audio;
  return presence;
}

std::vector<const void*> AudioProcessingImpl::submodule_addresses_for_testing() const {
  MutexLock lock_render(&mutex_render_);
  MutexLock lock_capture(&mutex_capture_);
  // A fixed order, so comparing two calls shows which objects were rebuilt and which were kept.
  return {submodules_.agc_manager.get(),        submodules_.gain_control.get(),
          submodules_.gain_controller2.get(),   submodules_.voice_activity_detector.get(),
          submodules_.high_pass_filter.get(),   submodules_.echo_controller.get(),
          submodules_.echo_control_mobile.get(), submodules_.noise_suppressor.get(),
          submodules_.transient_suppressor.get(), submodules_.capture_levels_adjuster.get(),
          capture_.capture_audio.get(),         render_.render_audio.get()};
}

int AudioProcessingImpl::capture_processing_rate_for_testing() const { return processing_sample_rate_hz(); }
// The cached value from StoreFormatCounts, not the format itself.
int AudioProcessingImpl::render_processing_rate_for_testing() const { return render_processing_rate_; }

}  // namespace ovelo
}  // namespace vrtc
