/*
 * Runs the fixed-point mobile echo controller once per pair of output and render channel, at index
 * output * render_count + render, on band 0 converted to 16-bit samples. Initialize builds that
 * grid, and Configure pushes the routing mode and comfort noise setting to all of it. Render audio
 * is packed to int16 and then split back to the controllers. CopyLowPassReference, if called
 * before ProcessCaptureAudio, saves a noisy signal so that the current one is passed as clean.
 */
#include "modules/audio_processing/echo_control_mobile_impl.h"

#include <string.h>

#include "api/audio/audio_util.h"
#include "modules/audio_processing/internal/processing_error_codes.h"
#include "rtc_base/checks.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// Unlike the float canceller's driver, the bad-parameter warning has its own module code here.
int MapAecmError(int err) {
  switch (err) {
    case AECM_UNSUPPORTED_FUNCTION_ERROR:
      return apm_codes::kUnsupportedFunctionError;
    case AECM_NULL_POINTER_ERROR:
      return apm_codes::kNullPointerError;
    case AECM_BAD_PARAMETER_ERROR:
      return apm_codes::kBadParameterError;
    case AECM_BAD_PARAMETER_WARNING:
      return apm_codes::kBadStreamParameterWarning;
    default:
      return apm_codes::kUnspecifiedError;
  }
}

const float* MobileBand0(const AudioBuffer* audio, size_t channel) {
  return audio->has_split_data() ? audio->split_bands_const(0)[channel]
                                 : audio->channels_const()[channel];
}

float* MobileBand0(AudioBuffer* audio, size_t channel) {
  return audio->has_split_data() ? audio->split_bands(0)[channel]
                                 : audio->channels()[channel];
}

}  // namespace

EchoControlMobileImpl::EchoControlMobileImpl() = default;
EchoControlMobileImpl::~EchoControlMobileImpl() = default;

void EchoControlMobileImpl::Initialize(int sample_rate_hz,
                                       size_t num_reverse_channels,
                                       size_t num_output_channels) {
  // One reference buffer per output channel, reset on every Initialize.
  low_pass_reference_.assign(num_output_channels, {});
  sample_rate_hz_ = sample_rate_hz;
  num_reverse_channels_ = num_reverse_channels;
  num_output_channels_ = num_output_channels;
  controllers_.resize(num_output_channels_ * num_reverse_channels_);
  for (auto& controller : controllers_) {
    if (!controller)
      controller.reset(VrtcAecm_Create());
    RTC_CHECK(controller) << "state_";
    VrtcAecm_Init(controller.get(), sample_rate_hz_);
  }
  Configure();
}

int EchoControlMobileImpl::Configure() {
  AecmConfig config;
  config.cngMode = comfort_noise_enabled_ ? 1 : 0;
  config.echoMode = static_cast<int16_t>(
      routing_mode_ > kLoudSpeakerphone ? -1 : routing_mode_);
  int error = apm_codes::kNoError;
  // Every controller is configured even after a failure; the return is the last nonzero raw
  // controller code, not a module code.
  for (auto& controller : controllers_) {
    RTC_CHECK(controller) << "state_";
    const int e = VrtcAecm_set_config(controller.get(), config);
    if (e != 0)
      error = e;
  }
  return error;
}

int EchoControlMobileImpl::set_routing_mode(RoutingMode mode) {
  routing_mode_ = mode;
  return Configure();
}

int EchoControlMobileImpl::enable_comfort_noise(bool enable) {
  comfort_noise_enabled_ = enable;
  return Configure();
}

void EchoControlMobileImpl::PackRenderAudioBuffer(
    const AudioBuffer* audio,
    size_t num_output_channels,
    size_t num_channels,
    std::vector<int16_t>* packed_buffer) {
  RTC_DCHECK_GE(kMaxBandFrames, audio->num_frames_per_band());
  // Clamped to kMaxBandFrames, the size of converted, so builds without the debug check still stay
  // within it.
  const size_t frames = std::min(audio->num_frames_per_band(), kMaxBandFrames);
  packed_buffer->clear();
  int16_t converted[kMaxBandFrames];
  size_t render_channel = 0;
  for (size_t o = 0; o < num_output_channels; ++o) {
    for (size_t r = 0; r < num_channels; ++r) {
      FloatToInt16Array(MobileBand0(audio, render_channel), frames, converted);
      packed_buffer->insert(packed_buffer->end(), converted, converted + frames);
      // Render channels are taken round-robin from the buffer, so num_channels may differ from its
      // channel count; for example, 2 requested from a 1-channel buffer give channel 0 twice per
      // output.
      render_channel = (render_channel + 1) % audio->num_channels();
    }
  }
}

void EchoControlMobileImpl::ProcessRenderAudio(
    const int16_t* packed_render_audio,
    size_t count) {
  if (controllers_.empty())
    return;
  // Example: 320 samples for 2 outputs and 1 render channel give two 160-sample slices, taken in
  // controller storage order, which matches the packing order.
  const size_t frames = count / (num_output_channels_ * num_reverse_channels_);
  size_t offset = 0;
  for (auto& controller : controllers_) {
    VrtcAecm_BufferFarend(controller.get(), &packed_render_audio[offset], frames);
    offset += frames;
  }
}

void EchoControlMobileImpl::CopyLowPassReference(AudioBuffer* audio) {
  RTC_DCHECK_GE(kMaxBandFrames, audio->num_frames_per_band());
  // Once this is set, ProcessCaptureAudio uses the saved references as its noisy input.
  reference_copied_ = true;
  const size_t channels =
      std::min(audio->num_channels(), low_pass_reference_.size());
  for (size_t c = 0; c < channels; ++c) {
    FloatToInt16Array(MobileBand0(audio, c), audio->num_frames_per_band(),
                      low_pass_reference_[c].data());
  }
}

int EchoControlMobileImpl::ProcessCaptureAudio(AudioBuffer* audio,
                                               int stream_delay_ms) {
  RTC_DCHECK_GE(kMaxBandFrames, audio->num_frames_per_band());
  RTC_DCHECK_EQ(audio->num_channels(), num_output_channels_);
  const size_t frames = audio->num_frames_per_band();
  int16_t work[kMaxBandFrames];
  for (size_t c = 0; c < audio->num_channels(); ++c) {
    FloatToInt16Array(MobileBand0(audio, c), frames, work);
    // With a saved reference, that reference is the noisy input and the current band is the clean
    // one; otherwise the current band alone goes in as noisy.
    const int16_t* noisy =
        reference_copied_ ? low_pass_reference_[c].data() : work;
    const int16_t* clean = reference_copied_ ? work : nullptr;
    for (size_t r = 0; r < num_reverse_channels_; ++r) {
      AecMobile* controller = controllers_[c * num_reverse_channels_ + r].get();
      // work is both an input and the output, so with several render channels each controller gets
      // the previous one's result.
      const int err = VrtcAecm_Process(controller, noisy, clean, work, frames,
                                       static_cast<int16_t>(stream_delay_ms));
      // Written back before the error check, so band 0 holds the controller's output even when an
      // error is returned.
      Int16ToFloatArray(work, frames, MobileBand0(audio, c));
      if (err != 0)
        return MapAecmError(err);
    }
    // The controller works on band 0 only; the upper bands would carry
    // echo it never saw.
    for (size_t band = 1; band < audio->num_bands(); ++band)
      memset(audio->split_bands(band)[c], 0, sizeof(float) * frames);
  }
  return apm_codes::kNoError;
}

}  // namespace vrtc
