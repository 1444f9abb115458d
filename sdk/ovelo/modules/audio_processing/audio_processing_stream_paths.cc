// The per-frame side of the processing module: capture and render calls,
// their paths through the stages, the render signals and runtime settings
// that cross to the capture thread, muting, input volume and statistics.
#include <algorithm>
#include <cstring>

#include "api/audio_codecs/internal/scoped_codec_trace.h"
#include "common_audio/include/audio_util.h"
#include "modules/audio_processing/audio_processing_impl.h"
#include "modules/audio_processing/flush_to_zero_scope.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace ovelo {
namespace {

using ProcessingTrace = codec_internal::ScopedCodecTrace;

// Input and output RMS histograms are written once every this many capture frames. A frame spans
// one hundredth of a second of audio, since processing_frames is rate / 100, so 1000 frames is ten
// seconds.
constexpr int kRmsHistogramIntervalFrames = 1000;
// Rates from kMinNativeRateHz to kMaxNativeRateHz, inclusive, count as supported. A non-negative
// rate outside that range is classed as valid but unsupported, and gets a fallback output instead
// of an error-only return.
constexpr int kMinNativeRateHz = 8000;
constexpr int kMaxNativeRateHz = 384000;
// The number of samples copied per channel by GetLinearEchoOutput. It matches the
// std::array<float, 160> element type of the caller's view.
constexpr size_t kLinearOutputFrames = 160;

// Band splitting happens only at these two rates. At 16000 Hz, for example, the buffers stay
// single-band even when multi-band submodules are active.
bool RateSupportsMultiBand(int sample_rate_hz) { return sample_rate_hz == 32000 || sample_rate_hz == 48000; }

enum class FormatClass { kValidAndSupported, kValidButUnsupportedRate, kInvalidRate, kInvalidChannels };

// The checks run in this order, so the first one that fails decides the class. A rate of -1 with
// zero channels is kInvalidRate. A rate of 0 with two channels passes both of the first checks and
// is kValidButUnsupportedRate, because 0 < 8000.
FormatClass ClassifyStream(const StreamConfig& config) {
  if (config.sample_rate_hz() < 0) return FormatClass::kInvalidRate;
  if (config.num_channels() == 0) return FormatClass::kInvalidChannels;
  if (config.sample_rate_hz() < kMinNativeRateHz || config.sample_rate_hz() > kMaxNativeRateHz) {
    return FormatClass::kValidButUnsupportedRate;
  }
  return FormatClass::kValidAndSupported;
}

// Both rate classes map to the sample-rate error and only a zero channel count maps to the channel
// error. Callers pass only classes other than kValidAndSupported.
int ErrorForClass(FormatClass format_class) {
  return format_class == FormatClass::kInvalidChannels ? AudioProcessing::kBadNumberChannelsError
                                                        : AudioProcessing::kBadSampleRateError;
}

enum class FallbackAction { kNone, kSilence, kBroadcastChannel0, kExactCopy };

// The code for an unusable pair of formats and what the output gets instead
// of processing; kNoError when the pair is usable.
int CheckFormats(const StreamConfig& input, const StreamConfig& output, FallbackAction* action) {
  const FormatClass input_class = ClassifyStream(input);
  const FormatClass output_class = ClassifyStream(output);
  // A mono output is accepted for any input channel count; otherwise the counts must be equal.
  // Input 2 with output 1 matches, and input 1 with output 2 does not.
  const bool channels_match = output.num_channels() == 1 || output.num_channels() == input.num_channels();
  *action = FallbackAction::kNone;
  if (input_class == FormatClass::kValidAndSupported && output_class == FormatClass::kValidAndSupported &&
      channels_match) {
    return AudioProcessing::kNoError;
  }
  int error;
  // The input's problem is reported first, then the output's. A channel-count mismatch is reported
  // only when both formats are valid and supported.
  if (input_class != FormatClass::kValidAndSupported) {
    error = ErrorForClass(input_class);
  } else if (output_class != FormatClass::kValidAndSupported) {
    error = ErrorForClass(output_class);
  } else {
    error = AudioProcessing::kBadNumberChannelsError;
  }
  // The fallback is chosen separately from the error code. Example: 16000 Hz mono in and 16000 Hz
  // stereo out are both supported but do not match, so the call gets kBadNumberChannelsError and
  // the first channel is broadcast. For 4000 Hz stereo in and out, the call gets
  // kBadSampleRateError and an exact copy.
  const bool output_invalid =
      output_class == FormatClass::kInvalidRate || output_class == FormatClass::kInvalidChannels;
  const bool input_invalid =
      input_class == FormatClass::kInvalidRate || input_class == FormatClass::kInvalidChannels;
  // When the output format itself is invalid, nothing at all is written to dest.
  if (output_invalid) {
    *action = FallbackAction::kNone;
  } else if (input_invalid || input.sample_rate_hz() != output.sample_rate_hz()) {
    *action = FallbackAction::kSilence;
  } else if (input.num_channels() != output.num_channels()) {
    *action = FallbackAction::kBroadcastChannel0;
  } else {
    *action = FallbackAction::kExactCopy;
  }
  return error;
}

// The data is interleaved, so sample i of channel ch sits at i * channels + ch. Loops are sized by
// the output config, except the exact copy, which uses the input size; the two sizes are equal
// there because that case requires equal rates and channel counts.
void ApplyFallback(FallbackAction action, const int16_t* src, const StreamConfig& input,
                   const StreamConfig& output, int16_t* dest) {
  switch (action) {
    case FallbackAction::kNone:
      return;
    case FallbackAction::kSilence:
      std::fill(dest, dest + output.num_frames() * output.num_channels(), 0);
      return;
    case FallbackAction::kBroadcastChannel0:
      for (size_t i = 0; i < output.num_frames(); ++i) {
        // Takes the first channel's sample of input frame i and writes it to every output channel
        // of frame i.
        const int16_t sample = src[i * input.num_channels()];
        for (size_t ch = 0; ch < output.num_channels(); ++ch) dest[i * output.num_channels() + ch] = sample;
      }
      return;
    case FallbackAction::kExactCopy:
      // memmove, not memcpy, so the copy still works when dest and src overlap. Processing in
      // place (dest == src) needs no copy at all.
      if (src != dest) std::memmove(dest, src, sizeof(int16_t) * input.num_channels() * input.num_frames());
      return;
  }
}

// The planar overload works on one pointer per channel. Each channel buffer is filled or copied
// whole, and any channel that already aliases its source is skipped.
void ApplyFallback(FallbackAction action, const float* const* src, const StreamConfig& input,
                   const StreamConfig& output, float* const* dest) {
  switch (action) {
    case FallbackAction::kNone:
      return;
    case FallbackAction::kSilence:
      for (size_t ch = 0; ch < output.num_channels(); ++ch) std::fill(dest[ch], dest[ch] + output.num_frames(), 0.0f);
      return;
    case FallbackAction::kBroadcastChannel0:
      for (size_t ch = 0; ch < output.num_channels(); ++ch) {
        // Every output channel receives a copy of input channel 0.
        if (dest[ch] != src[0]) std::memmove(dest[ch], src[0], sizeof(float) * output.num_frames());
      }
      return;
    case FallbackAction::kExactCopy:
      for (size_t ch = 0; ch < output.num_channels(); ++ch) {
        if (dest[ch] != src[ch]) std::memmove(dest[ch], src[ch], sizeof(float) * input.num_frames());
      }
      return;
  }
}

// Wraps the buffer's full-band channel pointers with its current channel and frame counts, for
// stages that take a frame view rather than an AudioBuffer.
AudioFrameView<float> FullBandView(AudioBuffer* buffer) {
  return AudioFrameView<float>(buffer->channels(), buffer->num_channels(), buffer->num_frames());
}

}  // namespace

