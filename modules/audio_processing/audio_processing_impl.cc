// Construction, set-up of the submodules for the formats in use, the
// configuration hooks and the statistics. The per-chunk paths are in
// audio_processing_stream_paths.cc.
#include "modules/audio_processing/audio_processing_impl.h"

#include <errno.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <utility>

#include "common_audio/audio_converter.h"
#include "modules/audio_processing/aec3/aec3_settings.h"
#include "modules/audio_processing/aec3/echo_canceller3.h"
#include "modules/audio_processing/agc/agc_manager_direct.h"
#include "modules/audio_processing/agc2/gain_applier.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/echo_cancellation_impl.h"
#include "modules/audio_processing/echo_control_mobile_impl.h"
#include "modules/audio_processing/gain_control_impl.h"
#include "modules/audio_processing/gain_controller2.h"
#include "modules/audio_processing/high_pass_filter.h"
#include "modules/audio_processing/howling_detector/qz_howling_detector.h"
#include "modules/audio_processing/include/config.h"
#include "modules/audio_processing/noise_suppression.h"
#include "modules/audio_processing/residual_echo_detector.h"
#include "modules/audio_processing/rms_level.h"
#include "modules/audio_processing/transient/transient_suppressor.h"
#include "modules/audio_processing/voice_detection.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/field_trial.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {

// Capacity, in entries, of each render-to-capture swap queue built below; each entry carries one
// render chunk, so the capture side can lag the render side by up to this many chunks before
// inserts fail.
constexpr size_t kRenderQueueEntries = 100;
// One band of 10 ms at 16 kHz, the most any band holds.
constexpr size_t kMaxBandFrames = 160;
// The residual echo detector gets up to 10 ms at 48 kHz.
constexpr size_t kMaxFullBandFrames = 480;

// Picks the lowest of 16, 32 and 48 kHz that is at least minimum_rate, capped at upper_limit. With
// splitting and a 32 kHz cap, a 48 kHz minimum gives 32000; without splitting, 44100 gives 48000
// and 8000 gives 16000.
int SuitableProcessRate(int minimum_rate, int max_splitting_rate, bool band_splitting_required) {
  // Only when some band-split submodule runs may the internal rate be held below 48 kHz by the
  // pipeline's maximum.
  const int upper_limit = band_splitting_required ? max_splitting_rate : 48000;
  for (int rate : {16000, 32000, 48000}) {
    if (rate >= upper_limit) return upper_limit;
    if (rate >= minimum_rate) return rate;
  }
  return upper_limit;
}

// Copies the public gain controller 2 group field by field into the controller's own config type,
// so that it can be checked with Validate before use.
GainController2::Config ToGainController2Config(const AudioProcessing::Config::GainController2& group) {
  GainController2::Config config;
  config.enabled = group.enabled;
  config.fixed_digital.gain_db = group.fixed_digital.gain_db;
  config.adaptive_digital.enabled = group.adaptive_digital.enabled;
  // The level estimator enum is cast by its numeric value, so both enums must keep the same order
  // of values.
  config.adaptive_digital.level_estimator =
      static_cast<GainController2::Config::AdaptiveDigital::LevelEstimator>(group.adaptive_digital.level_estimator);
  config.adaptive_digital.use_saturation_protector = group.adaptive_digital.use_saturation_protector;
  config.adaptive_digital.extra_saturation_margin_db = group.adaptive_digital.extra_saturation_margin_db;
  return config;
}

}  // namespace

// ---- Builder

AudioProcessingBuilder::AudioProcessingBuilder() = default;
AudioProcessingBuilder::~AudioProcessingBuilder() = default;

// Each builder setter moves its argument into the builder and returns the builder, so calls can be
// chained before Create.
AudioProcessingBuilder& AudioProcessingBuilder::SetEchoControlFactory(std::unique_ptr<EchoControlFactory> factory) {
  echo_control_factory_ = std::move(factory);
  return *this;
}
AudioProcessingBuilder& AudioProcessingBuilder::SetCapturePostProcessing(
    std::unique_ptr<CustomProcessing> processing) {
  capture_post_processing_ = std::move(processing);
  return *this;
}
AudioProcessingBuilder& AudioProcessingBuilder::SetRenderPreProcessing(std::unique_ptr<CustomProcessing> processing) {
  render_pre_processing_ = std::move(processing);
  return *this;
}
AudioProcessingBuilder& AudioProcessingBuilder::SetEchoDetector(rtc::scoped_refptr<EchoDetector> detector) {
  echo_detector_ = std::move(detector);
  return *this;
}
AudioProcessingBuilder& AudioProcessingBuilder::SetCaptureAnalyzer(std::unique_ptr<CustomAudioAnalyzer> analyzer) {
  capture_analyzer_ = std::move(analyzer);
  return *this;
}
// A null pointer here makes the constructor fall back to the process-wide instance.
AudioProcessingBuilder& AudioProcessingBuilder::SetGlobalConfig(VexoGlobalConfig* global_config) {
  global_config_ = global_config;
  return *this;
}

// Builds the module from the parts collected so far, moving them out of the builder, and runs a
// first set-up with default formats.
rtc::scoped_refptr<AudioProcessing> AudioProcessingBuilder::Create() {
  vrtc::Config options;
  rtc::scoped_refptr<AudioProcessingImpl> apm = rtc::make_ref_counted<AudioProcessingImpl>(
      options, std::move(echo_control_factory_), std::move(capture_post_processing_),
      std::move(render_pre_processing_), std::move(echo_detector_), std::move(capture_analyzer_), global_config_);
  // A failed first set-up yields null rather than a module in an unknown state.
  if (apm->Initialize() != AudioProcessing::kNoError) return nullptr;
  return apm;
}

// ---- Runtime-setting queue

bool AudioProcessingImpl::RuntimeSettingQueue::Insert(RuntimeSetting* setting) {
  // The mutex covers both the make-room and insert steps, so no other inserter can refill the
  // freed slot between them.
  std::lock_guard<std::mutex> lock(lock_);
  RuntimeSetting discarded;
  // Up to ten rounds: each failed insert drops the oldest setting to make room, so a new setting
  // wins over stale ones.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (queue_.Insert(setting)) return true;
    if (queue_.Remove(&discarded)) {
      RTC_LOG(LS_ERROR) << "The runtime settings queue is full. Oldest setting discarded.";
    }
  }
  // Last attempt after the rounds; if even this fails, the setting is lost and the caller sees
  // false.
  if (queue_.Insert(setting)) return true;
  RTC_LOG(LS_ERROR) << "Cannot enqueue a new runtime setting.";
  return false;
}

