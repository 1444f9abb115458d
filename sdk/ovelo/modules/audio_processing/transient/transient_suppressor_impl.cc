/*
 * Wraps the shared suppressor core so the voice probability stays in step with the core's late
 * audio. The factory returns null when overridden. Otherwise the constructor sets the core's
 * unvoiced threshold from the VAD mode, then initialises the core and sizes the delay line from
 * the core's buffer delay. Suppress passes each chunk to the core and delays the probability only
 * when the core succeeds.
 */
#include "modules/audio_processing/transient/transient_suppressor_impl.h"

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {
namespace {

const char* VadModeLabel(TransientSuppressor::VadMode mode) {
  switch (mode) {
    case TransientSuppressor::VadMode::kDefault:
      return "default";
    case TransientSuppressor::VadMode::kRnnVad:
      return "RNN VAD";
    case TransientSuppressor::VadMode::kNoVad:
      return "no VAD";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer; the
  // threshold function below falls back the same way.
  return "default";
}

// The probability below which a chunk counts as unvoiced: the neural
// detector's probabilities sit higher than the pipeline's own, and without a
// detector no chunk is unvoiced (probabilities are never below 0).
float UnvoicedBelow(TransientSuppressor::VadMode mode) {
  switch (mode) {
    case TransientSuppressor::VadMode::kDefault:
      return 0.02f;
    case TransientSuppressor::VadMode::kRnnVad:
      return 0.7f;
    case TransientSuppressor::VadMode::kNoVad:
      return 0.f;
  }
  return 0.02f;
}

}  // namespace

std::unique_ptr<TransientSuppressor> CreateTransientSuppressor(
    bool disabled_by_override, TransientSuppressor::VadMode vad_mode, int sample_rate_hz,
    int detection_rate_hz, int num_channels) {
  if (disabled_by_override)
    return nullptr;
  return std::make_unique<TransientSuppressorImpl>(vad_mode, sample_rate_hz, detection_rate_hz,
                                                   num_channels);
}

void ProbabilityDelayLine::Initialize(int delay_samples, int sample_rate_hz) {
  RTC_CHECK_EQ(sample_rate_hz % 100, 0);
  // Samples per 10 ms chunk: 160 at 16 kHz, 480 at 48 kHz.
  const float frame = static_cast<float>(sample_rate_hz / 100);
  const float delay = static_cast<float>(delay_samples);
  // A delay within one chunk blends the previous and current values: 96 samples at 16 kHz gives
  // 0.6 on the previous and 0.4 on the current.
  if (delay <= frame) {
    weights_[0] = 0.f;
    weights_[1] = delay / frame;
    weights_[2] = (frame - delay) / frame;
  } else {
    weights_[0] = (delay - frame) / frame;
    weights_[1] = (2.f * frame - delay) / frame;
    weights_[2] = 0.f;
  }
  // After a re-initialisation, the first outputs weigh zeros.
  history_[0] = 0.f;
  history_[1] = 0.f;
}

float ProbabilityDelayLine::Delay(float probability) {
  const float delayed =
      weights_[0] * history_[0] + weights_[1] * history_[1] + weights_[2] * probability;
  // The shift comes after the sum, so the value pushed now is the previous one on the next call.
  history_[0] = history_[1];
  history_[1] = probability;
  return delayed;
}

TransientSuppressorImpl::TransientSuppressorImpl(VadMode vad_mode, int sample_rate_hz,
                                                 int detection_rate_hz, int num_channels)
    : vad_mode_(vad_mode) {
  // A zero delay (weights 0, 0, 1) passes the probability through until the core's delay is known.
  // An unusable rate becomes 100 Hz here only to pass the fatal rate check.
  probability_delay_.Initialize(0, sample_rate_hz > 0 && sample_rate_hz % 100 == 0
                                       ? sample_rate_hz
                                       : 100);
  RTC_LOG(LS_INFO) << "VAD mode: " << VadModeLabel(vad_mode_);
  core_.set_unvoiced_below(UnvoicedBelow(vad_mode_));
  Initialize(sample_rate_hz, detection_rate_hz, num_channels);
}

TransientSuppressorImpl::~TransientSuppressorImpl() = default;

void TransientSuppressorImpl::Initialize(int sample_rate_hz, int detection_rate_hz,
                                         int num_channels) {
  // If the core rejects the rates, the delay line keeps its earlier weights.
  if (core_.Initialize(sample_rate_hz, detection_rate_hz, num_channels) != 0)
    return;
  probability_delay_.Initialize(static_cast<int>(core_.buffer_delay()), sample_rate_hz);
}

float TransientSuppressorImpl::Suppress(float* data, size_t data_length, int num_channels,
                                        const float* detection_data, size_t detection_length,
                                        const float* reference_data, size_t reference_length,
                                        float voice_probability, bool key_pressed) {
  if (core_.Suppress(data, data_length, num_channels, detection_data, detection_length,
                     reference_data, reference_length, voice_probability, key_pressed) != 0) {
    // The history is left untouched, so a failed chunk does not shift later delayed probabilities.
    return voice_probability;
  }
  return probability_delay_.Delay(voice_probability);
}

}  // namespace ovelo
}  // namespace vrtc
