// A time-based exponential smoother of a scalar, with a warm-up phase in
// which it converges faster, so that early averages already mean something.
//
//   vrtc::SmoothingFilterImpl filter(/*init_time_ms=*/1000);
//   filter.AddSample(bitrate);
//   absl::optional<float> smoothed = filter.GetAverage();
//
// Time comes from the process's monotonic millisecond clock, or from the clock
// handed in (tests).
#ifndef COMMON_AUDIO_SMOOTHING_FILTER_H_
#define COMMON_AUDIO_SMOOTHING_FILTER_H_

#include <cstdint>

#include "absl/types/optional.h"
#include "rtc_base/monotonic_clock.h"

namespace vrtc {

class SmoothingFilter {
 public:
  virtual ~SmoothingFilter() = default;
  virtual void AddSample(float sample) = 0;
  virtual absl::optional<float> GetAverage() = 0;
  // The same as GetAverage, under the name other callers use.
  absl::optional<float> Average() { return GetAverage(); }
  virtual bool SetTimeConstantMs(int time_constant_ms) = 0;
};

// Until `init_time_ms` after the first sample the filter's time constant grows
// from 1 ms towards `init_time_ms`; afterwards it stays at that value (or the
// one SetTimeConstantMs chose). 0 follows the last sample exactly.
class SmoothingFilterImpl final : public SmoothingFilter {
 public:
  explicit SmoothingFilterImpl(int init_time_ms,
                               const rtc::MonotonicClock* clock = rtc::MonotonicClock::System());
  SmoothingFilterImpl(const SmoothingFilterImpl&) = delete;
  SmoothingFilterImpl& operator=(const SmoothingFilterImpl&) = delete;
  ~SmoothingFilterImpl() override;

  void AddSample(float sample) override;
  // Nothing before the first sample.
  absl::optional<float> GetAverage() override;
  // Refused (false) before the first sample and during the warm-up.
  bool SetTimeConstantMs(int time_constant_ms) override;

  float alpha() const { return alpha_; }

 private:
  void UpdateAlpha(int time_constant_ms);
  void ExtrapolateLastSample(int64_t time_ms);

  const int init_time_ms_;
  const float init_factor_;
  const float init_const_;
  const rtc::MonotonicClock* const clock_;

  absl::optional<int64_t> init_end_time_ms_;
  float last_sample_ = 0.0f;
  float alpha_ = 0.0f;
  float state_ = 0.0f;
  int64_t last_state_time_ms_ = 0;
};

}  // namespace vrtc

#endif  // COMMON_AUDIO_SMOOTHING_FILTER_H_
