// The per-chunk work of the audio processing module: the capture and render
// entry points, the order of the submodules on one chunk, runtime settings
// and the render data passed to the capture side.
#include <math.h>
#include <time.h>

#include <algorithm>

#include "api/audio/audio_frame.h"
#include "common_audio/audio_converter.h"
#include "modules/audio_processing/agc/agc_manager_direct.h"
#include "modules/audio_processing/agc2/gain_applier.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/audio_processing_impl.h"
#include "modules/audio_processing/echo_cancellation_impl.h"
#include "modules/audio_processing/echo_control_mobile_impl.h"
#include "modules/audio_processing/gain_control_impl.h"
#include "modules/audio_processing/gain_controller2.h"
#include "modules/audio_processing/high_pass_filter.h"
#include "modules/audio_processing/howling_detector/qz_howling_detector.h"
#include "modules/audio_processing/include/audio_frame_view.h"
#include "modules/audio_processing/noise_suppression.h"
#include "modules/audio_processing/residual_echo_detector.h"
#include "modules/audio_processing/rms_level.h"
#include "modules/audio_processing/transient/transient_suppressor.h"
#include "modules/audio_processing/voice_detection.h"
#include "rtc_base/trace_event.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {

// Only these four rates are accepted; any other makes both AudioFrame entry points return
// kBadSampleRateError before any set-up is attempted.
bool ValidFrameRate(int rate) { return rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000; }

// Band splitting and merging happen only at 32 kHz and 48 kHz; at 8 kHz and 16 kHz both are
// skipped even when multi-band submodules are active.
bool SampleRateSupportsMultiBand(int rate) { return rate == 32000 || rate == 48000; }

// The level histograms get one average and one peak sample per this many capture chunks: the
// counter is reset when it reaches the value, so chunks 1000, 2000, 3000 and so on log.
constexpr int kLevelHistogramInterval = 1000;

}  // namespace

// ---- Runtime settings

void AudioProcessingImpl::SetRuntimeSetting(RuntimeSetting setting) {
  // Settings are queued here, not applied, so the caller's thread never touches submodule state.
  // Capture-side kinds are drained at the start of each capture chunk and the custom render kind
  // at the start of each render chunk. kNotSpecified is dropped.
  switch (setting.type) {
    case RuntimeSetting::kCapturePreGain:
    case RuntimeSetting::kCaptureCompressionGain:
    case RuntimeSetting::kCaptureFixedPostGain:
    case RuntimeSetting::kPlayoutVolumeChange:
      capture_runtime_settings_.Insert(&setting);
      return;
    case RuntimeSetting::kCustomRenderProcessingRuntimeSetting:
      render_runtime_settings_.Insert(&setting);
      return;
    case RuntimeSetting::kNotSpecified:
      return;
  }
}