// Pops one setting under the same mutex as Insert; returns false when the queue is empty.
bool AudioProcessingImpl::RuntimeSettingQueue::Remove(RuntimeSetting* setting) {
  std::lock_guard<std::mutex> lock(lock_);
  return queue_.Remove(setting);
}

// ---- Submodule states

bool AudioProcessingImpl::SubmoduleStates::Differs(const SubmoduleStates& o) const {
  // Compares the twelve processing flags; the presence flags for the custom analyzer and
  // processors and first_update are not part of the comparison.
  return high_pass_filter_enabled != o.high_pass_filter_enabled ||
         legacy_echo_canceller_present != o.legacy_echo_canceller_present ||
         mobile_echo_control_present != o.mobile_echo_control_present ||
         residual_echo_detector_enabled != o.residual_echo_detector_enabled ||
         howling_detector_flag != o.howling_detector_flag ||
         noise_suppressor_present != o.noise_suppressor_present ||
         gain_control_enabled != o.gain_control_enabled || gain_controller2_enabled != o.gain_controller2_enabled ||
         pre_amplifier_enabled != o.pre_amplifier_enabled || echo_controller_enabled != o.echo_controller_enabled ||
         voice_detection_enabled != o.voice_detection_enabled ||
         transient_suppressor_enabled != o.transient_suppressor_enabled;
}

// True when any submodule that works on split bands runs on capture. The echo controller counts
// only when the caller also reports it active, since it can be enabled without running.
bool AudioProcessingImpl::SubmoduleStates::CaptureMultiBandProcessingActive(bool echo_controller_active) const {
  return high_pass_filter_enabled || legacy_echo_canceller_present || mobile_echo_control_present ||
         noise_suppressor_present || gain_control_enabled || (echo_controller_enabled && echo_controller_active);
}

// Starts from a copy of the stored record so fields not refreshed here, such as the custom
// processor flags and first_update, carry over unchanged.
AudioProcessingImpl::SubmoduleStates AudioProcessingImpl::CurrentSubmoduleStates() const {
  SubmoduleStates next = submodule_states_;
  next.high_pass_filter_enabled = config_.high_pass_filter.enabled;
  next.legacy_echo_canceller_present = echo_cancellation_ != nullptr;
  next.mobile_echo_control_present = echo_control_mobile_ != nullptr;
  next.residual_echo_detector_enabled = config_.residual_echo_detector.enabled;
  next.howling_detector_flag = config_.howling_detector.enabled;
  next.noise_suppressor_present = noise_suppressor_ != nullptr;
  // Read from the gain control object itself, since its enabled state is set through the
  // GainControl interface, not config_.
  next.gain_control_enabled = gain_control_->is_enabled();
  next.gain_controller2_enabled = config_.gain_controller2.enabled;
  next.pre_amplifier_enabled = config_.pre_amplifier.enabled;
  next.echo_controller_enabled = echo_controller_enabled_;
  next.voice_detection_enabled = config_.voice_detection.enabled;
  next.transient_suppressor_enabled = transient_suppressor_enabled_;
  return next;
}

// Reports a pending change without storing anything; the first call after construction always
// reports one.
bool AudioProcessingImpl::SubmoduleStatesWouldChange() const {
  return submodule_states_.first_update || CurrentSubmoduleStates().Differs(submodule_states_);
}

// Refreshes the stored flags and returns whether anything changed. The first call returns true
// even when every flag matches the defaults.
bool AudioProcessingImpl::UpdateSubmoduleStates() {
  const SubmoduleStates next = CurrentSubmoduleStates();
  const bool changed = next.Differs(submodule_states_) || submodule_states_.first_update;
  // Written only on a change: the render path reads the record under the
  // render lock alone.
  if (changed) {
    submodule_states_ = next;
    submodule_states_.first_update = false;
  }
  return changed;
}

// ---- Construction