// ---- Capture call.

int AudioProcessingImpl::ProcessStream(const float* const* src, const StreamConfig& input_config,
                                       const StreamConfig& output_config, float* const* dest) {
  ProcessingTrace trace("AudioProcessing::ProcessStream_StreamConfig");
  // Here the scope covers the whole call, including the fallback path. The int16 overload opens it
  // only after the capture lock is taken.
  FlushToZeroScope flush_to_zero;
  FallbackAction fallback;
  // On a format error, dest gets the fallback output and the call returns without reinitializing
  // or touching any processing state.
  int error = CheckFormats(input_config, output_config, &fallback);
  if (error != kNoError) {
    ApplyFallback(fallback, src, input_config, output_config, dest);
    return error;
  }
  // Runs before the capture lock is taken because it takes mutex_capture_ itself, and on
  // reinitialization takes mutex_render_ before it.
  MaybeInitializeCapture(input_config, output_config);

  MutexLock lock_capture(&mutex_capture_);
  // Config, raw input and state are recorded before processing. RecordProcessedCaptureStream adds
  // the output and writes the capture message after processing.
  if (recorder_) {
    WriteRecorderConfig(/*forced=*/false);
    RecordUnprocessedCaptureStream(src);
    RecordAudioProcessingState();
  }
  const ProcessingConfig& api = formats_.api_format;
  // The same input is copied into the full-band buffer when one exists. The output step can then
  // read from it even when no stage changed the signal.
  capture_.capture_audio->CopyFromFloat(src, api.input_stream());
  if (capture_.capture_fullband_audio) capture_.capture_fullband_audio->CopyFromFloat(src, api.input_stream());

  // On an error, dest is left unwritten and the processed output is not recorded.
  error = ProcessCaptureStreamLocked();
  if (error != kNoError) return error;

  // Output comes from the full-band buffer whenever it exists, because the output-side stages of
  // ProcessCaptureStreamLocked end up working on that buffer.
  AudioBuffer* output_buffer =
      capture_.capture_fullband_audio ? capture_.capture_fullband_audio.get() : capture_.capture_audio.get();
  output_buffer->CopyToFloat(api.output_stream(), dest);
  if (recorder_) RecordProcessedCaptureStream(dest);
  return kNoError;
}

int AudioProcessingImpl::ProcessStream(const int16_t* const src, const StreamConfig& input_config,
                                       const StreamConfig& output_config, int16_t* const dest) {
  ProcessingTrace trace("AudioProcessing::ProcessStream_AudioFrame");
  FallbackAction fallback;
  int error = CheckFormats(input_config, output_config, &fallback);
  if (error != kNoError) {
    ApplyFallback(fallback, src, input_config, output_config, dest);
    return error;
  }
  // Compares the current format and submodule states with the stored ones, and reinitializes under
  // both locks only on a difference.
  MaybeInitializeCapture(input_config, output_config);

  MutexLock lock_capture(&mutex_capture_);
  FlushToZeroScope flush_to_zero;
  if (recorder_) {
    WriteRecorderConfig(/*forced=*/false);
    RecordUnprocessedCaptureStream(src, input_config);
    RecordAudioProcessingState();
  }
  // Uses input_config directly. After MaybeInitializeCapture it equals the stored API input
  // stream.
  capture_.capture_audio->CopyFromInterleaved(src, input_config);
  if (capture_.capture_fullband_audio) capture_.capture_fullband_audio->CopyFromInterleaved(src, input_config);

  error = ProcessCaptureStreamLocked();
  if (error != kNoError) return error;

  // Callers process in place: with no stage that can change the signal the
  // input already is the output.
  if (submodule_states_.CaptureMultiBandSubmodulesActive() || submodule_states_.CaptureFullBandProcessingActive()) {
    AudioBuffer* output_buffer =
        capture_.capture_fullband_audio ? capture_.capture_fullband_audio.get() : capture_.capture_audio.get();
    output_buffer->CopyToInterleaved(output_config, dest);
  }
  // When the copy above was skipped, what gets recorded as output is the caller's buffer as it
  // stands.
  if (recorder_) RecordProcessedCaptureStream(dest, output_config);
  return kNoError;
}

bool AudioProcessingImpl::CaptureSubmoduleStatesChangedLocked() const {
  // Update runs on a copy, so the stored states are left as they are and only its return value is
  // used. The pre-amplifier and level-adjustment flags are folded into a single argument.
  SubmoduleStates probe = submodule_states_;
  return probe.Update(config_.high_pass_filter.enabled, !!submodules_.echo_control_mobile,
                      !!submodules_.noise_suppressor, !!submodules_.gain_control,
                      !!submodules_.voice_activity_detector, !!submodules_.gain_controller2,
                      config_.pre_amplifier.enabled || config_.capture_level_adjustment.enabled,
                      capture_nonlocked_.echo_controller_enabled, !!submodules_.transient_suppressor);
}