void AudioProcessingImpl::HandleCaptureRuntimeSettings() {
  RuntimeSetting setting;
  // The whole queue is drained on each call, so settings queued between two chunks are applied in
  // insertion order and the last one of each kind wins.
  while (capture_runtime_settings_.Remove(&setting)) {
    switch (setting.type) {
      case RuntimeSetting::kCapturePreGain:
        // Ignored unless the pre-amplifier is both enabled in the config and constructed.
        if (config_.pre_amplifier.enabled && pre_amplifier_) pre_amplifier_->SetGainFactor(setting.float_value);
        break;
      case RuntimeSetting::kCaptureCompressionGain: {
        // Rounds to the nearest whole dB: 5.5 gives floorf(6.0) = 6, 5.4 gives 5, and -2.6 gives
        // floorf(-2.1) = -3.
        const int gain = static_cast<int>(floorf(setting.float_value + 0.5f));
        // Written to config_ as well as to the controller, so config_ reports the gain now in use.
        config_.gain_controller1.compression_gain_db = gain;
        agc1()->set_compression_gain_db(gain);
        break;
      }
      case RuntimeSetting::kCaptureFixedPostGain:
        // Without gain controller 2 enabled, the setting is discarded and config_ is left
        // unchanged.
        if (config_.gain_controller2.enabled) {
          config_.gain_controller2.fixed_digital.gain_db = setting.float_value;
          // The new config starts from defaults, so every adaptive-digital field copied below
          // keeps its configured value; any field not copied takes the default of a fresh Config.
          GainController2::Config agc2 = GainController2::Config();
          agc2.enabled = true;
          agc2.fixed_digital.gain_db = config_.gain_controller2.fixed_digital.gain_db;
          agc2.adaptive_digital.enabled = config_.gain_controller2.adaptive_digital.enabled;
          // The cast between the two enum types carries the numeric value across, so both enums
          // must list the estimators in the same order.
          agc2.adaptive_digital.level_estimator =
              static_cast<GainController2::Config::AdaptiveDigital::LevelEstimator>(
                  config_.gain_controller2.adaptive_digital.level_estimator);
          agc2.adaptive_digital.use_saturation_protector =
              config_.gain_controller2.adaptive_digital.use_saturation_protector;
          agc2.adaptive_digital.extra_saturation_margin_db =
              config_.gain_controller2.adaptive_digital.extra_saturation_margin_db;
          gain_controller2_->ApplyConfig(agc2);
        }
        break;
      case RuntimeSetting::kPlayoutVolumeChange:
        // Only recorded here; the capture path compares it with the previous chunk's value to flag
        // an echo path gain change.
        playout_volume_ = setting.int_value;
        break;
      default:
        break;
    }
  }
}

void AudioProcessingImpl::HandleRenderRuntimeSettings() {
  RuntimeSetting setting;
  while (render_runtime_settings_.Remove(&setting)) {
    // Only the custom render kind reaches this queue; with no render pre-processor, each setting
    // is drained and dropped.
    if (setting.type == RuntimeSetting::kCustomRenderProcessingRuntimeSetting && render_pre_processor_) {
      render_pre_processor_->SetRuntimeSetting(setting);
    }
  }
}

// ---- Render data to the capture side

void AudioProcessingImpl::EmptyQueuedRenderAudio() {
  // Each queue is emptied into its reusable capture-side buffer, delivering every render chunk
  // queued since the last drain, oldest first. Callers hold capture_lock_ while this runs.
  if (echo_cancellation_ && aec_render_queue_) {
    while (aec_render_queue_->Remove(&aec_capture_queue_buffer_)) {
      echo_cancellation_->ProcessRenderAudio(aec_capture_queue_buffer_.data(), aec_capture_queue_buffer_.size());
    }
  }
  if (echo_control_mobile_ && aecm_render_queue_) {
    while (aecm_render_queue_->Remove(&aecm_capture_queue_buffer_)) {
      echo_control_mobile_->ProcessRenderAudio(aecm_capture_queue_buffer_.data(), aecm_capture_queue_buffer_.size());
    }
  }
  if (agc_render_queue_) {
    while (agc_render_queue_->Remove(&agc_capture_queue_buffer_)) {
      gain_control_->ProcessRenderAudio(agc_capture_queue_buffer_.data(), agc_capture_queue_buffer_.size());
    }
  }
  if (red_render_queue_) {
    while (red_render_queue_->Remove(&red_capture_queue_buffer_)) {
      residual_echo_detector_->AnalyzeRenderAudio(red_capture_queue_buffer_);
    }
  }
}

// A full queue means the capture side fell behind by 100 chunks: it is
// emptied from here, under the capture lock, and the insertion repeated.
#define APM_QUEUE_OR_FLUSH(queue, buffer)                     \
  do {                                                        \
    if (!(queue)->Insert(&(buffer))) {                        \
      {                                                       \
        std::lock_guard<std::mutex> capture(capture_lock_);   \
        EmptyQueuedRenderAudio();                             \
      }                                                       \
      (queue)->Insert(&(buffer));                             \
    }                                                         \
  } while (0)