AudioProcessingImpl::AudioProcessingImpl(const vrtc::Config& options,
                                         std::unique_ptr<EchoControlFactory> echo_control_factory,
                                         std::unique_ptr<CustomProcessing> capture_post_processor,
                                         std::unique_ptr<CustomProcessing> render_pre_processor,
                                         rtc::scoped_refptr<EchoDetector> echo_detector,
                                         std::unique_ptr<CustomAudioAnalyzer> capture_analyzer,
                                         VexoGlobalConfig* global_config)
    : global_config_(global_config != nullptr ? global_config : VexoGlobalConfig::GetInstance()),
      echo_control_factory_(std::move(echo_control_factory)),
      capture_post_processor_(std::move(capture_post_processor)),
      render_pre_processor_(std::move(render_pre_processor)),
      capture_analyzer_(std::move(capture_analyzer)),
      capture_input_rms_(new RmsLevel()),
      capture_output_rms_(new RmsLevel()) {
  // These three flags are fixed for the module's life, since the processors are only ever handed
  // over at construction.
  submodule_states_.capture_post_processor_present = capture_post_processor_ != nullptr;
  submodule_states_.render_pre_processor_present = render_pre_processor_ != nullptr;
  submodule_states_.capture_analyzer_present = capture_analyzer_ != nullptr;
  // Every API stream starts as 16 kHz mono until a caller supplies real formats.
  for (StreamConfig& stream : api_format_.streams) stream = StreamConfig(16000, 1);

  // Startup and clipping levels are stored here and used only if the analog gain control manager
  // is ever built.
  const ExperimentalAgc& experimental_agc = options.Get<ExperimentalAgc>();
  startup_min_volume_ = experimental_agc.startup_min_volume;
  clipped_level_min_ = experimental_agc.clipped_level_min;
  // The analog gain control manager is not built on this platform; the
  // key can only switch it off.
  use_experimental_agc_ = false;
  if (GetConfigValue("disable_experimental_agc") == "true") use_experimental_agc_ = false;
  // The field trials are kill switches: a trial that is enabled turns multi-channel support off.
  multi_channel_render_support_ = !IsFieldTrialEnabled("VRTC-ApmExperimentalMultiChannelRenderKillSwitch");
  multi_channel_capture_support_ = !IsFieldTrialEnabled("VRTC-ApmExperimentalMultiChannelCaptureKillSwitch");

  // With a factory, the echo controller counts as enabled from the start, before it is built in
  // InitializeEchoController.
  echo_controller_enabled_ = echo_control_factory_ != nullptr;

  // The wrapper keeps a raw pointer to the gain control, so the gain control must be made first
  // and outlive it.
  gain_control_.reset(new GainControlImpl());
  gain_control_for_experimental_agc_.reset(new GainControlForExperimentalAgc(gain_control_.get()));

  // A detector given by the caller takes precedence over the two built-in detector types chosen by
  // the global config.
  if (echo_detector) {
    residual_echo_detector_ = std::move(echo_detector);
  } else if (global_config_->ResidualEchoDetectorV2) {
    RTC_LOG(LS_INFO) << "create ResidualEchoDetectorV2";
    residual_echo_detector_ = rtc::make_ref_counted<ResidualEchoDetectorV2>();
    // Remembers which built-in detector type is in use.
    residual_echo_detector_is_v2_ = true;
  } else {
    RTC_LOG(LS_INFO) << "create ResidualEchoDetector";
    residual_echo_detector_ = rtc::make_ref_counted<ResidualEchoDetector>();
  }

  gain_controller2_.reset(new GainController2());

  RTC_LOG(LS_INFO) << "Capture analyzer activated: " << (capture_analyzer_ != nullptr)
                   << "\nCapture post processor activated: " << (capture_post_processor_ != nullptr)
                   << "\nRender pre processor activated: " << (render_pre_processor_ != nullptr);

  // Looked up once, so that the capture thread never builds a name.
  input_level_average_histogram_ = GetCountsHistogram("VRTC.Audio.ApmCaptureInputLevelAverageRms", 1, 127, 64);
  // Each histogram counts values from 1 to 127 in 64 buckets.
  input_level_peak_histogram_ = GetCountsHistogram("VRTC.Audio.ApmCaptureInputLevelPeakRms", 1, 127, 64);
  output_level_average_histogram_ = GetCountsHistogram("VRTC.Audio.ApmCaptureOutputLevelAverageRms", 1, 127, 64);
  output_level_peak_histogram_ = GetCountsHistogram("VRTC.Audio.ApmCaptureOutputLevelPeakRms", 1, 127, 64);

  // Takes both locks itself; no other thread can reach the object yet, so nothing contends for
  // them.
  SetExtraOptions(options);
  // Config changes from the global config only raise a flag under the capture lock; the work
  // happens later.
  global_config_->SignalConfigChanged.connect(this, &AudioProcessingImpl::onSDKConfigChanged);
}

// Teardown order matters: both the manager and the wrapper hold raw pointers to gain_control_,
// which the default member destruction would otherwise remove first.
AudioProcessingImpl::~AudioProcessingImpl() {
  // The manager and the wrapper refer to the gain control; they go first.
  agc_manager_.reset();
  gain_control_for_experimental_agc_.reset();
}

// ---- Set-up

int AudioProcessingImpl::Initialize() {
  // Render lock first, then capture lock; every method here that takes both keeps this order,
  // which rules out deadlock between them.
  std::lock_guard<std::mutex> render(render_lock_);
  std::lock_guard<std::mutex> capture(capture_lock_);
  return InitializeLocked();
}

// Same as above but with caller-supplied formats; fails without changing the current format when
// they are invalid.
int AudioProcessingImpl::Initialize(const ProcessingConfig& processing_config) {
  std::lock_guard<std::mutex> render(render_lock_);
  std::lock_guard<std::mutex> capture(capture_lock_);
  return InitializeLocked(processing_config);
}

// Translates layouts into channel counts and keyboard flags. Render output always mirrors render
// input, so no render conversion is asked for.
int AudioProcessingImpl::Initialize(int capture_input_sample_rate_hz, int capture_output_sample_rate_hz,
                                    int render_sample_rate_hz, ChannelLayout capture_input_layout,
                                    ChannelLayout capture_output_layout, ChannelLayout render_input_layout) {
  ProcessingConfig config;
  config.input_stream() = StreamConfig(capture_input_sample_rate_hz, NumChannelsForLayout(capture_input_layout),
                                       LayoutHasKeyboard(capture_input_layout));
  config.output_stream() = StreamConfig(capture_output_sample_rate_hz, NumChannelsForLayout(capture_output_layout),
                                        LayoutHasKeyboard(capture_output_layout));
  config.reverse_input_stream() = StreamConfig(render_sample_rate_hz, NumChannelsForLayout(render_input_layout),
                                               LayoutHasKeyboard(render_input_layout));
  config.reverse_output_stream() = config.reverse_input_stream();
  // Goes through the locking overload, so this method must not be called with either lock held.
  return Initialize(config);
}