void AudioProcessingImpl::MaybeInitializeCapture(const StreamConfig& input_config,
                                                 const StreamConfig& output_config) {
  bool reinitialization_required;
  {
    // The states are only compared here: the render thread reads them under
    // its own lock, so they change only under both locks.
    MutexLock lock_capture(&mutex_capture_);
    // The fast path holds only the capture lock. A frame whose format and states are unchanged
    // never contends with the render thread.
    reinitialization_required = CaptureSubmoduleStatesChangedLocked() ||
                                formats_.api_format.input_stream() != input_config ||
                                formats_.api_format.output_stream() != output_config;
  }
  if (!reinitialization_required) return;
  // Render lock before capture lock, the same order used by MaybeInitializeRender (render held by
  // its caller) and by the queue-full path in the render queues. Keeping one order avoids deadlock
  // between the two threads.
  MutexLock lock_render(&mutex_render_);
  MutexLock lock_capture(&mutex_capture_);
  // Starts from the stored formats so the reverse streams are kept, and replaces only the two
  // capture streams.
  ProcessingConfig processing_config = formats_.api_format;
  processing_config.input_stream() = input_config;
  processing_config.output_stream() = output_config;
  InitializeLocked(processing_config);
}

// ---- Capture path.

int AudioProcessingImpl::ProcessCaptureStreamLocked() {
  // Render signals queued up to now are delivered before any capture stage runs, so this frame
  // sees all render audio received so far.
  EmptyQueuedRenderAudioLocked();
  // Runtime settings take effect from this frame on, before any stage processes it.
  HandleCaptureRuntimeSettings();
  FlushToZeroScope flush_to_zero;

  AudioBuffer* capture_buffer = capture_.capture_audio.get();
  AudioBuffer* linear_aec_buffer = capture_.linear_aec_output.get();
  const int processing_rate = capture_nonlocked_.capture_processing_rate;
  // Frames per channel in one hundredth of a second; for example 48000 Hz gives 480.
  const size_t processing_frames = static_cast<size_t>(processing_rate / 100);

  const bool hpf_full_band = config_.high_pass_filter.full_band && !constants_.enforce_split_band_hpf;
  // A full-band filter runs here, before band splitting. Otherwise the filter runs on the split
  // bands further down, and exactly one of the two calls can happen per frame.
  if (submodules_.high_pass_filter && hpf_full_band) {
    submodules_.high_pass_filter->Process(capture_buffer, /*use_split_band_data=*/false);
  }

  if (submodules_.capture_levels_adjuster) {
    // With emulation on, the adjuster's emulated level becomes the applied input volume before
    // analysis, so a level change marks applied_input_volume_changed for this frame.
    if (config_.capture_level_adjustment.analog_mic_gain_emulation.enabled) {
      SetAppliedInputVolumeLocked(submodules_.capture_levels_adjuster->GetAnalogMicGainLevel());
    }
    submodules_.capture_levels_adjuster->ApplyPreLevelAdjustment(FullBandView(capture_buffer));
  }

  // Only channel 0 is measured, over processing_frames samples.
  capture_input_rms_.AnalyzeFloat(capture_buffer->channels_const()[0], processing_frames);
  bool log_rms = false;
  // The counter wraps every 1000 frames. log_rms then also makes the output RMS histograms get
  // written further down for the same frame, if the output is used.
  if (++capture_rms_interval_counter_ >= kRmsHistogramIntervalFrames) {
    capture_rms_interval_counter_ = 0;
    log_rms = true;
    const RmsLevel::Levels levels = capture_input_rms_.AverageAndPeak();
    RTC_HISTOGRAM_COUNTS("VRTC.Audio.ApmCaptureInputLevelAverageRms", levels.average, 1, 127, 64);
    RTC_HISTOGRAM_COUNTS("VRTC.Audio.ApmCaptureInputLevelPeakRms", levels.peak, 1, 127, 64);
  }

  if (capture_.applied_input_volume) {
    applied_input_volume_stats_reporter_.UpdateStatistics(*capture_.applied_input_volume);
  }

  // The echo path is flagged as changed if the applied volume changed, the pre-adjustment gain
  // changed, or the playout volume changed since the previous frame. A negative previous value
  // skips its comparison. Example: a previous playout of 100 and a current one of 80 sets the
  // flag.
  if (submodules_.echo_controller) {
    capture_.echo_path_gain_change = capture_.applied_input_volume_changed;
    if (submodules_.capture_levels_adjuster) {
      const float pre_adjustment_gain = submodules_.capture_levels_adjuster->GetPreAdjustmentGain();
      capture_.echo_path_gain_change |= capture_.prev_pre_adjustment_gain >= 0.0f &&
                                        capture_.prev_pre_adjustment_gain != pre_adjustment_gain;
      capture_.prev_pre_adjustment_gain = pre_adjustment_gain;
    }
    capture_.echo_path_gain_change |=
        capture_.prev_playout_volume >= 0 && capture_.prev_playout_volume != capture_.playout_volume;
    capture_.prev_playout_volume = capture_.playout_volume;
    // The echo controller sees the capture audio at full band with all channels, before splitting
    // and before any channel reduction.
    submodules_.echo_controller->AnalyzeCaptureFrame(capture_buffer);
  }

  if (submodules_.agc_manager) submodules_.agc_manager->AnalyzeBeforeProcessing(*capture_buffer);

  // The gain controller's volume analysis needs an applied input volume, so nothing is analyzed
  // until set_stream_analog_level or the mic gain emulation has supplied one.
  if (submodules_.gain_controller2 && config_.gain_controller2.input_volume_control.enabled &&
      capture_.applied_input_volume) {
    submodules_.gain_controller2->Analyze(*capture_.applied_input_volume, *capture_buffer);
  }

  // Split only when a multi-band submodule is active and the rate is 32 or 48 kHz. The same flag
  // decides the MergeBands call further down.
  const bool split_bands =
      submodule_states_.CaptureMultiBandSubmodulesActive() && RateSupportsMultiBand(processing_rate);
  if (split_bands) capture_buffer->SplitIntoBands();

  // Unless multichannel capture is in force, the stages after this point with an echo controller
  // present work on one channel. The analysis steps above still saw every channel.
  if (submodules_.echo_controller && !MultiChannelCaptureInForce()) capture_buffer->SetChannelCount(1);

  if (submodules_.high_pass_filter && !hpf_full_band) {
    submodules_.high_pass_filter->Process(capture_buffer, /*use_split_band_data=*/true);
  }

  // An error ends the frame at this point, before bands are merged and before the stream delay
  // flag is cleared.
  if (submodules_.gain_control) {
    const int error = submodules_.gain_control->AnalyzeCaptureAudio(*capture_buffer);
    if (error != kNoError) return error;
  }

  // The suppressor analyzes exactly one signal per frame. It uses this buffer unless linear-output
  // analysis is configured, a linear echo buffer exists and mobile echo control is off; in that
  // case it analyzes the linear buffer after the echo controller.
  if (submodules_.noise_suppressor &&
      (!config_.noise_suppression.analyze_linear_output || !linear_aec_buffer || submodules_.echo_control_mobile)) {
    submodules_.noise_suppressor->Analyze(*capture_buffer);
  }

  if (submodules_.echo_control_mobile) {
    // Mobile echo control needs set_stream_delay_ms before every frame, because the flag is
    // cleared at the end of each frame. Without it the frame stops here with
    // kStreamParameterNotSetError.
    if (!capture_.stream_delay_set) return kStreamParameterNotSetError;
    // On this path noise suppression runs before echo control. On the other path it runs after the
    // echo controller.
    if (submodules_.noise_suppressor) submodules_.noise_suppressor->Process(capture_buffer);
    const int error =
        submodules_.echo_control_mobile->ProcessCaptureAudio(capture_buffer, capture_nonlocked_.stream_delay_ms);
    if (error != kNoError) return error;
  } else {
    if (submodules_.echo_controller) {
      const int delay_ms = capture_nonlocked_.stream_delay_ms;
      // The delay is reported only for frames where it was set, but the frame is processed either
      // way. linear_aec_buffer may be null.
      if (capture_.stream_delay_set) submodules_.echo_controller->ReportAudioBufferDelay(delay_ms);
      submodules_.echo_controller->ProcessCaptureFrame(capture_buffer, linear_aec_buffer,
                                                       capture_.echo_path_gain_change);
    }
    if (config_.noise_suppression.analyze_linear_output && linear_aec_buffer && submodules_.noise_suppressor) {
      submodules_.noise_suppressor->Analyze(*linear_aec_buffer);
    }
    if (submodules_.noise_suppressor) submodules_.noise_suppressor->Process(capture_buffer);
  }

  if (submodules_.agc_manager) {
    submodules_.agc_manager->Process(*capture_buffer);
    // A compression gain chosen by the manager is passed on to the gain control submodule, when
    // one exists.
    const absl::optional<int> compression = submodules_.agc_manager->PendingCompressionGain();
    if (compression && submodules_.gain_control) submodules_.gain_control->set_compression_gain_db(*compression);
  }

  if (submodules_.gain_control) {
    const int error = submodules_.gain_control->ProcessCaptureAudio(capture_buffer, /*stream_has_echo=*/false);
    if (error != kNoError) return error;
  }

  if (split_bands) capture_buffer->MergeBands();

  // When the output is unused, the whole output side is skipped. This covers echo detection, voice
  // activity, transient suppression, the analyzer, gain controller 2, post-processing and output
  // RMS. The full-band buffer, if present, then still holds the copied input.
  if (capture_.capture_output_used) {
    if (capture_.capture_fullband_audio) {
      // The processed split-path buffer is copied into the full-band buffer only when multi-band
      // processing may have changed it. From here on, every stage works on the full-band buffer.
      const bool ec_active = submodules_.echo_controller && submodules_.echo_controller->AltersSignal();
      if (submodule_states_.CaptureMultiBandProcessingActive(ec_active)) {
        capture_buffer->CopyToBuffer(capture_.capture_fullband_audio.get());
      }
      capture_buffer = capture_.capture_fullband_audio.get();
    }

    // The echo detector analyzes channel 0 only.
    if (submodules_.echo_detector) {
      submodules_.echo_detector->AnalyzeCaptureAudio(
          rtc::ArrayView<const float>(capture_buffer->channels_const()[0], capture_buffer->num_frames()));
    }

    absl::optional<float> voice_probability;
    if (submodules_.voice_activity_detector) {
      voice_probability = submodules_.voice_activity_detector->Analyze(AudioFrameView<const float>(
          capture_buffer->channels_const(), capture_buffer->num_channels(), capture_buffer->num_frames()));
    }

    if (submodules_.transient_suppressor) {
      float transient_voice_probability;
      // The probability comes from the voice activity detector (0 when it gave none) in RNN mode.
      // Otherwise it comes from the AGC manager, or is 1 when there is no manager.
      if (transient_suppressor_vad_mode_ == TransientSuppressor::VadMode::kRnnVad) {
        transient_voice_probability = voice_probability.value_or(0.0f);
      } else {
        transient_voice_probability =
            submodules_.agc_manager ? submodules_.agc_manager->voice_probability() : 1.0f;
      }
      // Suppression runs on channel 0's full-band data plus the first band of channel 0. It gets
      // no separate reference signal (nullptr, 0) and is told whether a key was pressed.
      const float delayed_voice_probability = submodules_.transient_suppressor->Suppress(
          capture_buffer->channels()[0], capture_buffer->num_frames(),
          static_cast<int>(capture_buffer->num_channels()), capture_buffer->split_bands_const(0)[0],
          capture_buffer->num_frames_per_band(), nullptr, 0, transient_voice_probability, capture_.key_pressed);
      // The probability returned by Suppress replaces the detector's value only when the detector
      // produced one. Gain controller 2 then gets the value that Suppress returned.
      if (voice_probability) voice_probability = delayed_voice_probability;
    }

    if (submodules_.capture_analyzer) submodules_.capture_analyzer->Analyze(capture_buffer);

    if (submodules_.gain_controller2) {
      submodules_.gain_controller2->Process(voice_probability, capture_.applied_input_volume_changed,
                                            capture_buffer);
    }

    if (submodules_.capture_post_processor) submodules_.capture_post_processor->Process(capture_buffer);

    // Output RMS is measured on channel 0 after every output-side stage, over the same
    // processing_frames count used for the input.
    capture_output_rms_.AnalyzeFloat(capture_buffer->channels_const()[0], processing_frames);
    if (log_rms) {
      const RmsLevel::Levels levels = capture_output_rms_.AverageAndPeak();
      RTC_HISTOGRAM_COUNTS("VRTC.Audio.ApmCaptureOutputLevelAverageRms", levels.average, 1, 127, 64);
      RTC_HISTOGRAM_COUNTS("VRTC.Audio.ApmCaptureOutputLevelPeakRms", levels.peak, 1, 127, 64);
    }

    if (submodules_.echo_detector) {
      const EchoDetector::Metrics metrics = submodules_.echo_detector->GetMetrics();
      capture_.stats.residual_echo_likelihood = metrics.echo_likelihood;
      capture_.stats.residual_echo_likelihood_recent_max = metrics.echo_likelihood_recent_max;
    }
  }

  // Echo metrics are collected whether or not the output is used.
  if (submodules_.echo_controller) {
    const EchoMetrics metrics = submodules_.echo_controller->GetEchoMetrics();
    capture_.stats.echo_return_loss = metrics.erl_db;
    capture_.stats.echo_return_loss_enhancement = metrics.erle_db;
    capture_.stats.delay_ms = metrics.delay_ms;
  }
  stats_reporter_.UpdateStatistics(capture_.stats);

  // Precedence: no applied volume means no recommendation. Otherwise the AGC manager is asked
  // first, then gain control, then gain controller 2 with input volume control. With none of
  // these, the applied value is echoed back; for example applied 120 gives recommended 120.
  if (!capture_.applied_input_volume) {
    capture_.recommended_input_volume.reset();
  } else if (submodules_.agc_manager) {
    capture_.recommended_input_volume = submodules_.agc_manager->recommended_volume();
  } else if (submodules_.gain_control) {
    capture_.recommended_input_volume = submodules_.gain_control->stream_analog_level();
  } else if (submodules_.gain_controller2 && config_.gain_controller2.input_volume_control.enabled) {
    capture_.recommended_input_volume = submodules_.gain_controller2->GetRecommendedInputVolume();
  } else {
    capture_.recommended_input_volume = capture_.applied_input_volume;
  }
  if (capture_.recommended_input_volume) {
    recommended_input_volume_stats_reporter_.UpdateStatistics(*capture_.recommended_input_volume);
  }

  if (submodules_.capture_levels_adjuster) {
    // Post adjustment is applied to the final output buffer, after every other stage.
    submodules_.capture_levels_adjuster->ApplyPostLevelAdjustment(FullBandView(capture_buffer));
    // Without a recommendation (for instance while the output is unused) the
    // emulated volume stays where it was.
    if (config_.capture_level_adjustment.analog_mic_gain_emulation.enabled && capture_.recommended_input_volume) {
      submodules_.capture_levels_adjuster->SetAnalogMicGainLevel(*capture_.recommended_input_volume);
    }
  }

  // The first frame after unmuting starts from silence: the stages skipped
  // while muted left no sensible state to continue from.
  if (capture_.capture_output_used && !capture_.capture_output_used_last_frame) {
    // Zeroes every channel of the buffer the callers copy out from.
    for (size_t ch = 0; ch < capture_buffer->num_channels(); ++ch) {
      std::fill(capture_buffer->channels()[ch], capture_buffer->channels()[ch] + capture_buffer->num_frames(), 0.0f);
    }
  }
  // Remembering this frame's state lets the next frame detect the unused-to-used transition above.
  capture_.capture_output_used_last_frame = capture_.capture_output_used;
  // The delay has to be set again before the next frame.
  capture_.stream_delay_set = false;
  return kNoError;
}