// Called before band splitting, so the residual echo detector receives the unsplit render signal,
// while the echo cancellers and gain control receive the banded data.
void AudioProcessingImpl::QueueNonbandedRenderAudio(AudioBuffer* render) {
  if (!red_render_queue_) return;
  ResidualEchoDetector::PackRenderAudioBuffer(*render, &red_render_queue_buffer_);
  APM_QUEUE_OR_FLUSH(red_render_queue_, red_render_queue_buffer_);
}

void AudioProcessingImpl::QueueBandedRenderAudio(AudioBuffer* render) {
  if (echo_cancellation_ && aec_render_queue_) {
    // The packed layout depends on both the capture output and the render channel counts.
    EchoCancellationImpl::PackRenderAudioBuffer(render, num_output_channels(), num_reverse_channels(),
                                                &aec_render_queue_buffer_);
    APM_QUEUE_OR_FLUSH(aec_render_queue_, aec_render_queue_buffer_);
  }
  if (echo_control_mobile_ && aecm_render_queue_) {
    EchoControlMobileImpl::PackRenderAudioBuffer(render, num_output_channels(), num_reverse_channels(),
                                                 &aecm_render_queue_buffer_);
    APM_QUEUE_OR_FLUSH(aecm_render_queue_, aecm_render_queue_buffer_);
  }
  if (agc_render_queue_) {
    GainControlImpl::PackRenderAudioBuffer(*render, &agc_render_queue_buffer_);
    APM_QUEUE_OR_FLUSH(agc_render_queue_, agc_render_queue_buffer_);
  }
}

#undef APM_QUEUE_OR_FLUSH

// ---- Capture

int AudioProcessingImpl::MaybeInitializeCapture(const StreamConfig& input, const StreamConfig& output) {
  // The check runs under capture_lock_ alone; both locks are taken only when something changed, so
  // a steady stream pays one short lock per chunk.
  ProcessingConfig formats;
  bool reinitialization_required;
  {
    std::lock_guard<std::mutex> capture(capture_lock_);
    formats = api_format_;
    // Only looked at here: the record changes under both locks, in the
    // set-up below.
    reinitialization_required = SubmoduleStatesWouldChange();
    reinitialization_required = reinitialization_required || config_changed_;
    // Cleared on read, so a pending config change causes one re-initialization, not one per chunk.
    config_changed_ = false;
    // A new format on either capture stream also forces set-up; the render formats are kept as
    // they are in api_format_.
    reinitialization_required = reinitialization_required || formats.input_stream() != input ||
                                formats.output_stream() != output;
  }
  if (!reinitialization_required) return kNoError;
  formats.input_stream() = input;
  formats.output_stream() = output;
  // Render lock before capture lock, the order the render path also uses when it takes
  // capture_lock_ while holding render_lock_, so the two threads cannot deadlock on each other.
  std::lock_guard<std::mutex> render(render_lock_);
  std::lock_guard<std::mutex> capture(capture_lock_);
  return InitializeLocked(formats);
}