// Validates the formats, stores them, derives capture, render and split rates, then rebuilds the
// buffers and submodules.
int AudioProcessingImpl::InitializeLocked(const ProcessingConfig& config) {
  // Refreshed first because the band-splitting choice below reads these flags.
  UpdateSubmoduleStates();
  for (const StreamConfig& stream : config.streams) {
    // A stream with channels needs a positive rate; a stream with zero channels is unused and its
    // rate is not checked.
    if (stream.num_channels() > 0 && stream.sample_rate_hz() <= 0) return kBadSampleRateError;
  }
  const size_t num_in = config.input_stream().num_channels();
  const size_t num_out = config.output_stream().num_channels();
  if (num_in == 0) return kBadNumberChannelsError;
  // Output may be mono or keep the input channel count: for 2 input channels, 1 or 2 output
  // channels pass, 3 fails.
  if (!(num_out == 1 || num_out == num_in)) return kBadNumberChannelsError;

  // Stored only after validation, so a rejected config leaves the previous format untouched.
  api_format_ = config;

  // Any value other than 32000 in the pipeline setting means 48 kHz.
  const int max_splitting_rate = config_.pipeline.maximum_internal_processing_rate == 32000 ? 32000 : 48000;
  const bool band_splitting_required = submodule_states_.CaptureMultiBandSubModulesActive() ||
                                       submodule_states_.RenderMultiBandSubModulesActive();
  // The lower of input and output rates sets the floor, so 48 kHz in and 16 kHz out runs at 16 kHz
  // and only resamples once.
  const int capture_rate =
      SuitableProcessRate(std::min(config.input_stream().sample_rate_hz(), config.output_stream().sample_rate_hz()),
                          max_splitting_rate, band_splitting_required);
  capture_processing_format_ = StreamConfig(capture_rate);

  int render_rate;
  if (!echo_controller_enabled_) {
    render_rate = SuitableProcessRate(
        std::min(config.reverse_input_stream().sample_rate_hz(), config.reverse_output_stream().sample_rate_hz()),
        max_splitting_rate, band_splitting_required);
  } else {
    // With an echo controller the render side runs at the capture rate, so both sides of the echo
    // path share sample timing.
    render_rate = capture_rate;
  }
  if (capture_rate == 8000) {
    render_rate = 8000;
  } else {
    // Render never runs below 16 kHz.
    render_rate = std::max(render_rate, 16000);
  }

  // Render audio is resampled and downmixed only when a render submodule works on bands; otherwise
  // it keeps its API rate and channels.
  if (submodule_states_.RenderMultiBandSubModulesActive()) {
    // Render stays mono unless both the pipeline setting and the field-trial support allow
    // multi-channel.
    const size_t channels = config_.pipeline.experimental_multi_channel && multi_channel_render_support_
                                ? config.reverse_input_stream().num_channels()
                                : 1;
    render_processing_format_ = StreamConfig(render_rate, channels);
  } else {
    render_processing_format_ = StreamConfig(config.reverse_input_stream().sample_rate_hz(),
                                             config.reverse_input_stream().num_channels());
  }

  // Band splitting yields 16 kHz bands: 32 and 48 kHz capture split into 16 kHz bands, while 16
  // kHz capture is not split.
  split_rate_ = (capture_rate == 32000 || capture_rate == 48000) ? 16000 : capture_rate;
  return InitializeLocked();
}

// Full-band submodules get 48 kHz when the extra 48 kHz capture buffer exists, otherwise the
// processing rate.
int AudioProcessingImpl::CaptureRateForSubmodules() const {
  return capture_fullband_audio_ ? 48000 : capture_processing_format_.sample_rate_hz();
}

// Rebuilds buffers, queues and submodules from the stored formats; both locks must already be
// held.
int AudioProcessingImpl::InitializeLocked() {
  UpdateSubmoduleStates();

  const StreamConfig& render_in = api_format_.reverse_input_stream();
  const StreamConfig& render_out = api_format_.reverse_output_stream();
  // A render stream with no channels means render audio is not used, so no render buffer or
  // converter is kept.
  if (render_in.num_channels() > 0) {
    // With an empty render output the buffer's output side uses the processing rate instead.
    const int render_out_rate =
        render_out.num_frames() > 0 ? render_out.sample_rate_hz() : render_processing_format_.sample_rate_hz();
    render_audio_.reset(new AudioBuffer(render_in.sample_rate_hz(), render_in.num_channels(),
                                        render_processing_format_.sample_rate_hz(),
                                        render_processing_format_.num_channels(), render_out_rate,
                                        render_processing_format_.num_channels()));
    // A converter is built only when render input and output formats differ and the output carries
    // audio.
    if (render_in != render_out && render_out.num_channels() > 0 && render_out.num_frames() > 0) {
      render_converter_ = AudioConverter::Create(render_in.num_channels(), render_in.num_frames(),
                                                 render_out.num_channels(), render_out.num_frames());
    } else {
      render_converter_.reset();
    }
  } else {
    render_audio_.reset();
    render_converter_.reset();
  }

  const StreamConfig& capture_in = api_format_.input_stream();
  const StreamConfig& capture_out = api_format_.output_stream();
  // Capture processing keeps the output channel count, so downmixing happens on the way in.
  capture_audio_.reset(new AudioBuffer(capture_in.sample_rate_hz(), capture_in.num_channels(),
                                       capture_processing_format_.sample_rate_hz(), capture_out.num_channels(),
                                       capture_out.sample_rate_hz(), capture_out.num_channels()));
  // When capture runs below 48 kHz but the caller wants 48 kHz out, a second buffer processes at
  // 48 kHz for the full-band submodules.
  if (capture_processing_format_.sample_rate_hz() < 48000 && capture_out.sample_rate_hz() == 48000) {
    capture_fullband_audio_.reset(new AudioBuffer(capture_in.sample_rate_hz(), capture_in.num_channels(), 48000,
                                                  capture_out.num_channels(), capture_out.sample_rate_hz(),
                                                  capture_out.num_channels()));
  } else {
    capture_fullband_audio_.reset();
  }

  // Render queues of fixed entry size: made once, then only emptied.
  if (!agc_render_queue_) {
    // Scratch buffers for one queue entry on each side, sized to the largest band chunk the queue
    // carries.
    agc_render_queue_buffer_.assign(kMaxBandFrames, 0);
    agc_capture_queue_buffer_.assign(kMaxBandFrames, 0);
    agc_render_queue_.reset(
        new SwapQueue<std::vector<int16_t>>(kRenderQueueEntries, std::vector<int16_t>(kMaxBandFrames)));
  } else {
    // On a re-initialization, render data queued under the old formats is dropped.
    agc_render_queue_->Clear();
  }
  if (!red_render_queue_) {
    // The residual echo detector queue carries full-band audio, so its entries hold up to 480
    // samples.
    red_render_queue_buffer_.assign(kMaxFullBandFrames, 0.0f);
    red_capture_queue_buffer_.assign(kMaxFullBandFrames, 0.0f);
    red_render_queue_.reset(
        new SwapQueue<std::vector<float>>(kRenderQueueEntries, std::vector<float>(kMaxFullBandFrames)));
  } else {
    red_render_queue_->Clear();
  }

  // Runs before the manager set-up below, which drives this same gain control.
  gain_control_->Initialize(num_proc_channels(), capture_processing_format_.sample_rate_hz());
  if (use_experimental_agc_) {
    // The manager steers the real gain control's digital part; the caller's
    // gain control settings land on the wrapper, which keeps the analog level.
    if (!agc_manager_) {
      // The manager is built once and reused; later set-ups only re-initialize it.
      agc_manager_.reset(new AgcManagerDirect(gain_control_.get(), gain_control_for_experimental_agc_.get(),
                                              startup_min_volume_, clipped_level_min_,
                                              /*use_agc2_level_estimation=*/false,
                                              /*disable_digital_adaptive=*/false));
    }
    agc_manager_->Initialize();
    // Reapplies the mute state, which the manager may have lost in Initialize.
    agc_manager_->SetCaptureMuted(output_will_be_muted_);
  }
  // The submodule set-ups read the rates and channel counts fixed above, so they must run after
  // them.
  InitializeTransientSuppressor();
  InitializeHowlingDetector();
  InitializeHighPassFilter();
  InitializeVoiceDetector();
  InitializeResidualEchoDetector();
  InitializeEchoController();
  InitializeGainController2();
  InitializeNoiseSuppressor();
  InitializeCustomProcessors();
  return kNoError;
}