// ---- Render call.

int AudioProcessingImpl::ProcessReverseStream(const int16_t* const src, const StreamConfig& input_config,
                                              const StreamConfig& output_config, int16_t* const dest) {
  ProcessingTrace trace("AudioProcessing::ProcessReverseStream_AudioFrame");
  // The render lock is held for the whole call, including the fallback path.
  MutexLock lock_render(&mutex_render_);
  FlushToZeroScope flush_to_zero;
  FallbackAction fallback;
  const int error = CheckFormats(input_config, output_config, &fallback);
  if (error != kNoError) {
    ApplyFallback(fallback, src, input_config, output_config, dest);
    return error;
  }
  // Takes the capture lock only when the render formats change, always after the render lock held
  // here.
  MaybeInitializeRender(input_config, output_config);
  if (recorder_) recorder_->WriteRenderStreamMessage(src, input_config.num_frames(), input_config.num_channels());
  // The data has already passed CheckFormats, so input_config is the stored reverse input stream
  // after MaybeInitializeRender.
  render_.render_audio->CopyFromInterleaved(src, input_config);
  ProcessRenderStreamLocked();
  // Without full-band render processing, dest is not written. Callers that process in place keep
  // their input unchanged.
  if (submodule_states_.RenderFullBandProcessingActive()) render_.render_audio->CopyToInterleaved(output_config, dest);
  return kNoError;
}