int AudioProcessingImpl::ProcessStream(AudioFrame* frame) {
  TRACE_EVENT0("vrtc", "AudioProcessing::ProcessStream_AudioFrame");
  {
    std::lock_guard<std::mutex> capture(capture_lock_);
    // Queued render chunks are consumed even when this call then fails on a null frame or a bad
    // rate.
    EmptyQueuedRenderAudio();
  }
  if (frame == nullptr) return kNullPointerError;
  // The rate is validated before MaybeInitializeCapture, so an unsupported rate never triggers
  // set-up.
  if (!ValidFrameRate(frame->sample_rate_hz_)) return kBadSampleRateError;

  // Input and output formats are the same: AudioFrame processing is in place, with no rate or
  // channel change.
  const StreamConfig format(frame->sample_rate_hz_, frame->num_channels_);
  const int init_result = MaybeInitializeCapture(format, format);
  if (init_result != kNoError) return init_result;

  std::lock_guard<std::mutex> capture(capture_lock_);
  // Checked after set-up, so the length is compared with the format configured for this very
  // frame.
  if (frame->samples_per_channel_ != api_format_.input_stream().num_frames()) return kBadDataLengthError;

  capture_audio_->CopyFromFrame(*frame);
  // The full-band copy gets the same input; it is what later full-band stages read and what is
  // written back to the frame.
  if (capture_fullband_audio_) capture_fullband_audio_->CopyFromFrame(*frame);

  // clock() counts processor time of the process, not wall time. For example, 2000 ticks with
  // CLOCKS_PER_SEC at 1000000 gives 2.0 ms.
  const clock_t start = clock();
  const int result = ProcessCaptureStreamLocked();
  const clock_t end = clock();
  stats_.capture_processing_time_ms = static_cast<double>(end - start) / CLOCKS_PER_SEC * 1000.0;
  if (result != kNoError) return result;

  // The frame is rewritten only when some stage may have changed the audio; otherwise the caller's
  // samples stay untouched.
  if (submodule_states_.CaptureMultiBandProcessingPresent() || submodule_states_.CaptureFullBandProcessingActive()) {
    if (capture_fullband_audio_) {
      capture_fullband_audio_->CopyToFrame(frame);
    } else {
      capture_audio_->CopyToFrame(frame);
    }
  }
  // voice_detected is empty when no voice detector runs, and then the frame keeps the VAD flag it
  // came with.
  if (stats_.voice_detected) {
    frame->vad_activity_ = *stats_.voice_detected ? AudioFrame::kVadActive : AudioFrame::kVadPassive;
  }
  return kNoError;
}

int AudioProcessingImpl::ProcessStream(const float* const* src, size_t samples_per_channel, int input_sample_rate_hz,
                                       ChannelLayout input_layout, int output_sample_rate_hz,
                                       ChannelLayout output_layout, float* const* dest) {
  // The layout supplies the channel count and the keyboard flag. The length is checked here
  // because the StreamConfig overload has no sample count to check.
  const StreamConfig input(input_sample_rate_hz, NumChannelsForLayout(input_layout), LayoutHasKeyboard(input_layout));
  if (samples_per_channel != input.num_frames()) return kBadDataLengthError;
  const StreamConfig output(output_sample_rate_hz, NumChannelsForLayout(output_layout),
                            LayoutHasKeyboard(output_layout));
  return ProcessStream(src, input, output, dest);
}

int AudioProcessingImpl::ProcessStream(const float* const* src, const StreamConfig& input_config,
                                       const StreamConfig& output_config, float* const* dest) {
  TRACE_EVENT0("vrtc", "AudioProcessing::ProcessStream_StreamConfig");
  {
    std::lock_guard<std::mutex> capture(capture_lock_);
    EmptyQueuedRenderAudio();
  }
  // No length parameter exists on this path: src must hold input_config.num_frames() samples per
  // channel, and dest must have room for output_config.
  if (src == nullptr || dest == nullptr) return kNullPointerError;
  const int init_result = MaybeInitializeCapture(input_config, output_config);
  if (init_result != kNoError) return init_result;

  std::lock_guard<std::mutex> capture(capture_lock_);
  capture_audio_->CopyFromFloat(src, input_config);
  if (capture_fullband_audio_) capture_fullband_audio_->CopyFromFloat(src, input_config);

  const clock_t start = clock();
  const int result = ProcessCaptureStreamLocked();
  const clock_t end = clock();
  stats_.capture_processing_time_ms = static_cast<double>(end - start) / CLOCKS_PER_SEC * 1000.0;
  if (result != kNoError) return result;

  // Output is written even if no stage changed the audio, since output_config may differ from
  // input_config.
  if (capture_fullband_audio_) {
    capture_fullband_audio_->CopyToFloat(output_config, dest);
  } else {
    capture_audio_->CopyToFloat(output_config, dest);
  }
  return kNoError;
}

