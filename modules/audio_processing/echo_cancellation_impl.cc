/*
 * Runs the floating-point echo canceller once per pair of output and render channel, kept in one
 * vector at index output * render_count + render. Initialize sizes and initialises that grid, then
 * Configure pushes the stored settings into every canceller. Each setter stores its value and
 * calls Configure again, so a change made before Initialize takes effect only there. Render audio
 * is packed by PackRenderAudioBuffer and split evenly by ProcessRenderAudio in the same order.
 * ProcessCaptureAudio then consumes it, processes the capture bands and returns the module's error
 * codes.
 */
#include "modules/audio_processing/echo_cancellation_impl.h"

#include "modules/audio_processing/internal/processing_error_codes.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace {

// Codes without a module counterpart become kUnspecifiedError.
int MapAecError(int err) {
  switch (err) {
    case AEC_UNSUPPORTED_FUNCTION_ERROR:
      return apm_codes::kUnsupportedFunctionError;
    case AEC_BAD_PARAMETER_ERROR:
      return apm_codes::kBadParameterError;
    default:
      return apm_codes::kUnspecifiedError;
  }
}

// The bands of one channel: the split store when there is one.
const float* const* ChannelBands(const AudioBuffer* audio, size_t channel) {
  // Without a band split, the address of the channel pointer acts as a one-band array, so [0] is
  // the full-band signal either way.
  if (audio->has_split_data())
    return audio->split_channel_const(channel);
  return &audio->channels_const()[channel];
}

}  // namespace

EchoCancellationImpl::EchoCancellationImpl() = default;
EchoCancellationImpl::~EchoCancellationImpl() = default;

void EchoCancellationImpl::Initialize(int sample_rate_hz,
                                      size_t num_reverse_channels,
                                      size_t num_output_channels,
                                      size_t num_proc_channels) {
  sample_rate_hz_ = sample_rate_hz;
  num_reverse_channels_ = num_reverse_channels;
  num_output_channels_ = num_output_channels;
  num_proc_channels_ = num_proc_channels;
  // Example: 2 output and 2 render channels give 4 cancellers; output 1 with render 0 sits at
  // index 1 * 2 + 0 = 2.
  const size_t count = num_output_channels_ * num_reverse_channels_;
  cancellers_.resize(count);
  for (auto& canceller : cancellers_) {
    // Cancellers kept from an earlier Initialize are reused and only re-initialised; resize adds
    // the new slots empty, and they are created here.
    if (!canceller)
      canceller.reset(VrtcAec_Create());
    RTC_CHECK(canceller) << "state_";
    VrtcAec_Init(canceller.get(), sample_rate_hz_, 48000);
  }
  Configure();
}

void EchoCancellationImpl::Configure() {
  AecConfig config;
  config.metricsMode = metrics_enabled_;
  config.nlpMode = static_cast<int16_t>(
      suppression_level_ > kHighSuppression ? -1 : suppression_level_);
  config.skewMode = drift_compensation_enabled_;
  config.delay_logging = delay_logging_enabled_;
  for (auto& canceller : cancellers_) {
    RTC_CHECK(canceller) << "state_";
    AecCore* core = VrtcAec_aec_core(canceller.get());
    VrtcAec_enable_extended_filter(core, extended_filter_enabled_ ? 1 : 0);
    core->delay_agnostic_enabled = delay_agnostic_enabled_ ? 1 : 0;
    VrtcAec_enable_refined_adaptive_filter(core, refined_adaptive_filter_enabled_);
    VrtcAec_set_config(canceller.get(), config);
  }
}

void EchoCancellationImpl::PackRenderAudioBuffer(
    const AudioBuffer* audio,
    size_t num_output_channels,
    size_t num_channels,
    std::vector<float>* packed_buffer) {
  RTC_DCHECK_GE(160, audio->num_frames_per_band());
  RTC_DCHECK_EQ(num_channels, audio->num_channels());
  packed_buffer->clear();
  // The render channels are repeated once per output channel, so the packed size is outputs *
  // render channels * frames; for example 2, 1 and 160 give 320 floats.
  for (size_t o = 0; o < num_output_channels; ++o) {
    for (size_t r = 0; r < audio->num_channels(); ++r) {
      const float* band0 = ChannelBands(audio, r)[0];
      packed_buffer->insert(packed_buffer->end(), band0,
                            band0 + audio->num_frames_per_band());
    }
  }
}