int AudioProcessingImpl::ProcessReverseStream(const float* const* src, const StreamConfig& input_config,
                                              const StreamConfig& output_config, float* const* dest) {
  ProcessingTrace trace("AudioProcessing::ProcessReverseStream_StreamConfig");
  MutexLock lock_render(&mutex_render_);
  FlushToZeroScope flush_to_zero;
  FallbackAction fallback;
  const int error = CheckFormats(input_config, output_config, &fallback);
  if (error != kNoError) {
    ApplyFallback(fallback, src, input_config, output_config, dest);
    return error;
  }
  MaybeInitializeRender(input_config, output_config);
  const ProcessingConfig& api = formats_.api_format;
  if (recorder_) {
    // Recorded from the stored reverse input format, which equals input_config after
    // MaybeInitializeRender.
    recorder_->WriteRenderStreamMessage(src, api.reverse_input_stream().num_channels(),
                                        api.reverse_input_stream().num_frames());
  }
  render_.render_audio->CopyFromFloat(src, api.reverse_input_stream());
  ProcessRenderStreamLocked();

  // There are three output cases. Processed audio is copied out. Differing formats are converted
  // from the original src through render_converter, so that output carries no render processing.
  // Identical formats copy src channel by channel unless a channel already aliases.
  if (submodule_states_.RenderFullBandProcessingActive()) {
    render_.render_audio->CopyToFloat(api.reverse_output_stream(), dest);
  } else if (api.reverse_input_stream() != api.reverse_output_stream()) {
    render_.render_converter->CopyFromFloat(src, api.reverse_input_stream());
    render_.render_converter->CopyToFloat(api.reverse_output_stream(), dest);
  } else {
    for (size_t ch = 0; ch < api.reverse_input_stream().num_channels(); ++ch) {
      if (dest[ch] != src[ch]) {
        std::memmove(dest[ch], src[ch], sizeof(float) * api.reverse_input_stream().num_frames());
      }
    }
  }
  return kNoError;
}

