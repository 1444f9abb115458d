// vrtc::SmoothingFilter: an exponential smoother of irregularly spaced
// samples whose time constant starts short and grows over an initial period,
// so the first samples are followed quickly and later ones are smoothed.
// The Opus encoder smooths the congestion controller's target rate with it
// before handing it to the audio network adaptor.
//
//   vrtc::SmoothingFilterImpl smoother(/*init_time_ms=*/5000);
//   smoother.AddSample(32000.0f);
//   absl::optional<float> average = smoother.GetAverage();
//
// Time comes from a rtc::MonotonicClock (the process clock unless a test
// hands a rtc::ManualMonotonicClock).
#ifndef MODULES_AUDIO_CODING_AUDIO_NETWORK_ADAPTOR_SMOOTHING_FILTER_H_
#define MODULES_AUDIO_CODING_AUDIO_NETWORK_ADAPTOR_SMOOTHING_FILTER_H_

#include <stdint.h>

#include "absl/types/optional.h"
#include "rtc_base/monotonic_clock.h"

namespace vrtc {

class SmoothingFilter {
 public:
  virtual ~SmoothingFilter() = default;
  virtual void AddSample(float sample) = 0;
  // Empty before the first sample.
  virtual absl::optional<float> GetAverage() = 0;
  // Refused (false) before the first sample and during the initial period.
  virtual bool SetTimeConstantMs(int time_constant_ms) = 0;
};

class SmoothingFilterImpl final : public SmoothingFilter {
 public:
  explicit SmoothingFilterImpl(int init_time_ms,
                               const rtc::MonotonicClock* clock = rtc::MonotonicClock::System());
  ~SmoothingFilterImpl() override;

  void AddSample(float sample) override;
  absl::optional<float> GetAverage() override;
  bool SetTimeConstantMs(int time_constant_ms) override;

 private:
  // Brings the state forward to `now_ms`, the last sample having held since
  // the previous update.
  void ExtrapolateLastSample(int64_t now_ms);
  // The per-millisecond decay at `elapsed_ms` since the first sample.
  float DecayAt(int64_t elapsed_ms) const;

  const int init_time_ms_;
  const rtc::MonotonicClock* const clock_;
  // e^(-1/time constant) once the initial period is over.
  float alpha_;
  absl::optional<int64_t> first_sample_time_ms_;
  int64_t last_state_time_ms_ = 0;
  float last_sample_ = 0.0f;
  float state_ = 0.0f;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_AUDIO_NETWORK_ADAPTOR_SMOOTHING_FILTER_H_