int AudioProcessingImpl::ProcessCaptureStreamLocked() {
  // Queued runtime settings take effect before any processing, so a gain change applies from this
  // chunk on.
  HandleCaptureRuntimeSettings();

  AudioBuffer* capture = capture_audio_.get();

  // Pre-gain comes first, so every later stage, including level metering and clipping analysis,
  // sees the amplified signal.
  if (pre_amplifier_) {
    pre_amplifier_->ApplyGain(AudioFrameView<float>(capture->channels(), capture->num_channels(),
                                                    capture->num_frames()));
  }

  // Only channel 0 is metered.
  capture_input_rms_->AnalyzeFloat(capture->channels_const()[0], capture->num_frames());
  // For chunks 1 to 999 nothing is logged; on chunk 1000 log_levels is true and the counter
  // restarts at 0. The same flag gates the output histograms, so input and output samples cover
  // the same chunks.
  const bool log_levels = ++capture_rms_interval_counter_ >= kLevelHistogramInterval;
  if (log_levels) {
    capture_rms_interval_counter_ = 0;
    const RmsLevel::Levels levels = capture_input_rms_->AverageAndPeak();
    if (input_level_average_histogram_) input_level_average_histogram_->Add(levels.average);
    if (input_level_peak_histogram_) input_level_peak_histogram_->Add(levels.peak);
  }

  // A detection is reported to the observer with true; this path never reports the end of howling.
  if (howling_detector_ && howling_detector_->enabled()) {
    if (howling_detector_->Process(*capture) && howling_observer_) howling_observer_->OnHowlingDetected(true);
  }

  // Flags a change when the analog level, the pre-gain or the playout volume differs from the
  // previous chunk's value. The negative start values mean no previous chunk, so analog level -1
  // then 128 gives false, while 128 then 140 gives true.
  bool echo_path_gain_change = false;
  if (echo_controller_) {
    const int analog_level = gain_control_->stream_analog_level();
    echo_path_gain_change = analog_level != prev_analog_level_ && prev_analog_level_ != -1;
    prev_analog_level_ = analog_level;
    if (pre_amplifier_) {
      const float gain = pre_amplifier_->GetGainFactor();
      echo_path_gain_change = echo_path_gain_change || (gain != prev_pre_amp_gain_ && prev_pre_amp_gain_ >= 0.0f);
      prev_pre_amp_gain_ = gain;
    }
    echo_path_gain_change =
        echo_path_gain_change || (playout_volume_ != prev_playout_volume_ && prev_playout_volume_ >= 0);
    prev_playout_volume_ = playout_volume_;
    // The echo controller inspects the capture before any split or filtering.
    echo_controller_->InspectCapture(capture);
  }

  // Clipping is judged on the full band as captured, before any processing.
  const bool agc_manager_runs = agc_manager_ && gain_control_->is_enabled();
  if (agc_manager_runs) {
    agc_manager_->AnalyzeClipping(capture->channels()[0], static_cast<int>(capture->num_channels()),
                                  capture->num_frames());
  }

  const int proc_rate = capture_processing_format_.sample_rate_hz();
  // Splitting needs both active multi-band submodules and a rate of 32 or 48 kHz; the merge below
  // is gated the same way on rate.
  if (submodule_states_.CaptureMultiBandSubModulesActive() && SampleRateSupportsMultiBand(proc_rate)) {
    capture->SplitIntoBands();
  }

  const bool multi_channel_capture = config_.pipeline.experimental_multi_channel && multi_channel_capture_support_;
  // Unless experimental multi-channel capture is both configured and supported, every stage after
  // this point sees a single channel when an echo controller exists.
  if (echo_controller_ && !multi_channel_capture) capture->SetChannelCount(1);

  if (high_pass_filter_) {
    for (size_t ch = 0; ch < capture->num_channels(); ++ch) {
      // Only band 0 is filtered; it is the lowest band, or the whole signal when no split
      // happened.
      high_pass_filter_->Process(ch, rtc::ArrayView<float>(capture->split_bands(0)[ch], capture->num_frames_per_band()));
    }
  }

  // Gain control analyzes before echo removal and noise suppression; its ProcessCaptureAudio runs
  // after them.
  int err = gain_control_->AnalyzeCaptureAudio(capture);
  if (err != kNoError) return err;

  if (echo_control_mobile_) {
    // Mobile echo control needs a delay set for this chunk; without one, the chunk fails before
    // any echo or noise processing.
    if (!was_stream_delay_set_) return kStreamParameterNotSetError;
    if (noise_suppressor_) {
      // In mobile mode, noise suppression runs before echo control, so the low-pass reference is
      // copied first to keep the unsuppressed signal.
      echo_control_mobile_->CopyLowPassReference(capture);
      noise_suppressor_->ProcessCaptureAudio(capture);
    }
    err = echo_control_mobile_->ProcessCaptureAudio(capture, stream_delay_ms_);
    if (err != kNoError) return err;
  } else {
    // The echo controller takes precedence over the echo canceller and runs even without a delay
    // for this chunk; the echo canceller fails without one.
    if (echo_controller_) {
      if (was_stream_delay_set_) echo_controller_->SetAudioBufferDelayMs(stream_delay_ms_);
      echo_controller_->RemoveEcho(capture, echo_path_gain_change);
    } else if (echo_cancellation_) {
      if (!was_stream_delay_set_) return kStreamParameterNotSetError;
      err = echo_cancellation_->ProcessCaptureAudio(capture, stream_delay_ms_);
      if (err != kNoError) return err;
    }
    // Here noise suppression follows echo removal, the reverse of the mobile order.
    if (noise_suppressor_) noise_suppressor_->ProcessCaptureAudio(capture);
  }

  if (voice_detector_) {
    // Set every chunk, and reset when there is no detector, so no stale result persists.
    stats_.voice_detected = voice_detector_->ProcessCaptureAudio(*capture);
  } else {
    stats_.voice_detected.reset();
  }

  // The level is estimated after echo removal and noise suppression, so that
  // only near-end speech steers the microphone.
  if (agc_manager_runs) {
    // Reads band 0 of channel 0 at split_rate_.
    agc_manager_->ProcessCapture(capture->split_bands_const(0)[0], capture->num_frames_per_band(), split_rate_);
  }
  // With no echo canceller, the stream is reported as having no echo.
  err = gain_control_->ProcessCaptureAudio(capture, echo_cancellation_ ? echo_cancellation_->stream_has_echo() : false);
  if (err != kNoError) return err;

  if (submodule_states_.CaptureMultiBandProcessingPresent() && SampleRateSupportsMultiBand(proc_rate)) {
    capture->MergeBands();
  }

  // From here, capture points at the full-band buffer. It takes the processed audio only when
  // multi-band processing was active; otherwise it keeps the copy taken at input.
  if (capture_fullband_audio_) {
    const bool echo_controller_active = echo_controller_ != nullptr && echo_controller_->IsActive();
    if (submodule_states_.CaptureMultiBandProcessingActive(echo_controller_active)) {
      capture->CopyToBuffer(capture_fullband_audio_.get());
    }
    capture = capture_fullband_audio_.get();
  }

  // Channel 0 of the full-band output feeds the residual echo detector.
  if (config_.residual_echo_detector.enabled) {
    residual_echo_detector_->AnalyzeCaptureAudio(
        absl::Span<const float>(capture->channels_const()[0], capture->num_frames()));
  }

  if (transient_suppressor_enabled_ && transient_suppressor_) {
    // The suppressor also gets band 0 of capture_audio_, even when capture now points at the
    // full-band buffer. Without an AGC manager, the voice probability passed is 1.0.
    const AudioBuffer* low = capture_audio_.get();
    transient_suppressor_->Suppress(capture->channels()[0], capture->num_frames(),
                                    static_cast<int>(capture->num_channels()), low->split_bands_const(0)[0],
                                    low->num_frames_per_band(), nullptr, 0,
                                    agc_manager_ ? agc_manager_->voice_probability() : 1.0f, key_pressed_);
  }

  // Post-processing, gain controller 2 and the analyzer run in that order on the final full-band
  // signal, so the analyzer sees the gain-controlled output.
  if (capture_post_processor_) capture_post_processor_->Process(capture);

  if (config_.gain_controller2.enabled) {
    // Gain controller 2 is told this chunk's analog level before it processes.
    gain_controller2_->NotifyAnalogLevel(gain_control_->stream_analog_level());
    gain_controller2_->Process(capture);
  }

  if (capture_analyzer_) capture_analyzer_->Analyze(capture);

  if (config_.level_estimation.enabled && output_level_estimator_) {
    output_level_estimator_->AnalyzeFloat(capture->channels_const()[0], capture->num_frames());
    stats_.output_rms_dbfs = output_level_estimator_->Average();
  } else {
    // Emptied rather than kept, so a disabled estimator never reports an old level.
    stats_.output_rms_dbfs.reset();
  }

  capture_output_rms_->AnalyzeFloat(capture->channels_const()[0], capture->num_frames());
  if (log_levels) {
    const RmsLevel::Levels levels = capture_output_rms_->AverageAndPeak();
    if (output_level_average_histogram_) output_level_average_histogram_->Add(levels.average);
    if (output_level_peak_histogram_) output_level_peak_histogram_->Add(levels.peak);
  }

  // A delay counts for one chunk only: it must be set again before each ProcessStream, as the
  // steady-state test does, or paths that need it return kStreamParameterNotSetError.
  was_stream_delay_set_ = false;
  return kNoError;
}