int AudioProcessingImpl::AnalyzeReverseStream(const float* const* data, const StreamConfig& reverse_config) {
  ProcessingTrace trace("AudioProcessing::AnalyzeReverseStream_StreamConfig");
  MutexLock lock_render(&mutex_render_);
  FlushToZeroScope flush_to_zero;
  // Only one format is checked. No output is written, so there is no fallback.
  const FormatClass format_class = ClassifyStream(reverse_config);
  if (format_class != FormatClass::kValidAndSupported) return ErrorForClass(format_class);
  // The same config is used as both reverse input and reverse output, since nothing is written
  // back.
  MaybeInitializeRender(reverse_config, reverse_config);
  const StreamConfig& input = formats_.api_format.reverse_input_stream();
  if (recorder_) recorder_->WriteRenderStreamMessage(data, input.num_channels(), input.num_frames());
  render_.render_audio->CopyFromFloat(data, input);
  ProcessRenderStreamLocked();
  return kNoError;
}

void AudioProcessingImpl::MaybeInitializeRender(const StreamConfig& input_config,
                                                const StreamConfig& output_config) {
  // The whole stored config is compared, with only the reverse streams replaced. Reinitialization
  // runs only on a difference, under the capture lock, while the caller holds the render lock.
  ProcessingConfig processing_config = formats_.api_format;
  processing_config.reverse_input_stream() = input_config;
  processing_config.reverse_output_stream() = output_config;
  if (processing_config == formats_.api_format) return;
  MutexLock lock_capture(&mutex_capture_);
  InitializeLocked(processing_config);
}

int AudioProcessingImpl::ProcessRenderStreamLocked() {
  // Render runtime settings apply before this frame's render audio is processed.
  HandleRenderRuntimeSettings();
  FlushToZeroScope flush_to_zero;
  AudioBuffer* render_buffer = render_.render_audio.get();

  // The pre-processor runs first, so the queues and the echo controller all see pre-processed
  // render audio.
  if (submodules_.render_pre_processor) submodules_.render_pre_processor->Process(render_buffer);
  // The non-banded signal is queued before any split, so the echo detector gets full-band channel
  // 0.
  QueueNonbandedRenderAudio(render_buffer);
  const bool multi_band = submodule_states_.RenderMultiBandSubmodulesActive();
  if (multi_band && RateSupportsMultiBand(formats_.render_processing_format.sample_rate_hz())) {
    render_buffer->SplitIntoBands();
  }
  // The banded queues are fed whenever a multi-band submodule is active, even at rates where no
  // split happened above.
  if (multi_band) QueueBandedRenderAudio(render_buffer);
  // The echo controller analyzes render audio after the split.
  if (submodules_.echo_controller) submodules_.echo_controller->AnalyzeRenderFrame(render_buffer);
  return kNoError;
}

// ---- Render signals for the capture side.

void AudioProcessingImpl::QueueBandedRenderAudio(AudioBuffer* audio) {
  // When the queue is full, the capture lock is taken and all queued render audio is delivered to
  // the capture-side submodules. The insert is then retried once. The render lock is already held
  // by the caller, which keeps the render-then-capture lock order.
  if (submodules_.echo_control_mobile && aecm_render_signal_queue_) {
    EchoControlMobileImpl::PackRenderAudioBuffer(audio, num_output_channels(), num_render_channels(),
                                                 &aecm_render_queue_buffer_);
    if (!aecm_render_signal_queue_->Insert(&aecm_render_queue_buffer_)) {
      {
        MutexLock lock_capture(&mutex_capture_);
        EmptyQueuedRenderAudioLocked();
      }
      aecm_render_signal_queue_->Insert(&aecm_render_queue_buffer_);
    }
  }
  // Gain control gets render audio only when no AGC manager exists.
  if (submodules_.gain_control && !submodules_.agc_manager) {
    GainControlImpl::PackRenderAudioBuffer(*audio, &agc_render_queue_buffer_);
    if (!agc_render_signal_queue_->Insert(&agc_render_queue_buffer_)) {
      {
        MutexLock lock_capture(&mutex_capture_);
        EmptyQueuedRenderAudioLocked();
      }
      agc_render_signal_queue_->Insert(&agc_render_queue_buffer_);
    }
  }
}

void AudioProcessingImpl::QueueNonbandedRenderAudio(AudioBuffer* audio) {
  // Does nothing unless both the echo detector and its queue exist.
  if (!submodules_.echo_detector || !red_render_signal_queue_) return;
  // The buffer is reused across frames and refilled with channel 0's full-band samples.
  red_render_queue_buffer_.clear();
  red_render_queue_buffer_.insert(red_render_queue_buffer_.end(), audio->channels_const()[0],
                                  audio->channels_const()[0] + audio->num_frames());
  if (!red_render_signal_queue_->Insert(&red_render_queue_buffer_)) {
    {
      MutexLock lock_capture(&mutex_capture_);
      EmptyQueuedRenderAudioLocked();
    }
    red_render_signal_queue_->Insert(&red_render_queue_buffer_);
  }
}

// The caller must hold the capture lock. Each queue is drained completely, and every item is
// handed to its submodule in order. The capture side removes items into its own buffers, separate
// from the render-side buffers that items are packed in.
void AudioProcessingImpl::EmptyQueuedRenderAudioLocked() {
  if (submodules_.echo_control_mobile && aecm_render_signal_queue_) {
    while (aecm_render_signal_queue_->Remove(&aecm_capture_queue_buffer_)) {
      submodules_.echo_control_mobile->ProcessRenderAudio(aecm_capture_queue_buffer_.data(),
                                                          aecm_capture_queue_buffer_.size());
    }
  }
  if (submodules_.gain_control && agc_render_signal_queue_) {
    while (agc_render_signal_queue_->Remove(&agc_capture_queue_buffer_)) {
      submodules_.gain_control->ProcessRenderAudio(agc_capture_queue_buffer_);
    }
  }
  if (submodules_.echo_detector && red_render_signal_queue_) {
    while (red_render_signal_queue_->Remove(&red_capture_queue_buffer_)) {
      submodules_.echo_detector->AnalyzeRenderAudio(red_capture_queue_buffer_);
    }
  }
}

// ---- Runtime settings.

void AudioProcessingImpl::SetRuntimeSetting(RuntimeSetting setting) { PostRuntimeSetting(setting); }

