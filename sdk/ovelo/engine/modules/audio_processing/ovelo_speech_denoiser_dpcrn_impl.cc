/*
 * Denoises each capture frame in place. The frame is remixed and resampled to 16 kHz mono int16,
 * converted to unit-scale floats and appended to an input queue. Every whole 512-sample window is
 * fed to the model at a hop of 256, and the outputs are overlap-added into an output queue. The
 * same number of samples is then taken back, converted to int16 and resampled into the caller's
 * frame. The queues, resamplers and saved overlap carry state from call to call, so frames must
 * arrive in order.
 */
#include "engine/modules/audio_processing/ovelo_speech_denoiser_dpcrn_impl.h"

#include <algorithm>

#include "audio/remix_resample.h"
#include "common_audio/include/audio_util.h"

namespace OveloEngine {

// work_frame_ is fixed at 16 kHz mono because RemixAndResample takes its target format from the
// frame it fills.
OveloSpeechDenoiserDpcrnImpl::OveloSpeechDenoiserDpcrnImpl()
    : window_(kWindowSamples), conversion_(vrtc::ovelo::AudioFrame::kMaxDataSizeSamples) {
  work_frame_.sample_rate_hz_ = kModelRateHz;
  work_frame_.num_channels_ = 1;
}

OveloSpeechDenoiserDpcrnImpl::~OveloSpeechDenoiserDpcrnImpl() = default;

void OveloSpeechDenoiserDpcrnImpl::Enable(bool enable) { enabled_ = enable; }

void OveloSpeechDenoiserDpcrnImpl::Init() { initialised_ = true; }

void OveloSpeechDenoiserDpcrnImpl::Prepare() { Init(); }

void OveloSpeechDenoiserDpcrnImpl::Process(vrtc::ovelo::AudioFrame* frame) {
  // If any of these checks fails, the frame is left exactly as it came in.
  if (!enabled_ || !initialised_ || frame == nullptr || model_ == nullptr) return;

  vrtc::ovelo::voe::RemixAndResample(frame->data(), frame->samples_per_channel_, frame->num_channels_,
                                     frame->sample_rate_hz_, &input_resampler_, &work_frame_);
  // This is always 160, since the work frame holds 10 ms at 16 kHz whatever the input format.
  const size_t samples = work_frame_.samples_per_channel_;
  vrtc::ovelo::Int16ToFloatS16(work_frame_.data(), samples, conversion_.data());
  // The samples are widened to float on the int16 scale and then scaled to the unit range the
  // model expects, reusing one buffer in place.
  vrtc::ovelo::FloatS16ToUnitFloat(conversion_.data(), samples, conversion_.data());
  input_queue_.insert(input_queue_.end(), conversion_.begin(), conversion_.begin() + samples);

  RunModelOnQueuedWindows();

  // At 16 kHz, frames 0 to 2 leave 160, 320 and 480 samples queued, so no window runs and they are
  // zeroed. Frame 3 reaches 640 samples: one window yields 256, 160 of them go out and 96 remain.
  if (output_queue_.size() < samples) {
    // Still filling the first window.
    std::fill_n(work_frame_.mutable_data(), samples, 0);
  } else {
    std::copy_n(output_queue_.begin(), samples, conversion_.begin());
    output_queue_.erase(output_queue_.begin(), output_queue_.begin() + samples);
    vrtc::ovelo::UnitFloatToFloatS16(conversion_.data(), samples, conversion_.data());
    vrtc::ovelo::FloatS16ToInt16(conversion_.data(), samples, work_frame_.mutable_data());
  }

  // RemixAndResample reads the caller's rate and channel count from `frame` itself.
  vrtc::ovelo::voe::RemixAndResample(work_frame_.data(), samples, 1, kModelRateHz, &output_resampler_,
                                     frame);
}

// Each pass emits one finished hop. The tail slots of model_output_ start at zero, so the first
// hop is just the first half of the first window's output.
void OveloSpeechDenoiserDpcrnImpl::RunModelOnQueuedWindows() {
  float* out = model_output_.data();
  float* tail = model_output_.data() + kWindowSamples;
  while (input_queue_.size() >= kWindowSamples) {
    std::copy_n(input_queue_.begin(), kWindowSamples, window_.begin());
    model_->ProcessFrame(window_.data(), out);
    for (size_t k = 0; k < kHopSamples; ++k) tail[k] += out[k];
    output_queue_.insert(output_queue_.end(), tail, tail + kHopSamples);
    // This window's second half is kept to be overlap-added on the next pass.
    std::copy(out + kHopSamples, out + kWindowSamples, tail);
    // Only a hop is dropped, so consecutive windows overlap by 256 samples: 640 queued samples run
    // one window and leave 384.
    input_queue_.erase(input_queue_.begin(), input_queue_.begin() + kHopSamples);
  }
}

}  // namespace OveloEngine
