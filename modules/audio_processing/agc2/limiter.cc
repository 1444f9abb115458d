/*
 * Limits each 10 ms frame in place. The level estimator gives 20 sub-frame envelopes, the gain
 * curve turns each into a factor, and the factors are spread over every sample before multiplying
 * and clamping to the int16 range. The last factor of a frame is kept to start the next frame's
 * ramp, so consecutive Process calls should carry consecutive frames of one stream.
 */
#include "modules/audio_processing/agc2/limiter.h"

#include <algorithm>
#include <cmath>

#include "rtc_base/checks.h"
#include "rtc_base/numerics/safe_conversions.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// The first sub-frame of an attack follows a power curve from the previous
// factor, falling fast at first.
constexpr float kAttackFirstSubframeInterpolationPower = 8.0f;

// Sample j of n gets current plus (1 - j/n)^8 times the gap. With n = 24, halfway (j = 12) keeps
// under 0.4% of the gap.
void InterpolateFirstSubframe(float last_factor, float current_factor, float* factors,
                              size_t n) {
  for (size_t j = 0; j < n; ++j) {
    const float ratio = static_cast<float>(j) / n;
    factors[j] = std::pow(1.0f - ratio, kAttackFirstSubframeInterpolationPower) *
                     (last_factor - current_factor) +
                 current_factor;
  }
}

}  // namespace

Limiter::Limiter(int sample_rate_hz, const std::string& histogram_name_prefix,
                 EnvelopeDecay envelope_decay)
    : interp_gain_curve_(histogram_name_prefix), level_estimator_(sample_rate_hz, envelope_decay) {}

Limiter::~Limiter() = default;

void Limiter::Process(AudioFrameView<float> signal) {
  const std::array<float, kSubFramesInFrame> level_estimate =
      level_estimator_.ComputeLevel(signal);

  // Slot 0 holds the previous frame's final factor, so the ramp joins the two frames without a
  // jump.
  scaling_factors_[0] = last_scaling_factor_;
  for (size_t i = 0; i < kSubFramesInFrame; ++i)
    scaling_factors_[i + 1] = interp_gain_curve_.LookUpGainToApply(level_estimate[i]);

  const size_t samples_per_channel = signal.samples_per_channel();
  // The per-sample factor buffer holds 480 entries, so longer frames are fatal.
  RTC_CHECK(samples_per_channel <= kMaximalNumberOfSamplesPerChannel);
  const size_t subframe_size = rtc::CheckedDivExact(samples_per_channel, kSubFramesInFrame);

  // Per-sample factors: the attack's first sub-frame on the power curve, the
  // rest linear between neighbouring sub-frame factors.
  const bool is_attack = scaling_factors_[0] > scaling_factors_[1];
  if (is_attack) {
    InterpolateFirstSubframe(scaling_factors_[0], scaling_factors_[1],
                             per_sample_scaling_factors_.data(), subframe_size);
  }
  for (size_t i = is_attack ? 1 : 0; i < kSubFramesInFrame; ++i) {
    const float start = scaling_factors_[i];
    // Each sub-frame ramps from its own factor toward the next one, and reaches it only on the
    // following sub-frame's first sample.
    const float step = (scaling_factors_[i + 1] - start) / subframe_size;
    float* const factors = per_sample_scaling_factors_.data() + i * subframe_size;
    for (size_t j = 0; j < subframe_size; ++j)
      factors[j] = start + step * j;
  }

  for (size_t ch = 0; ch < signal.num_channels(); ++ch) {
    const rtc::ArrayView<float> channel = signal.channel(ch);
    for (size_t j = 0; j < samples_per_channel; ++j) {
      channel[j] =
          std::min(32767.0f, std::max(-32768.0f, channel[j] * per_sample_scaling_factors_[j]));
    }
  }

  last_scaling_factor_ = scaling_factors_.back();
}

void Limiter::SetSampleRate(int sample_rate_hz) {
  level_estimator_.SetSampleRate(sample_rate_hz);
}

float Limiter::LastAudioLevel() const {
  return level_estimator_.LastAudioLevel();
}

}  // namespace vrtc