bool AudioProcessingImpl::PostRuntimeSetting(RuntimeSetting setting) {
  // A full queue drops the setting, logs an error and reports false.
  auto enqueue = [](RuntimeSettingQueue* queue, const RuntimeSetting& queued) {
    if (queue->Insert(queued)) return true;
    RTC_LOG(LS_ERROR) << "Cannot enqueue a new runtime setting.";
    return false;
  };
  // Routing depends on the type: render-only types go to the render queue and capture gains go to
  // the capture queue. Playout volume changes go to both.
  switch (setting.type()) {
    case RuntimeSetting::Type::kCustomRenderProcessingRuntimeSetting:
    case RuntimeSetting::Type::kPlayoutAudioDeviceChange:
      return enqueue(&render_runtime_settings_, setting);
    case RuntimeSetting::Type::kCapturePreGain:
    case RuntimeSetting::Type::kCapturePostGain:
    case RuntimeSetting::Type::kCaptureCompressionGain:
    case RuntimeSetting::Type::kCaptureFixedPostGain:
    case RuntimeSetting::Type::kCaptureOutputUsed:
      return enqueue(&capture_runtime_settings_, setting);
    case RuntimeSetting::Type::kPlayoutVolumeChange: {
      const bool capture_queued = enqueue(&capture_runtime_settings_, setting);
      const bool render_queued = enqueue(&render_runtime_settings_, setting);
      // True only if both inserts succeeded. If one succeeds and the other fails, the setting
      // still reaches the side whose queue accepted it.
      return capture_queued && render_queued;
    }
    case RuntimeSetting::Type::kNotSpecified:
      // Unspecified settings are dropped but reported as accepted.
      return true;
  }
  // Codes beyond the known types go nowhere.
  return true;
}

void AudioProcessingImpl::HandleCaptureRuntimeSettings() {
  RuntimeSetting setting;
  int handled = 0;
  while (capture_runtime_settings_.Remove(&setting)) {
    ++handled;
    // Each setting is recorded before it is applied, including ones ignored by the switch below.
    if (recorder_) recorder_->WriteRuntimeSetting(setting);
    switch (setting.type()) {
      case RuntimeSetting::Type::kCapturePreGain:
        // Ignored unless the pre-amplifier or level adjustment is enabled. The value goes to the
        // pre-amplifier when it is enabled, otherwise to level adjustment.
        if (config_.pre_amplifier.enabled || config_.capture_level_adjustment.enabled) {
          const float value = setting.float_value();
          if (config_.pre_amplifier.enabled) {
            config_.pre_amplifier.fixed_gain_factor = value;
          } else {
            config_.capture_level_adjustment.pre_gain_factor = value;
          }
          // The adjuster receives the product of the enabled factors. Example: pre-amplifier
          // factor 2 and adjustment pre-gain 1.5, both enabled, give a gain of 3.
          float gain = 1.0f;
          if (config_.pre_amplifier.enabled) gain *= config_.pre_amplifier.fixed_gain_factor;
          if (config_.capture_level_adjustment.enabled) gain *= config_.capture_level_adjustment.pre_gain_factor;
          if (submodules_.capture_levels_adjuster) submodules_.capture_levels_adjuster->SetPreGain(gain);
        }
        break;
      case RuntimeSetting::Type::kCaptureCompressionGain:
        // Ignored when an AGC manager or gain controller 2 input volume control exists.
        if (!submodules_.agc_manager &&
            !(submodules_.gain_controller2 && config_.gain_controller2.input_volume_control.enabled)) {
          // Adding 0.5 and then truncating toward zero: 5.4 becomes 5 and 5.6 becomes 6, but -2.6
          // becomes -2.
          const int gain_db = static_cast<int>(setting.float_value() + 0.5f);
          config_.gain_controller1.compression_gain_db = gain_db;
          if (submodules_.gain_control) submodules_.gain_control->set_compression_gain_db(gain_db);
        }
        break;
      case RuntimeSetting::Type::kCaptureFixedPostGain:
        if (submodules_.gain_controller2) {
          // Both the stored config and gain controller 2 are updated, and only when gain
          // controller 2 exists.
          config_.gain_controller2.fixed_digital.gain_db = setting.float_value();
          submodules_.gain_controller2->SetFixedGainDb(setting.float_value());
        }
        break;
      case RuntimeSetting::Type::kPlayoutVolumeChange:
        // The stored volume is compared against the previous frame's when echo path gain changes
        // are computed.
        capture_.playout_volume = setting.int_value();
        break;
      case RuntimeSetting::Type::kCapturePostGain:
        // The config is updated whenever level adjustment is enabled, even with no adjuster
        // submodule to receive the gain.
        if (config_.capture_level_adjustment.enabled) {
          config_.capture_level_adjustment.post_gain_factor = setting.float_value();
          if (submodules_.capture_levels_adjuster) {
            submodules_.capture_levels_adjuster->SetPostGain(setting.float_value());
          }
        }
        break;
      case RuntimeSetting::Type::kCaptureOutputUsed:
        HandleCaptureOutputUsedSetting(setting.bool_value());
        break;
      default:
        break;
    }
  }
  // A full queue may have dropped a setting; an unused output must not
  // stick because of that.
  if (handled >= 100) HandleCaptureOutputUsedSetting(true);
}

void AudioProcessingImpl::HandleRenderRuntimeSettings() {
  RuntimeSetting setting;
  // Three setting types are passed on to the render pre-processor, when one exists; all others are
  // dropped after being recorded.
  while (render_runtime_settings_.Remove(&setting)) {
    if (recorder_) recorder_->WriteRuntimeSetting(setting);
    switch (setting.type()) {
      case RuntimeSetting::Type::kPlayoutVolumeChange:
      case RuntimeSetting::Type::kCustomRenderProcessingRuntimeSetting:
      case RuntimeSetting::Type::kPlayoutAudioDeviceChange:
        if (submodules_.render_pre_processor) submodules_.render_pre_processor->SetRuntimeSetting(setting);
        break;
      default:
        break;
    }
  }
}

// ---- Muting, stream parameters and outputs.