// ---- Render

int AudioProcessingImpl::MaybeInitializeRender(const ProcessingConfig& config) {
  // Only the render formats are compared, and the capture formats come from api_format_. The
  // caller holds render_lock_, and capture_lock_ is taken only when set-up is needed.
  if (config.reverse_input_stream() == api_format_.reverse_input_stream() &&
      config.reverse_output_stream() == api_format_.reverse_output_stream()) {
    return kNoError;
  }
  ProcessingConfig formats = api_format_;
  formats.reverse_input_stream() = config.reverse_input_stream();
  formats.reverse_output_stream() = config.reverse_output_stream();
  std::lock_guard<std::mutex> capture(capture_lock_);
  return InitializeLocked(formats);
}

// Order: runtime settings, pre-processing, the unsplit queue, the split, the banded queues, then
// render buffering in the echo controller.
int AudioProcessingImpl::ProcessRenderStreamLocked() {
  HandleRenderRuntimeSettings();
  AudioBuffer* render = render_audio_.get();
  if (render_pre_processor_) render_pre_processor_->Process(render);

  QueueNonbandedRenderAudio(render);

  const bool multi_band = submodule_states_.RenderMultiBandSubModulesActive();
  if (multi_band && SampleRateSupportsMultiBand(render_processing_format_.sample_rate_hz())) {
    render->SplitIntoBands();
  }
  // The banded queues are fed whenever multi-band submodules are active, including at 16 kHz where
  // no split happened.
  if (multi_band) QueueBandedRenderAudio(render);
  if (echo_controller_) echo_controller_->BufferRenderAudio(render);
  return kNoError;
}

