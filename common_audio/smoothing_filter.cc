/*
 * Smooths a scalar over wall-clock milliseconds. The state moves toward the last sample only as
 * time passes, through ExtrapolateLastSample, which AddSample and GetAverage call with the current
 * clock reading before they replace or read it. A new sample therefore has no effect until time
 * passes after it arrives, and between samples the last one is held. The first sample sets the
 * state outright and starts the warm-up. Until init_end_time_ms_ the decay follows the warm-up
 * curve; after that the state decays by alpha_ each millisecond.
 */
#include "common_audio/smoothing_filter.h"

#include <cmath>

namespace vrtc {

SmoothingFilterImpl::SmoothingFilterImpl(int init_time_ms, const rtc::MonotonicClock* clock)
    : init_time_ms_(init_time_ms),
      // The warm-up factor and constant make the time constant run from 1 ms
      // to init_time_ms over the warm-up.
      init_factor_(init_time_ms_ == 0
                       ? 0.0f
                       : std::pow(static_cast<float>(init_time_ms_), -1.0f / init_time_ms_)),
      init_const_(init_time_ms_ == 0
                      ? 0.0f
                      : init_time_ms_ - std::pow(static_cast<float>(init_time_ms_),
                                                 1.0f - 1.0f / init_time_ms_)),
      clock_(clock) {
  // alpha_ is the per-millisecond decay used after the warm-up; an init time of 0 gives alpha 0,
  // so the state jumps straight to the sample.
  UpdateAlpha(init_time_ms_);
}

SmoothingFilterImpl::~SmoothingFilterImpl() = default;

void SmoothingFilterImpl::AddSample(float sample) {
  const int64_t now_ms = clock_->NowMillis();
  if (!init_end_time_ms_) {
    // The first sample starts the warm-up.
    init_end_time_ms_ = now_ms + init_time_ms_;
    last_state_time_ms_ = now_ms;
    state_ = sample;
    last_sample_ = sample;
    return;
  }
  // The state is brought up to now with the old sample before the new one replaces it, so the time
  // since the last call is credited to the old sample.
  ExtrapolateLastSample(now_ms);
  last_sample_ = sample;
}

absl::optional<float> SmoothingFilterImpl::GetAverage() {
  if (!init_end_time_ms_)
    return absl::nullopt;
  ExtrapolateLastSample(clock_->NowMillis());
  return state_;
}

bool SmoothingFilterImpl::SetTimeConstantMs(int time_constant_ms) {
  if (!init_end_time_ms_ || last_state_time_ms_ < *init_end_time_ms_)
    return false;
  UpdateAlpha(time_constant_ms);
  return true;
}

void SmoothingFilterImpl::UpdateAlpha(int time_constant_ms) {
  // For a time constant of 100, alpha is about 0.990 and the old state keeps alpha^100 = e^-1,
  // about 0.368, of its weight after 100 ms.
  alpha_ = time_constant_ms == 0 ? 0.0f : std::exp(-1.0f / time_constant_ms);
}

void SmoothingFilterImpl::ExtrapolateLastSample(int64_t time_ms) {
  float multiplier = 0.0f;
  if (time_ms <= *init_end_time_ms_) {
    if (init_time_ms_ == 0) {
      multiplier = 0.0f;
    } else if (init_time_ms_ == 1) {
      // With an init time of 1, init_const_ is 1 - 1^0 = 0, so the general formula would divide by
      // zero; the time constant is then 1 ms and the multiplier is e^(last - now).
      multiplier = std::exp(static_cast<float>(last_state_time_ms_ - time_ms));
    } else {
      multiplier = std::exp(
          -(std::pow(init_factor_, static_cast<float>(last_state_time_ms_ - *init_end_time_ms_)) -
            std::pow(init_factor_, static_cast<float>(time_ms - *init_end_time_ms_))) /
          init_const_);
    }
  } else {
    // When a gap spans the end of the warm-up, it is split at init_end_time_ms_ so that each part
    // uses its own decay.
    if (last_state_time_ms_ < *init_end_time_ms_) {
      // Finish the warm-up part of the gap with its own time constant first.
      ExtrapolateLastSample(*init_end_time_ms_);
    }
    multiplier = std::pow(alpha_, static_cast<float>(time_ms - last_state_time_ms_));
  }
  // A multiplier of 1 keeps the state as it is, and 0 replaces it with last_sample_.
  state_ = multiplier * state_ + (1.0f - multiplier) * last_sample_;
  last_state_time_ms_ = time_ms;
}

}  // namespace vrtc
