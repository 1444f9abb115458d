/*
 * Wraps an audio processing pipeline, built once in the constructor, behind flat structs for
 * config, runtime settings and statistics. Capture takes these steps: check that the format is
 * exactly 10 ms, remix and resample into a new frame, and run the pipeline with the latest delay
 * and key state. The frame then goes to an asynchronous stage that is made on the first capture.
 * That stage denoises and measures volume, then calls DeliverProcessedCapture, which hands the
 * frame to the transport under its lock. Render is processed synchronously into a member frame.
 * The switches, observer and transport are set from client threads, each under its own atomic or
 * mutex.
 */
#include "engine/modules/audio_processing/ovelo_audio_processing_impl.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <utility>

#include "api/audio/echo_canceller3_config.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "audio/remix_resample.h"
#include "engine/modules/audio_processing/echo_canceller3_factory.h"
#include "engine/modules/audio_processing/residual_echo_detector_adapter.h"
#include "rtc_base/ref_counted_object.h"

namespace OveloEngine {
namespace {

using vrtc::ovelo::AudioProcessing;

// The pipeline's native rate a block is processed at.
int NearestProcessingRate(int sample_rate_hz) {
  // The rate is rounded up to the next native rate: 22050 gives 32000, 11025 gives 16000, 44100
  // gives 48000.
  if (sample_rate_hz <= 8000) return 8000;
  if (sample_rate_hz <= 16000) return 16000;
  if (sample_rate_hz <= 32000) return 32000;
  return 48000;
}

template <typename T>
T ReadValueBits(const OveloRuntimeSetting& setting) {
  T value;
  memcpy(&value, &setting.value, sizeof(value));
  return value;
}

}  // namespace

std::unique_ptr<OveloAudioProcessModule> CreateOveloAudioProcessModule() {
  return std::make_unique<OveloAudioProcessingImpl>();
}

// Uses an echo canceller factory with the default canceller configuration.
OveloAudioProcessingImpl::OveloAudioProcessingImpl()
    : OveloAudioProcessingImpl(std::make_unique<EchoCanceller3Factory>(vrtc::ovelo::EchoCanceller3Config())) {}

OveloAudioProcessingImpl::OveloAudioProcessingImpl(
    std::unique_ptr<vrtc::ovelo::EchoControlFactory> echo_control_factory)
    : task_queue_factory_(vrtc::ovelo::CreateDefaultTaskQueueFactory()) {
  // ConvertToProcessingFrame overwrites both fields on every ProcessRender.
  render_frame_.sample_rate_hz_ = kMaxProcessingRateHz;
  render_frame_.num_channels_ = kMaxProcessingChannels;
  vrtc::ovelo::AudioProcessingBuilder builder;
  builder.echo_control_factory = std::move(echo_control_factory);
  builder.echo_detector = rtc::ovelo::scoped_refptr<vrtc::ovelo::EchoDetector>(
      new rtc::ovelo::RefCountedObject<vrtc::ovelo::ResidualEchoDetector>());
  // Each public method checks pipeline_, falling back to -1, 0, false, nullptr or no action when
  // it is null.
  pipeline_ = builder.Create();
}

OveloAudioProcessingImpl::~OveloAudioProcessingImpl() {
  // Stops the queue first: nothing may run on it while the rest goes away.
  async_processing_.reset();
  {
    std::lock_guard<std::mutex> lock(observer_mutex_);
    // Cleared under observer_mutex_ so that SetProcessStateObserver cannot forward to a processor
    // that is about to be destroyed with its factory.
    frame_processor_ = nullptr;
  }
  async_factory_ = nullptr;
  task_queue_factory_.reset();
  pipeline_ = nullptr;
}

// Only transport delivery carries this id; volume reports from the asynchronous stage use that
// stage's own id.
void OveloAudioProcessingImpl::SetProcessId(uint64_t source) { source_id_ = source; }

void OveloAudioProcessingImpl::SetProcessTransport(OveloAudioProcessTransport* transport) {
  std::lock_guard<std::mutex> lock(transport_mutex_);
  // DeliverProcessedCapture holds the same lock, so after this returns no delivery to the old
  // transport is in progress; passing null stops delivery.
  transport_ = transport;
}

void OveloAudioProcessingImpl::SetProcessStateObserver(OveloAudioProcessStateObserver* observer) {
  std::lock_guard<std::mutex> lock(observer_mutex_);
  // Before the stage exists, CreateAsyncStage reads observer_ under this same mutex and hands it
  // to the new stage.
  observer_ = observer;
  // Once the stage exists it holds its own pointer; a replaced or cleared
  // observer must not be called after this returns.
  if (AudioFrameProcessorImpl* processor = frame_processor_.load()) processor->SetProcessStateObserver(observer);
}

int OveloAudioProcessingImpl::Initialize() { return pipeline_ ? pipeline_->Initialize() : -1; }

// Settings the engine fixes are set regardless of the input: mono render and capture with averaged
// downmix, no capture level adjustment, and no high-pass filter. Everything else is copied field
// by field.
AudioProcessing::Config OveloAudioProcessingImpl::ConvertConfig(const OveloAudioProcessingConfig& in) {
  AudioProcessing::Config out;
  out.pipeline.maximum_internal_processing_rate = kMaxProcessingRateHz;
  out.pipeline.multi_channel_render = false;
  out.pipeline.multi_channel_capture = false;
  out.pipeline.capture_downmix = AudioProcessing::Config::Pipeline::DownmixMethod::kAverageChannels;
  out.capture_level_adjustment.enabled = false;
  out.capture_level_adjustment.pre_gain_factor = 1.0f;
  out.capture_level_adjustment.post_gain_factor = 1.0f;
  out.capture_level_adjustment.analog_mic_gain_emulation.enabled = false;
  out.capture_level_adjustment.analog_mic_gain_emulation.initial_level = 255;
  out.high_pass_filter.enabled = false;
  out.high_pass_filter.full_band = true;

  out.pre_amplifier.enabled = in.pre_amplifier.enabled;
  out.pre_amplifier.fixed_gain_factor = in.pre_amplifier.fixed_gain_factor;

  out.echo_canceller.enabled = in.echo_canceller.enabled;
  out.echo_canceller.mobile_mode = in.echo_canceller.mobile_mode;
  out.echo_canceller.export_linear_output = in.echo_canceller.export_linear_output;
  out.echo_canceller.enforce_high_pass_filtering = in.echo_canceller.enforce_high_pass_filtering;

  out.noise_suppression.enabled = in.noise_suppression.enabled;
  // Any integer is a value of the level's fixed type; the pipeline clamps.
  out.noise_suppression.level = static_cast<AudioProcessing::Config::NoiseSuppression::Level>(in.noise_suppression.level);
  out.noise_suppression.analyze_linear_output = in.noise_suppression.analyze_linear_output;

  out.transient_suppression.enabled = in.transient_suppression.enabled;

  const auto& gc1 = in.gain_controller1;
  auto& out_gc1 = out.gain_controller1;
  out_gc1.enabled = gc1.enabled;
  // The integer mode is cast to the enum without a range check, as are the predictor mode and the
  // suppression level.
  out_gc1.mode = static_cast<AudioProcessing::Config::GainController1::Mode>(gc1.mode);
  out_gc1.target_level_dbfs = gc1.target_level_dbfs;
  out_gc1.compression_gain_db = gc1.compression_gain_db;
  out_gc1.enable_limiter = gc1.enable_limiter;
  const auto& analog = gc1.analog_gain_controller;
  auto& out_analog = out_gc1.analog_gain_controller;
  out_analog.enabled = analog.enabled;
  out_analog.startup_min_volume = analog.startup_min_volume;
  out_analog.clipped_level_min = analog.clipped_level_min;
  out_analog.enable_digital_adaptive = analog.enable_digital_adaptive;
  out_analog.clipped_level_step = analog.clipped_level_step;
  out_analog.clipped_ratio_threshold = analog.clipped_ratio_threshold;
  out_analog.clipped_wait_frames = analog.clipped_wait_frames;
  const auto& predictor = analog.clipping_predictor;
  auto& out_predictor = out_analog.clipping_predictor;
  using PredictorMode = AudioProcessing::Config::GainController1::AnalogGainController::ClippingPredictor::Mode;
  out_predictor.enabled = predictor.enabled;
  out_predictor.mode = static_cast<PredictorMode>(predictor.mode);
  out_predictor.window_length = predictor.window_length;
  out_predictor.reference_window_length = predictor.reference_window_length;
  out_predictor.reference_window_delay = predictor.reference_window_delay;
  out_predictor.clipping_threshold = predictor.clipping_threshold;
  out_predictor.crest_factor_margin = predictor.crest_factor_margin;
  out_predictor.use_predicted_step = predictor.use_predicted_step;

  const auto& gc2 = in.gain_controller2;
  auto& out_gc2 = out.gain_controller2;
  out_gc2.enabled = gc2.enabled;
  out_gc2.input_volume_control.enabled = gc2.input_volume_controller.enabled;
  out_gc2.adaptive_digital.enabled = gc2.adaptive_digital.enabled;
  out_gc2.adaptive_digital.headroom_db = gc2.adaptive_digital.headroom_db;
  out_gc2.adaptive_digital.max_gain_db = gc2.adaptive_digital.max_gain_db;
  out_gc2.adaptive_digital.initial_gain_db = gc2.adaptive_digital.initial_gain_db;
  out_gc2.adaptive_digital.max_gain_change_db_per_second = gc2.adaptive_digital.max_gain_change_db_per_second;
  out_gc2.adaptive_digital.max_output_noise_level_dbfs = gc2.adaptive_digital.max_output_noise_level_dbfs;
  out_gc2.fixed_digital.gain_db = gc2.fixed_digital.gain_db;
  return out;
}

void OveloAudioProcessingImpl::ApplyConfig(const OveloAudioProcessingConfig* config) {
  // A null config leaves the current pipeline configuration unchanged.
  if (config == nullptr || !pipeline_) return;
  pipeline_->ApplyConfig(ConvertConfig(*config));
}

void OveloAudioProcessingImpl::EnableVolumeEvaluation(bool enable, const OveloVolumeEvaluationConfig* config) {
  // A null config leaves both the switch and the stored settings unchanged.
  if (config == nullptr) return;
  switches_.volume_evaluation_enabled = enable;
  std::lock_guard<std::mutex> lock(switches_.settings_mutex);
  switches_.volume_evaluation = *config;
}

void OveloAudioProcessingImpl::EnableAIDenoise(bool enable, const int* mode) {
  // A null mode leaves both switches unchanged.
  if (mode == nullptr) return;
  // The mode is stored before the enable flag. A frame that loads the new flag therefore also sees
  // the new mode, since both atomics use sequentially consistent order.
  switches_.ai_denoise_mode = *mode;
  switches_.ai_denoise_enabled = enable;
}

// This getter and the following ones report -1 or 0 when there is no pipeline.
int OveloAudioProcessingImpl::proc_sample_rate_hz() { return pipeline_ ? pipeline_->proc_sample_rate_hz() : -1; }

int OveloAudioProcessingImpl::proc_split_sample_rate_hz() {
  return pipeline_ ? pipeline_->proc_split_sample_rate_hz() : -1;
}

int OveloAudioProcessingImpl::num_input_channels() {
  return pipeline_ ? static_cast<int>(pipeline_->num_input_channels()) : 0;
}

int OveloAudioProcessingImpl::num_proc_channels() {
  return pipeline_ ? static_cast<int>(pipeline_->num_processing_channels()) : 0;
}

int OveloAudioProcessingImpl::num_output_channels() {
  return pipeline_ ? static_cast<int>(pipeline_->num_output_channels()) : 0;
}

int OveloAudioProcessingImpl::num_reverse_channels() {
  return pipeline_ ? static_cast<int>(pipeline_->num_render_channels()) : 0;
}

void OveloAudioProcessingImpl::set_output_will_be_muted(bool muted) {
  if (pipeline_) pipeline_->set_output_will_be_muted(muted);
}

// Type codes 1 to 8 each pick a setting kind and the width to read from the value bits: float,
// int32, two int32s, or one byte. For example, type 2 reads an int32 as a compression gain in dB.
// Any other code yields a default-constructed setting.
AudioProcessing::RuntimeSetting OveloAudioProcessingImpl::ConvertRuntimeSetting(const OveloRuntimeSetting& setting) {
  using Setting = AudioProcessing::RuntimeSetting;
  switch (setting.type) {
    case 1:
      return Setting::CreateCapturePreGain(ReadValueBits<float>(setting));
    case 2:
      return Setting::CreateCompressionGainDb(ReadValueBits<int32_t>(setting));
    case 3:
      return Setting::CreateCaptureFixedPostGain(ReadValueBits<float>(setting));
    case 4:
      return Setting::CreatePlayoutVolumeChange(ReadValueBits<int32_t>(setting));
    case 5:
      return Setting::CreateCustomRenderSetting(ReadValueBits<float>(setting));
    case 6: {
      // Reads eight bytes as two int32s, passed on in order.
      const auto pair = ReadValueBits<std::array<int32_t, 2>>(setting);
      return Setting::CreatePlayoutAudioDeviceChange({pair[0], pair[1]});
    }
    case 7:
      return Setting::CreateCapturePostGain(ReadValueBits<float>(setting));
    case 8:
      // Only the first byte decides; any nonzero byte means true.
      return Setting::CreateCaptureOutputUsedSetting(ReadValueBits<uint8_t>(setting) != 0);
    default:
      return Setting();
  }
}

void OveloAudioProcessingImpl::SetRuntimeSetting(const OveloRuntimeSetting* setting) {
  if (setting == nullptr || !pipeline_) return;
  // Applies the setting directly with no result; PostRuntimeSetting below reports the pipeline's
  // answer instead.
  pipeline_->SetRuntimeSetting(ConvertRuntimeSetting(*setting));
}

bool OveloAudioProcessingImpl::PostRuntimeSetting(const OveloRuntimeSetting* setting) {
  // Returns false when the setting is null or there is no pipeline.
  if (setting == nullptr || !pipeline_) return false;
  return pipeline_->PostRuntimeSetting(ConvertRuntimeSetting(*setting));
}

bool OveloAudioProcessingImpl::IsProcessableFormat(const int16_t* audio, const OveloStreamFormat* format) {
  // The resampler takes exactly 10 ms of the given rate; anything else would
  // be a fatal refusal inside the conversion.
  return audio != nullptr && format != nullptr && format->sample_rate_hz > 0 && format->channels > 0 &&
         format->samples_per_channel == format->sample_rate_hz / 100 &&
         static_cast<size_t>(format->samples_per_channel) <= vrtc::ovelo::AudioFrame::kMaxDataSizeSamples;
}

void OveloAudioProcessingImpl::ConvertToProcessingFrame(const int16_t* audio, const OveloStreamFormat& format,
                                                        vrtc::ovelo::PushResampler<int16_t>* resampler,
                                                        vrtc::ovelo::AudioFrame* frame) {
  // The rate is capped at kMaxProcessingRateHz and then rounded to a native rate, and channels are
  // capped at kMaxProcessingChannels. RemixAndResample then fits the input to that rate and
  // channel count.
  frame->sample_rate_hz_ = NearestProcessingRate(std::min(kMaxProcessingRateHz, format.sample_rate_hz));
  frame->num_channels_ = static_cast<size_t>(std::min(kMaxProcessingChannels, format.channels));
  vrtc::ovelo::voe::RemixAndResample(audio, static_cast<size_t>(format.samples_per_channel),
                                     static_cast<size_t>(format.channels), format.sample_rate_hz, resampler, frame);
}

// Returns -1 for no pipeline or a refused format. Otherwise it returns 0 once the frame is handed
// on.
int OveloAudioProcessingImpl::ProcessCapture(const int16_t* audio, const OveloStreamFormat* format) {
  if (!pipeline_) return -1;
  if (!IsProcessableFormat(audio, format)) return -1;
  // A new frame per call, because ownership moves to the queue or to delivery.
  auto frame = std::make_unique<vrtc::ovelo::AudioFrame>();
  ConvertToProcessingFrame(audio, *format, &capture_resampler_, frame.get());

  // The setters only store atomics, so they can be called from any thread; the values reach the
  // pipeline here, just before each capture frame.
  pipeline_->set_stream_delay_ms(stream_delay_ms_.load());
  pipeline_->set_stream_key_pressed(key_pressed_.load());
  vrtc::ovelo::ProcessAudioFrame(pipeline_.get(), frame.get());

  // The stage is created lazily on the first capture. If creation fails, the frame is delivered on
  // this thread, and the next capture tries again.
  if (!async_processing_) CreateAsyncStage();
  if (!async_processing_) {
    DeliverProcessedCapture(std::move(frame));
    return 0;
  }
  async_processing_->Process(std::move(frame));
  return 0;
}

void OveloAudioProcessingImpl::CreateAsyncStage() {
  // Holding observer_mutex_ publishes the processor consistently with SetProcessStateObserver, so
  // no observer change is lost between reading observer_ and storing frame_processor_.
  std::lock_guard<std::mutex> lock(observer_mutex_);
  auto processor = std::make_unique<AudioFrameProcessorImpl>(&switches_, observer_);
  AudioFrameProcessorImpl* raw_processor = processor.get();
  // The factory takes ownership of the processor; only the raw pointer is kept here.
  async_factory_ = rtc::ovelo::scoped_refptr<vrtc::ovelo::AsyncAudioProcessing::Factory>(
      new rtc::ovelo::RefCountedObject<vrtc::ovelo::AsyncAudioProcessing::Factory>(std::move(processor),
                                                                                    *task_queue_factory_));
  // The callback captures this, so the stage must stop before the module goes away; the destructor
  // resets async_processing_ first for that reason.
  async_processing_ = async_factory_->CreateAsyncAudioProcessing(
      [this](std::unique_ptr<vrtc::ovelo::AudioFrame> frame) { DeliverProcessedCapture(std::move(frame)); });
  // frame_processor_ is published only when a stage exists, since SetProcessStateObserver forwards
  // to whatever it holds.
  if (async_processing_) frame_processor_ = raw_processor;
}

void OveloAudioProcessingImpl::DeliverProcessedCapture(std::unique_ptr<vrtc::ovelo::AudioFrame> frame) {
  std::lock_guard<std::mutex> lock(transport_mutex_);
  if (transport_ == nullptr) return;
  const int channels = static_cast<int>(frame->num_channels_);
  // Holds transport_mutex_ during the callback. channels * 2 is two bytes per 16-bit sample in
  // each channel, e.g. 4 for stereo.
  transport_->OnProcessedCapture(source_id_.load(), frame->data(), static_cast<int>(frame->samples_per_channel_),
                                 channels * 2, channels, frame->sample_rate_hz_);
}

// Render reuses render_frame_ and render_resampler_, so calls must not overlap. The return value
// is the pipeline's result.
int OveloAudioProcessingImpl::ProcessRender(const int16_t* audio, const OveloStreamFormat* format) {
  if (!pipeline_) return -1;
  if (!IsProcessableFormat(audio, format)) return -1;
  ConvertToProcessingFrame(audio, *format, &render_resampler_, &render_frame_);
  return vrtc::ovelo::ProcessReverseAudioFrame(pipeline_.get(), &render_frame_);
}

void OveloAudioProcessingImpl::set_stream_analog_level(int level) {
  if (pipeline_) pipeline_->set_stream_analog_level(level);
}

int OveloAudioProcessingImpl::recommended_stream_analog_level() {
  return pipeline_ ? pipeline_->recommended_stream_analog_level() : -1;
}

int OveloAudioProcessingImpl::set_stream_delay_ms(int delay_ms) {
  // Always returns 0; the value reaches the pipeline only at the next ProcessCapture.
  stream_delay_ms_ = delay_ms;
  return 0;
}

// Reads the pipeline, so it shows the delay last applied by a capture, not the last value set.
int OveloAudioProcessingImpl::stream_delay_ms() { return pipeline_ ? pipeline_->stream_delay_ms() : -1; }

void OveloAudioProcessingImpl::set_stream_key_pressed(bool key_pressed) { key_pressed_ = key_pressed; }

namespace {

// Missing optional values become false or zero, so a zero cannot be told apart from an absent
// statistic.
OveloAudioProcessingStats ToFlatStatistics(const vrtc::ovelo::AudioProcessingStats& stats) {
  OveloAudioProcessingStats flat;
  flat.voice_detected = stats.voice_detected.value_or(false);
  flat.echo_return_loss = stats.echo_return_loss.value_or(0.0);
  flat.echo_return_loss_enhancement = stats.echo_return_loss_enhancement.value_or(0.0);
  flat.divergent_filter_fraction = stats.divergent_filter_fraction.value_or(0.0);
  flat.delay_median_ms = stats.delay_median_ms.value_or(0);
  flat.delay_standard_deviation_ms = stats.delay_standard_deviation_ms.value_or(0);
  flat.residual_echo_likelihood = stats.residual_echo_likelihood.value_or(0.0);
  flat.residual_echo_likelihood_recent_max = stats.residual_echo_likelihood_recent_max.value_or(0.0);
  flat.delay_ms = stats.delay_ms.value_or(0);
  return flat;
}

}  // namespace

// The returned pointer is to statistics_, which the next call to either overload overwrites.
const OveloAudioProcessingStats* OveloAudioProcessingImpl::GetStatistics() {
  if (!pipeline_) return nullptr;
  std::lock_guard<std::mutex> lock(records_mutex_);
  statistics_ = ToFlatStatistics(pipeline_->GetStatistics());
  return &statistics_;
}

const OveloAudioProcessingStats* OveloAudioProcessingImpl::GetStatistics(bool has_remote_tracks) {
  if (!pipeline_) return nullptr;
  std::lock_guard<std::mutex> lock(records_mutex_);
  statistics_ = ToFlatStatistics(pipeline_->GetStatistics(has_remote_tracks));
  return &statistics_;
}

// The returned pointer is to config_, which the next call refreshes.
const AudioProcessing::Config* OveloAudioProcessingImpl::GetConfig() {
  if (!pipeline_) return nullptr;
  std::lock_guard<std::mutex> lock(records_mutex_);
  config_ = pipeline_->GetConfig();
  return &config_;
}

// Gives rate / 100, e.g. 441 for 44100 Hz, or 0 when there is no pipeline.
int OveloAudioProcessingImpl::SamplesPer10Ms(int sample_rate_hz) { return pipeline_ ? sample_rate_hz / 100 : 0; }

}  // namespace OveloEngine