// The whole call holds render_lock_; capture_lock_ is taken only inside set-up and queue flushing.
int AudioProcessingImpl::ProcessReverseStream(AudioFrame* frame) {
  TRACE_EVENT0("vrtc", "AudioProcessing::ProcessReverseStream_AudioFrame");
  std::lock_guard<std::mutex> render(render_lock_);
  if (frame == nullptr) return kNullPointerError;
  if (!ValidFrameRate(frame->sample_rate_hz_)) return kBadSampleRateError;
  if (frame->num_channels_ == 0) return kBadNumberChannelsError;

  ProcessingConfig formats = api_format_;
  formats.reverse_input_stream() = StreamConfig(frame->sample_rate_hz_, frame->num_channels_);
  // Render output format equals input, so AudioFrame render processing is in place.
  formats.reverse_output_stream() = formats.reverse_input_stream();
  const int init_result = MaybeInitializeRender(formats);
  if (init_result != kNoError) return init_result;
  // Checked after set-up, against the reverse format just configured.
  if (frame->samples_per_channel_ != api_format_.reverse_input_stream().num_frames()) return kBadDataLengthError;

  render_audio_->CopyFromFrame(*frame);
  const int result = ProcessRenderStreamLocked();
  if (result != kNoError) return result;
  // The frame is rewritten only when full-band render processing is active; otherwise the render
  // audio is only analyzed.
  if (submodule_states_.RenderFullBandProcessingActive()) render_audio_->CopyToFrame(frame);
  return kNoError;
}

