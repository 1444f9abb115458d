#include "modules/audio_coding/audio_network_adaptor/smoothing_filter.h"

#include <algorithm>
#include <cmath>

namespace vrtc {

SmoothingFilterImpl::SmoothingFilterImpl(int init_time_ms, const rtc::MonotonicClock* clock)
    : init_time_ms_(std::max(init_time_ms, 0)),
      clock_(clock),
      alpha_(init_time_ms_ == 0 ? 0.0f : std::exp(-1.0f / static_cast<float>(init_time_ms_))) {}

SmoothingFilterImpl::~SmoothingFilterImpl() = default;

float SmoothingFilterImpl::DecayAt(int64_t elapsed_ms) const {
  if (elapsed_ms >= init_time_ms_) return alpha_;
  // During the initial period the time constant equals the time since the
  // first sample, so the average starts at the first sample and widens.
  const float time_constant = static_cast<float>(std::max<int64_t>(elapsed_ms, 1));
  return std::exp(-1.0f / time_constant);
}

void SmoothingFilterImpl::ExtrapolateLastSample(int64_t now_ms) {
  if (!first_sample_time_ms_ || now_ms <= last_state_time_ms_) return;
  // Advance in steps at most 100 ms long so the growing time constant of the
  // initial period is followed closely without a per-millisecond loop.
  int64_t time = last_state_time_ms_;
  while (time < now_ms) {
    const int64_t step = std::min<int64_t>(now_ms - time, 100);
    const int64_t elapsed_mid = time + step / 2 - *first_sample_time_ms_;
    const float decay = std::pow(DecayAt(elapsed_mid), static_cast<float>(step));
    state_ = decay * state_ + (1.0f - decay) * last_sample_;
    time += step;
  }
  last_state_time_ms_ = now_ms;
}

void SmoothingFilterImpl::AddSample(float sample) {
  const int64_t now_ms = clock_->NowMillis();
  if (!first_sample_time_ms_) {
    first_sample_time_ms_ = now_ms;
    last_state_time_ms_ = now_ms;
    state_ = sample;
  } else {
    ExtrapolateLastSample(now_ms);
  }
  last_sample_ = sample;
}

absl::optional<float> SmoothingFilterImpl::GetAverage() {
  if (!first_sample_time_ms_) return absl::nullopt;
  ExtrapolateLastSample(clock_->NowMillis());
  return state_;
}

bool SmoothingFilterImpl::SetTimeConstantMs(int time_constant_ms) {
  if (!first_sample_time_ms_ || time_constant_ms < 0) return false;
  const int64_t now_ms = clock_->NowMillis();
  if (now_ms - *first_sample_time_ms_ < init_time_ms_) return false;
  ExtrapolateLastSample(now_ms);
  alpha_ = time_constant_ms == 0 ? 0.0f : std::exp(-1.0f / static_cast<float>(time_constant_ms));
  return true;
}

}  // namespace vrtc