void AudioProcessingImpl::HandleCaptureOutputUsedSetting(bool capture_output_used) {
  // When the constant minimize_processing_for_unused_output is false, the output always counts as
  // used, so muting never skips output stages.
  capture_.capture_output_used = capture_output_used || !constants_.minimize_processing_for_unused_output;
  // The same used flag goes to each submodule that exists, so they all agree with what
  // ProcessCaptureStreamLocked does.
  if (submodules_.agc_manager) submodules_.agc_manager->SetCaptureOutputUsed(capture_.capture_output_used);
  if (submodules_.echo_controller) submodules_.echo_controller->SetCaptureOutputUsed(capture_.capture_output_used);
  if (submodules_.gain_controller2) {
    submodules_.gain_controller2->SetCaptureOutputUsed(capture_.capture_output_used);
  }
  if (submodules_.noise_suppressor) submodules_.noise_suppressor->SetOutputUsed(capture_.capture_output_used);
}

void AudioProcessingImpl::set_output_muted(bool muted) {
  // Called from control threads while the capture thread runs the same
  // submodules: under the capture lock.
  MutexLock lock_capture(&mutex_capture_);
  HandleCaptureOutputUsedSetting(!muted);
}

void AudioProcessingImpl::SetAppliedInputVolumeLocked(int level) {
  // The changed flag is set only when an earlier value exists and differs. For example, 100 then
  // 100 gives false, 100 then 120 gives true, and a first call gives false.
  capture_.applied_input_volume_changed =
      capture_.applied_input_volume.has_value() && *capture_.applied_input_volume != level;
  capture_.applied_input_volume = level;
  // Clearing the recommendation makes recommended_stream_analog_level return this applied level
  // until the next frame computes a new one.
  capture_.recommended_input_volume.reset();
  // The level is forwarded to the AGC manager when one exists, otherwise to gain control, never to
  // both.
  if (submodules_.agc_manager) {
    submodules_.agc_manager->set_stream_analog_level(level);
  } else if (submodules_.gain_control) {
    submodules_.gain_control->set_stream_analog_level(level);
  }
}

void AudioProcessingImpl::set_stream_analog_level(int level) {
  MutexLock lock_capture(&mutex_capture_);
  SetAppliedInputVolumeLocked(level);
}

int AudioProcessingImpl::recommended_stream_analog_level() const {
  MutexLock lock_capture(&mutex_capture_);
  // The missing-volume case is only logged. The call still returns a value.
  if (!capture_.applied_input_volume) RTC_LOG(LS_ERROR) << "set_stream_analog_level has not been called";
  // Returns the recommendation if there is one, otherwise the applied level, otherwise 255.
  if (capture_.recommended_input_volume) return *capture_.recommended_input_volume;
  if (capture_.applied_input_volume) return *capture_.applied_input_volume;
  return 255;
}

int AudioProcessingImpl::set_stream_delay_ms(int delay) {
  // One lock: the stored delay is read by the capture path under it.
  MutexLock lock_capture(&mutex_capture_);
  // The delay counts as set even when it is clamped.
  capture_.stream_delay_set = true;
  int result = kNoError;
  // Clamped to [0, 500] ms with a warning code. For example, -20 stores 0 and 800 stores 500.
  if (delay < 0) {
    delay = 0;
    result = kBadStreamParameterWarning;
  } else if (delay > 500) {
    delay = 500;
    result = kBadStreamParameterWarning;
  }
  capture_nonlocked_.stream_delay_ms = delay;
  return result;
}

// Returns the last stored, clamped delay.
int AudioProcessingImpl::stream_delay_ms() const { return capture_nonlocked_.stream_delay_ms; }

void AudioProcessingImpl::set_stream_key_pressed(bool key_pressed) {
  MutexLock lock_capture(&mutex_capture_);
  capture_.key_pressed = key_pressed;
}

bool AudioProcessingImpl::GetLinearEchoOutput(rtc::ArrayView<std::array<float, 160>> linear_output) const {
  MutexLock lock_capture(&mutex_capture_);
  AudioBuffer* linear = capture_.linear_aec_output.get();
  // A view with fewer arrays than channels would be written past its end.
  if (!linear || linear_output.size() < linear->num_channels()) {
    RTC_LOG(LS_ERROR) << "No linear AEC output available";
    return false;
  }
  // Each channel's first 160 samples are converted from the buffer's S16-range floats into
  // unit-range floats in the caller's array.
  for (size_t ch = 0; ch < linear->num_channels(); ++ch) {
    FloatS16ToUnitFloat(linear->channels_const()[ch], kLinearOutputFrames, linear_output[ch].data());
  }
  return true;
}

// Returns the reporter's statistics, last updated at the end of each capture frame.
AudioProcessingStats AudioProcessingImpl::GetStatistics() { return stats_reporter_.GetStatistics(); }

// The argument has no effect.
AudioProcessingStats AudioProcessingImpl::GetStatistics(bool /*has_remote_tracks*/) { return GetStatistics(); }

// ---- Recorder records.

void AudioProcessingImpl::RecordUnprocessedCaptureStream(const float* const* capture_stream) {
  // Uses the stored API input format, which matches the caller's input after
  // MaybeInitializeCapture.
  const StreamConfig& input = formats_.api_format.input_stream();
  recorder_->AddCaptureStreamInput(capture_stream, input.num_channels(), input.num_frames());
}

void AudioProcessingImpl::RecordUnprocessedCaptureStream(const int16_t* data, const StreamConfig& config) {
  recorder_->AddCaptureStreamInput(data, config.num_channels(), config.num_frames());
}

void AudioProcessingImpl::RecordProcessedCaptureStream(const float* const* processed_capture_stream) {
  const StreamConfig& output = formats_.api_format.output_stream();
  recorder_->AddCaptureStreamOutput(processed_capture_stream, output.num_channels(), output.num_frames());
  // Writes the capture message once the output is added, completing the record that began with the
  // unprocessed input.
  recorder_->WriteCaptureStreamMessage();
}

void AudioProcessingImpl::RecordProcessedCaptureStream(const int16_t* data, const StreamConfig& config) {
  recorder_->AddCaptureStreamOutput(data, config.num_channels(), config.num_frames());
  recorder_->WriteCaptureStreamMessage();
}

void AudioProcessingImpl::RecordAudioProcessingState() {
  ProcessingState state;
  state.delay = capture_nonlocked_.stream_delay_ms;
  // Drift is always recorded as 0. The applied volume is recorded as is, and may be empty.
  state.drift = 0;
  state.applied_input_volume = capture_.applied_input_volume;
  state.keypress = capture_.key_pressed;
  recorder_->AddAudioProcessingState(state);
}

}  // namespace ovelo
}  // namespace vrtc