// Shared by the float render entry points, whose callers hold render_lock_.
int AudioProcessingImpl::AnalyzeReverseStreamLocked(const float* const* src, const StreamConfig& input_config,
                                                    const StreamConfig& output_config) {
  if (src == nullptr) return kNullPointerError;
  if (input_config.num_channels() == 0) return kBadNumberChannelsError;
  ProcessingConfig formats = api_format_;
  formats.reverse_input_stream() = input_config;
  formats.reverse_output_stream() = output_config;
  const int init_result = MaybeInitializeRender(formats);
  if (init_result != kNoError) return init_result;
  // Reads api_format_ after MaybeInitializeRender, so the copy uses the format just configured.
  render_audio_->CopyFromFloat(src, api_format_.reverse_input_stream());
  return ProcessRenderStreamLocked();
}

int AudioProcessingImpl::AnalyzeReverseStream(const float* const* data, size_t samples_per_channel,
                                              int sample_rate_hz, ChannelLayout layout) {
  TRACE_EVENT0("vrtc", "AudioProcessing::AnalyzeReverseStream_ChannelLayout");
  std::lock_guard<std::mutex> render(render_lock_);
  const StreamConfig input(sample_rate_hz, NumChannelsForLayout(layout), LayoutHasKeyboard(layout));
  if (samples_per_channel != input.num_frames()) return kBadDataLengthError;
  // The current reverse output format is kept, so analysis alone never forces set-up because of
  // the output side.
  return AnalyzeReverseStreamLocked(data, input, api_format_.reverse_output_stream());
}

int AudioProcessingImpl::ProcessReverseStream(const float* const* src, const StreamConfig& input_config,
                                              const StreamConfig& output_config, float* const* dest) {
  TRACE_EVENT0("vrtc", "AudioProcessing::ProcessReverseStream_StreamConfig");
  std::lock_guard<std::mutex> render(render_lock_);
  const int result = AnalyzeReverseStreamLocked(src, input_config, output_config);
  if (result != kNoError) return result;
  // dest is checked only after analysis, so a null dest still feeds this render chunk to the
  // capture side before kNullPointerError is returned.
  if (dest == nullptr) return kNullPointerError;
  if (submodule_states_.RenderFullBandProcessingActive()) {
    render_audio_->CopyToFloat(api_format_.reverse_output_stream(), dest);
  } else if (render_converter_) {
    render_converter_->Convert(src, input_config.num_channels() * input_config.num_frames(), dest,
                               output_config.num_channels() * output_config.num_frames());
  } else {
    for (size_t ch = 0; ch < input_config.num_channels(); ++ch) {
      // A channel whose src and dest are the same buffer is skipped, which lets callers process in
      // place.
      if (src[ch] != dest[ch]) std::copy(src[ch], src[ch] + input_config.num_frames(), dest[ch]);
    }
  }
  return kNoError;
}

}  // namespace vrtc