// When disabled, an existing suppressor is left in place but not re-initialized.
void AudioProcessingImpl::InitializeTransientSuppressor() {
  if (!transient_suppressor_enabled_) return;
  // Created once on first enable, then re-initialized for the current formats on later calls.
  if (!transient_suppressor_) transient_suppressor_.reset(new TransientSuppressor());
  transient_suppressor_->Initialize(CaptureRateForSubmodules(), split_rate_, static_cast<int>(num_proc_channels()));
}

// The detector is rebuilt on each call, losing its state; it is handed the enable flag stored by
// EnableHowlingDetect so that the choice survives rebuilding.
void AudioProcessingImpl::InitializeHowlingDetector() {
  if (global_config_->DisableHowlingDetect) {
    howling_detector_.reset();
    return;
  }
  howling_detector_.reset(new QZHowlingDetector(split_rate_, static_cast<int>(num_proc_channels())));
  howling_detector_->Enable(howling_enabled_);
}

// Rebuilt with fresh filter state on each call, or dropped when the submodule flags say no
// filtering is needed.
void AudioProcessingImpl::InitializeHighPassFilter() {
  if (submodule_states_.HighPassFilteringRequired()) {
    high_pass_filter_.reset(new HighPassFilter(num_proc_channels()));
  } else {
    high_pass_filter_.reset();
  }
}

void AudioProcessingImpl::InitializeVoiceDetector() {
  if (config_.voice_detection.enabled) {
    // Works on the split band, so it uses split_rate_.
    voice_detector_.reset(new VoiceDetection(split_rate_, VoiceDetection::kVeryLowLikelihood));
  } else {
    voice_detector_.reset();
  }
}

void AudioProcessingImpl::InitializeResidualEchoDetector() {
  // Mono on both capture and render sides; the render rate is the render processing rate.
  residual_echo_detector_->Initialize(CaptureRateForSubmodules(), 1, render_processing_format_.sample_rate_hz(), 1);
}

void AudioProcessingImpl::InitializeEchoController() {
  // The channel counts size the legacy cancellers' queue entries. For 2 render and 2 output
  // channels an entry holds 2 * 2 * 160 = 640 samples; the max keeps it at least 1.
  const size_t render_channels = num_reverse_channels();
  const size_t output_channels = num_output_channels();
  const size_t queue_entry = std::max<size_t>(1, output_channels * render_channels * kMaxBandFrames);
  // These helpers drop a legacy canceller together with its queue, so no queue outlives its
  // consumer.
  auto drop_legacy = [this] {
    echo_cancellation_.reset();
    aec_render_queue_.reset();
  };
  auto drop_mobile = [this] {
    echo_control_mobile_.reset();
    aecm_render_queue_.reset();
  };

  // A caller-supplied factory overrides every config choice below and replaces both legacy
  // cancellers.
  if (echo_control_factory_) {
    echo_controller_ = echo_control_factory_->Create(capture_processing_format_.sample_rate_hz());
    echo_controller_enabled_ = true;
    drop_legacy();
    drop_mobile();
    return;
  }

  const Config::EchoCanceller& aec = config_.echo_canceller;
  // Order of choice: disabled, then mobile mode, then the legacy canceller; only an enabled,
  // non-mobile, non-legacy config reaches the later branches.
  if (!aec.enabled || aec.mobile_mode || aec.use_legacy_aec) {
    echo_controller_.reset();
    echo_controller_enabled_ = false;
    if (!aec.enabled) {
      drop_legacy();
      drop_mobile();
      return;
    }
    if (aec.mobile_mode) {
      drop_legacy();
      // The mobile canceller uses 16-bit queue entries; its buffers and queue are rebuilt for the
      // current channel counts.
      aecm_render_queue_buffer_.assign(queue_entry, 0);
      aecm_capture_queue_buffer_.assign(queue_entry, 0);
      aecm_render_queue_.reset(
          new SwapQueue<std::vector<int16_t>>(kRenderQueueEntries, std::vector<int16_t>(queue_entry)));
      echo_control_mobile_.reset(new EchoControlMobileImpl());
      echo_control_mobile_->Initialize(split_rate_, render_channels, output_channels);
      return;
    }
    drop_mobile();
    echo_cancellation_.reset(new EchoCancellationImpl());
    // Options from SetExtraOptions are kept in members so a freshly built legacy canceller
    // receives them.
    echo_cancellation_->set_extended_filter(extended_filter_);
    echo_cancellation_->set_delay_agnostic(delay_agnostic_);
    echo_cancellation_->set_refined_adaptive_filter(refined_adaptive_filter_);
    aec_render_queue_buffer_.assign(queue_entry, 0.0f);
    aec_capture_queue_buffer_.assign(queue_entry, 0.0f);
    aec_render_queue_.reset(new SwapQueue<std::vector<float>>(kRenderQueueEntries, std::vector<float>(queue_entry)));
    echo_cancellation_->Initialize(capture_processing_format_.sample_rate_hz(), render_channels, output_channels,
                                   num_proc_channels());
    echo_cancellation_->set_suppression_level(aec.legacy_moderate_suppression_level
                                                  ? EchoCancellationImpl::kModerateSuppression
                                                  : EchoCancellationImpl::kHighSuppression);
    return;
  }

  Aec3Settings settings;
  // Screen mode is checked before the AI flag, so a config with both set builds the canceller in
  // screen mode.
  if (aec.screen_mode) {
    RTC_LOG(LS_INFO) << "create EchoCanceller3 for screen mode";
    settings.suppressor.force_transparent_suppression = true;
    settings.suppressor.zero_upper_bands = true;
  } else if (aec.use_qzai_ans_aec) {
    // The AI mode cancels echo elsewhere. A controller left from an earlier
    // configuration would keep running on stale formats, so it goes too;
    // the capture path treats a missing controller as inactive.
    echo_controller_.reset();
    // Stays enabled with no controller object, which still makes num_proc_channels process mono.
    echo_controller_enabled_ = true;
    drop_legacy();
    drop_mobile();
    return;
  } else {
    RTC_LOG(LS_INFO) << "create EchoCanceller3";
  }
  echo_controller_.reset(new EchoCanceller3(settings, capture_processing_format_.sample_rate_hz(), render_channels,
                                            num_proc_channels()));
  echo_controller_enabled_ = true;
  drop_legacy();
  drop_mobile();
}