void EchoCancellationImpl::ProcessRenderAudio(const float* packed_render_audio,
                                              size_t count) {
  if (cancellers_.empty())
    return;
  // Reverses the packing: 320 floats for 2 outputs and 1 render channel give slices of 160, fed to
  // cancellers 0 and 1 in packing order.
  const size_t frames = count / (num_output_channels_ * num_reverse_channels_);
  size_t offset = 0;
  for (size_t o = 0; o < num_output_channels_; ++o) {
    for (size_t r = 0; r < num_reverse_channels_; ++r) {
      // Errors here are all caller faults the capture side reports.
      VrtcAec_BufferFarend(cancellers_[o * num_reverse_channels_ + r].get(),
                           &packed_render_audio[offset], frames);
      offset += frames;
    }
  }
}

int EchoCancellationImpl::ProcessCaptureAudio(AudioBuffer* audio,
                                              int stream_delay_ms) {
  // With drift compensation on, each capture call needs a fresh set_stream_drift_samples; the flag
  // is cleared again only after a full pass.
  if (drift_compensation_enabled_ && !was_stream_drift_set_)
    return apm_codes::kStreamParameterNotSetError;
  RTC_DCHECK_EQ(audio->num_channels(), num_proc_channels_);

  stream_has_echo_ = false;
  const int delay = enforce_zero_stream_delay_ ? 0 : stream_delay_ms;
  for (size_t c = 0; c < audio->num_channels(); ++c) {
    for (size_t r = 0; r < num_reverse_channels_; ++r) {
      Aec* canceller = cancellers_[c * num_reverse_channels_ + r].get();
      const float* const* in = ChannelBands(audio, c);
      float* const* out = audio->has_split_data()
                              ? audio->split_channel(c)
                              : &audio->channels()[c];
      const int err = VrtcAec_Process(
          canceller, in, audio->num_bands(), out, audio->num_frames_per_band(),
          static_cast<int16_t>(delay), stream_drift_samples_);
      // Any error except the bad-parameter warning stops the loop, which leaves later channels
      // unprocessed and stream_has_echo_ based only on the channels done so far.
      if (err != 0 && err != AEC_BAD_PARAMETER_WARNING)
        return MapAecError(err);
      // The warning (a reported delay out of range) still processed the
      // chunk; the caller cannot act on it.
      if (canceller->initFlag != kAecInitCheck)
        return apm_codes::kUnspecifiedError;
      // One canceller that reports echo is enough to set stream_has_echo_, which was cleared
      // before the loop.
      if (VrtcAec_aec_core(canceller)->echoState == 1)
        stream_has_echo_ = true;
    }
  }
  was_stream_drift_set_ = false;
  return apm_codes::kNoError;
}

int EchoCancellationImpl::set_suppression_level(int level) {
  // A rejected level leaves the stored level and the cancellers unchanged.
  if (level < kLowSuppression || level > kHighSuppression)
    return apm_codes::kBadParameterError;
  suppression_level_ = level;
  Configure();
  return apm_codes::kNoError;
}

void EchoCancellationImpl::enable_drift_compensation(bool enable) {
  drift_compensation_enabled_ = enable;
  Configure();
}

void EchoCancellationImpl::set_stream_drift_samples(int drift) {
  // Not pushed through Configure: the value goes straight into the next ProcessCaptureAudio call.
  was_stream_drift_set_ = true;
  stream_drift_samples_ = drift;
}

void EchoCancellationImpl::enable_metrics(bool enable) {
  metrics_enabled_ = enable;
  Configure();
}

void EchoCancellationImpl::enable_delay_logging(bool enable) {
  delay_logging_enabled_ = enable;
  Configure();
}

void EchoCancellationImpl::set_extended_filter(bool enable) {
  extended_filter_enabled_ = enable;
  Configure();
}

void EchoCancellationImpl::set_delay_agnostic(bool enable) {
  delay_agnostic_enabled_ = enable;
  Configure();
}

void EchoCancellationImpl::set_refined_adaptive_filter(bool enable) {
  refined_adaptive_filter_enabled_ = enable;
  Configure();
}

std::string EchoCancellationImpl::GetExperimentsDescription() const {
  return refined_adaptive_filter_enabled_ ? "Legacy AEC;RefinedAdaptiveFilter;"
                                          : "Legacy AEC;";
}

Aec* EchoCancellationImpl::canceller(size_t capture_channel,
                                     size_t render_channel) const {
  // Uses the same layout that Initialize builds; both indices must be below the channel counts
  // given to it.
  return cancellers_[capture_channel * num_reverse_channels_ + render_channel]
      .get();
}

}  // namespace vrtc