// When disabled, the controller object is left as it is and not re-initialized.
void AudioProcessingImpl::InitializeGainController2() {
  if (config_.gain_controller2.enabled) gain_controller2_->Initialize(CaptureRateForSubmodules());
}

// Built anew on each call, so suppression state restarts; channel count and rate come from the
// current set-up.
void AudioProcessingImpl::InitializeNoiseSuppressor() {
  if (config_.noise_suppression.enabled) {
    noise_suppressor_.reset(new NoiseSuppression(num_proc_channels(), capture_processing_format_.sample_rate_hz(),
                                                 config_.noise_suppression.level));
  } else {
    noise_suppressor_.reset();
  }
}

// The gain factor is fixed at creation; a new factor means a new applier.
void AudioProcessingImpl::InitializePreAmplifier() {
  if (config_.pre_amplifier.enabled) {
    pre_amplifier_.reset(new GainApplier(true, config_.pre_amplifier.fixed_gain_factor));
  } else {
    pre_amplifier_.reset();
  }
}

// The capture analyzer and post-processor run at the full-band capture rate, the render
// pre-processor at the render processing rate.
void AudioProcessingImpl::InitializeCustomProcessors() {
  const int channels = static_cast<int>(num_proc_channels());
  if (capture_analyzer_) capture_analyzer_->Initialize(CaptureRateForSubmodules(), channels);
  if (capture_post_processor_) capture_post_processor_->Initialize(CaptureRateForSubmodules(), channels);
  if (render_pre_processor_) {
    render_pre_processor_->Initialize(render_processing_format_.sample_rate_hz(),
                                      static_cast<int>(render_processing_format_.num_channels()));
  }
}

// ---- Configuration

void AudioProcessingImpl::ApplyConfig(const Config& config) {
  // Both locks, so neither audio path runs while submodules are replaced.
  std::lock_guard<std::mutex> render(render_lock_);
  std::lock_guard<std::mutex> capture(capture_lock_);

  // These are references into config_, so every comparison must run before config_ is overwritten
  // below.
  const Config::EchoCanceller& old_aec = config_.echo_canceller;
  const Config::EchoCanceller& new_aec = config.echo_canceller;
  // The legacy suppression level counts as a change only when the canceller was enabled and the
  // new config uses the legacy canceller.
  const bool aec_changed =
      old_aec.enabled != new_aec.enabled || old_aec.use_legacy_aec != new_aec.use_legacy_aec ||
      old_aec.mobile_mode != new_aec.mobile_mode ||
      (old_aec.enabled && new_aec.use_legacy_aec &&
       old_aec.legacy_moderate_suppression_level != new_aec.legacy_moderate_suppression_level) ||
      old_aec.use_qzai_ans_aec != new_aec.use_qzai_ans_aec || old_aec.screen_mode != new_aec.screen_mode;
  const Config::GainController1& old_agc = config_.gain_controller1;
  const Config::GainController1& new_agc = config.gain_controller1;
  const bool agc1_changed =
      old_agc.enabled != new_agc.enabled || old_agc.mode != new_agc.mode ||
      old_agc.target_level_dbfs != new_agc.target_level_dbfs ||
      old_agc.compression_gain_db != new_agc.compression_gain_db ||
      old_agc.enable_limiter != new_agc.enable_limiter ||
      old_agc.analog_level_minimum != new_agc.analog_level_minimum ||
      old_agc.analog_level_maximum != new_agc.analog_level_maximum;
  const bool ns_changed = config_.noise_suppression.enabled != config.noise_suppression.enabled ||
                          config_.noise_suppression.level != config.noise_suppression.level ||
                          config_.noise_suppression.ex_enabled != config.noise_suppression.ex_enabled;
  const bool voice_detection_changed = config_.voice_detection.enabled != config.voice_detection.enabled;
  const bool pipeline_changed =
      config_.pipeline.experimental_multi_channel != config.pipeline.experimental_multi_channel;
  // Only the enabled flag triggers a rebuild of the howling detector.
  const bool howling_changed = config_.howling_detector.enabled != config.howling_detector.enabled;

  // From here on config_ holds the new values; the Initialize calls below read it.
  config_ = config;

  if (howling_changed) InitializeHowlingDetector();
  if (aec_changed) {
    // The noise suppressor follows the echo controller because its channel count comes from
    // num_proc_channels, which depends on the enabled flag the echo set-up writes.
    InitializeEchoController();
    InitializeNoiseSuppressor();
  } else if (ns_changed) {
    InitializeNoiseSuppressor();
  }
  // Rebuilt on every config apply, not only on a change, so filter state restarts each time.
  InitializeHighPassFilter();
  RTC_LOG(LS_INFO) << "Highpass filter activated: " << config_.high_pass_filter.enabled;

  if (agc1_changed) ApplyAgc1Config();

  const GainController2::Config agc2 = ToGainController2Config(config_.gain_controller2);
  // An invalid gain controller 2 config is not applied; the stored group reverts to defaults
  // before use.
  if (!GainController2::Validate(agc2)) {
    RTC_LOG(LS_ERROR) << "AudioProcessing module config error\nGain Controller 2: " << GainController2::ToString(agc2)
                      << "\nReverting to default parameter set";
    config_.gain_controller2 = Config::GainController2();
  }
  InitializeGainController2();
  InitializePreAmplifier();
  // Built again from the stored group, so it gets the defaults when validation failed above.
  gain_controller2_->ApplyConfig(ToGainController2Config(config_.gain_controller2));
  RTC_LOG(LS_INFO) << "Gain Controller 2 activated: " << config_.gain_controller2.enabled;
  RTC_LOG(LS_INFO) << "Pre-amplifier activated: " << config_.pre_amplifier.enabled;

  // The estimator is made on first enable and kept when later disabled.
  if (config_.level_estimation.enabled && !output_level_estimator_) output_level_estimator_.reset(new RmsLevel());
  if (voice_detection_changed) InitializeVoiceDetector();
  // A change of the multi-channel setting alters channel counts everywhere, so all of set-up is
  // redone with the current API formats.
  if (pipeline_changed) InitializeLocked(api_format_);
}

// With the experimental manager, caller-facing gain settings go to the wrapper, not to the gain
// control the manager steers.
GainControl* AudioProcessingImpl::agc1() {
  if (use_experimental_agc_) return gain_control_for_experimental_agc_.get();
  return gain_control_.get();
}

// Starts from the stored gain controller 1 config and lets a comma-separated list from the global
// config override it before applying.
void AudioProcessingImpl::ApplyAgc1Config() {
  Config::GainController1 applied = config_.gain_controller1;
  const std::string list = GetConfigValue("agc1_config_list");
  if (!list.empty()) {
    std::vector<std::string> pieces;
    rtc::SplitNonEmptyWithoutSpaces(list, ",", &pieces);
    std::vector<long long> values;
    for (const std::string& piece : pieces) {
      // Base 10, the whole piece; the list ends at the first piece that is
      // not a number.
      char* end = nullptr;
      errno = 0;
      const long long value = strtoll(piece.c_str(), &end, 10);
      // A piece fails if nothing was parsed, text follows the number, or it overflows a long long.
      if (end == piece.c_str() || *end != '\0' || errno == ERANGE) break;
      values.push_back(value);
    }
    // Fewer than seven numbers means the whole list is ignored. For "1,2,9,3,1,0,255" it gives
    // enabled, mode 2, target 9 dBFS, gain 3 dB, limiter on, analog range 0 to 255.
    if (values.size() >= 7) {
      applied.enabled = values[0] != 0;
      // An out-of-range value keeps the stored setting rather than failing: mode must be 0 to 2,
      // target 0 to 31, gain 0 to 90, analog levels 0 to 65535.
      if (values[1] >= 0 && values[1] < 3) applied.mode = static_cast<Config::GainController1::Mode>(values[1]);
      if (values[2] >= 0 && values[2] < 32) applied.target_level_dbfs = static_cast<int>(values[2]);
      if (values[3] >= 0 && values[3] < 91) applied.compression_gain_db = static_cast<int>(values[3]);
      applied.enable_limiter = values[4] != 0;
      if (values[5] >= 0 && values[5] < 65536) applied.analog_level_minimum = static_cast<int>(values[5]);
      if (values[6] >= 0 && values[6] < 65536) applied.analog_level_maximum = static_cast<int>(values[6]);
    }
  }
  RTC_LOG(LS_INFO) << "agc1 config:"
                   << " enabled:" << applied.enabled << " mode:" << static_cast<int>(applied.mode)
                   << " target_level_dbfs:" << applied.target_level_dbfs
                   << " compression_gain_db:" << applied.compression_gain_db
                   << " enable_limiter:" << applied.enable_limiter
                   << " analog_level_minimum:" << applied.analog_level_minimum
                   << " analog_level_maximum:" << applied.analog_level_maximum;
  // Settings go to whichever object agc1 selects, so the experimental manager's wrapper receives
  // them when it is in use.
  GainControl* gc = agc1();
  gc->Enable(applied.enabled);
  gc->set_mode(static_cast<GainControl::Mode>(applied.mode));
  gc->set_target_level_dbfs(applied.target_level_dbfs);
  gc->set_compression_gain_db(applied.compression_gain_db);
  gc->enable_limiter(applied.enable_limiter);
  gc->set_analog_level_limits(applied.analog_level_minimum, applied.analog_level_maximum);
}

AudioProcessing::Config AudioProcessingImpl::GetConfig() const {
  std::lock_guard<std::mutex> render(render_lock_);
  std::lock_guard<std::mutex> capture(capture_lock_);
  // Returns a copy taken under both locks, so no config apply can be halfway through.
  return config_;
}

void AudioProcessingImpl::SetExtraOptions(const vrtc::Config& options) {
  std::lock_guard<std::mutex> render(render_lock_);
  std::lock_guard<std::mutex> capture(capture_lock_);
  // Stored so that a legacy canceller built later receives the same settings.
  extended_filter_ = options.Get<ExtendedFilter>().enabled;
  delay_agnostic_ = options.Get<DelayAgnostic>().enabled;
  refined_adaptive_filter_ = options.Get<RefinedAdaptiveFilter>().enabled;
  if (echo_cancellation_) {
    echo_cancellation_->set_extended_filter(extended_filter_);
    echo_cancellation_->set_delay_agnostic(delay_agnostic_);
    echo_cancellation_->set_refined_adaptive_filter(refined_adaptive_filter_);
  }
  const bool transient = options.Get<ExperimentalNs>().enabled;
  // The transient suppressor is set up only when the option actually flips.
  if (transient != transient_suppressor_enabled_) {
    transient_suppressor_enabled_ = transient;
    InitializeTransientSuppressor();
  }
}

void AudioProcessingImpl::EnableAIDenoise(bool enable) {
  // Stored atomically before taking the lock; the method only records the flag and logs which mode
  // is active.
  ai_denoise_enabled_.store(enable);
  bool ai_echo_mode;
  {
    // The configuration is replaced under this lock.
    std::lock_guard<std::mutex> capture(capture_lock_);
    // Only the one flag is read under the lock; logging happens after release.
    ai_echo_mode = config_.echo_canceller.use_qzai_ans_aec;
  }
  if (ai_echo_mode) {
    RTC_LOG(LS_INFO) << "use_qzai_ans_aec EnableAIDenoise :" << enable;
  } else {
    RTC_LOG(LS_INFO) << "noise_suppressor_ex EnableAIDenoise :" << enable;
  }
}

void AudioProcessingImpl::EnableHowlingDetect(bool enable) {
  RTC_LOG(LS_INFO) << "EnableHowlingDetect :" << enable;
  // The capture thread replaces the detector at a set-up; the lock keeps it
  // alive while it is switched.
  std::lock_guard<std::mutex> capture(capture_lock_);
  // Stored so InitializeHowlingDetector can reapply it after rebuilding the detector.
  howling_enabled_ = enable;
  if (howling_detector_) howling_detector_->Enable(enable);
}

void AudioProcessingImpl::SetHowlingObserver(HowlingObserver* observer) {
  // The capture thread calls the observer under this lock.
  std::lock_guard<std::mutex> capture(capture_lock_);
  howling_observer_ = observer;
}

void AudioProcessingImpl::onSDKConfigChanged() {
  RTC_LOG(LS_INFO) << "onSDKConfigChanged";
  std::lock_guard<std::mutex> capture(capture_lock_);
  // Only marks the change; the capture path is expected to act on it.
  config_changed_ = true;
}

// ---- Accessors and setters

int AudioProcessingImpl::proc_sample_rate_hz() const { return capture_processing_format_.sample_rate_hz(); }
int AudioProcessingImpl::proc_split_sample_rate_hz() const { return split_rate_; }
size_t AudioProcessingImpl::num_input_channels() const { return api_format_.input_stream().num_channels(); }
size_t AudioProcessingImpl::num_output_channels() const { return api_format_.output_stream().num_channels(); }
size_t AudioProcessingImpl::num_reverse_channels() const { return render_processing_format_.num_channels(); }

// With an echo controller enabled and multi-channel capture off, processing runs in mono: stereo
// output with the canceller gives 1, without it gives 2.
size_t AudioProcessingImpl::num_proc_channels() const {
  const bool multi_channel_capture = config_.pipeline.experimental_multi_channel && multi_channel_capture_support_;
  if (echo_controller_enabled_ && !multi_channel_capture) return 1;
  return num_output_channels();
}

void AudioProcessingImpl::set_output_will_be_muted(bool muted) {
  std::lock_guard<std::mutex> capture(capture_lock_);
  output_will_be_muted_ = muted;
  // Kept in a member too, so a manager re-initialized later receives the same state.
  if (agc_manager_) agc_manager_->SetCaptureMuted(muted);
}

int AudioProcessingImpl::set_stream_delay_ms(int delay_ms) {
  std::lock_guard<std::mutex> capture(capture_lock_);
  int result = kNoError;
  was_stream_delay_set_ = true;
  // The offset is added before clamping: a delay of 480 with an offset of 40 gives 520, clamped to
  // 500 with a warning.
  delay_ms += delay_offset_ms_;
  // Out-of-range delays are clamped, not rejected; the result warns but the delay is still marked
  // as set.
  if (delay_ms < 0) {
    delay_ms = 0;
    result = kBadStreamParameterWarning;
  }
  if (delay_ms > 500) {
    delay_ms = 500;
    result = kBadStreamParameterWarning;
  }
  stream_delay_ms_ = delay_ms;
  return result;
}

int AudioProcessingImpl::stream_delay_ms() const { return stream_delay_ms_; }
bool AudioProcessingImpl::was_stream_delay_set() const { return was_stream_delay_set_; }

void AudioProcessingImpl::set_stream_key_pressed(bool key_pressed) {
  std::lock_guard<std::mutex> capture(capture_lock_);
  key_pressed_ = key_pressed;
}

void AudioProcessingImpl::set_delay_offset_ms(int offset_ms) {
  std::lock_guard<std::mutex> capture(capture_lock_);
  delay_offset_ms_ = offset_ms;
}

int AudioProcessingImpl::delay_offset_ms() const {
  std::lock_guard<std::mutex> capture(capture_lock_);
  return delay_offset_ms_;
}

void AudioProcessingImpl::set_stream_analog_level(int level) {
  std::lock_guard<std::mutex> capture(capture_lock_);
  agc1()->set_stream_analog_level(level);
}

// Reads from the same object agc1 selects, so it returns the level kept by whichever object
// received the caller's gain settings.
int AudioProcessingImpl::recommended_stream_analog_level() const {
  std::lock_guard<std::mutex> capture(capture_lock_);
  if (use_experimental_agc_) return gain_control_for_experimental_agc_->stream_analog_level();
  return gain_control_->stream_analog_level();
}

AudioProcessingStats AudioProcessingImpl::GetStatistics(bool has_remote_tracks) const {
  std::lock_guard<std::mutex> capture(capture_lock_);
  AudioProcessingStats stats = stats_;
  // Without remote tracks the stored statistics are returned as they are, with no echo metrics or
  // reserved-field resets.
  if (!has_remote_tracks) return stats;
  if (echo_controller_) {
    const EchoControl::Metrics metrics = echo_controller_->GetEchoMetrics();
    stats.echo_return_loss = metrics.echo_return_loss;
    stats.echo_return_loss_enhancement = metrics.echo_return_loss_enhancement;
    stats.delay_ms = metrics.delay_ms;
  }
  // Residual echo metrics are reported only when the detector is enabled in config.
  if (config_.residual_echo_detector.enabled) {
    const EchoDetector::Metrics metrics = residual_echo_detector_->GetMetrics();
    stats.residual_echo_likelihood = metrics.echo_likelihood;
    stats.residual_echo_likelihood_recent_max = metrics.echo_likelihood_recent_max;
  }
  stats.reserved_value1 = 0;
  stats.reserved_value2 = 0;
  stats.reserved_value3 = 0;
  stats.reserved_text.clear();
  stats.reserved_int = 0;
  // Reported as the callers expect it: 0 while the canceller runs.
  stats.aec_mode = config_.echo_canceller.enabled ? 0 : config_.echo_canceller.aec_mode;
  return stats;
}

bool AudioProcessingImpl::howling_detector_present() const {
  std::lock_guard<std::mutex> capture(capture_lock_);
  return howling_detector_ != nullptr;
}

// Running means the detector exists and has been switched on.
bool AudioProcessingImpl::howling_detector_running() const {
  std::lock_guard<std::mutex> capture(capture_lock_);
  return howling_detector_ != nullptr && howling_detector_->enabled();
}

const GainControl& AudioProcessingImpl::gain_control_for_testing() const { return *gain_control_; }

void AudioProcessingImpl::EnableExperimentalAgcForTesting() {
  std::lock_guard<std::mutex> render(render_lock_);
  std::lock_guard<std::mutex> capture(capture_lock_);
  // Redoes set-up so the analog gain control manager is built now that the flag is set.
  use_experimental_agc_ = true;
  InitializeLocked();
}

// An echo controller that is enabled but not built, as in the AI echo mode, reports false here.
bool AudioProcessingImpl::echo_controller_present() const {
  std::lock_guard<std::mutex> capture(capture_lock_);
  return echo_controller_ != nullptr;
}

}  // namespace vrtc
