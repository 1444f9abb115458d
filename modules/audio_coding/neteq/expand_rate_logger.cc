/*
 * Turns a cumulative counter of concealed samples into one percentage per logging period. Each
 * UpdateSampleCounter call stores the newest count. Once the tick-timer countdown for the period
 * has finished, it divides the growth since the last logged count by the samples a full period
 * holds, adds that to the named histogram and starts a new countdown.
 */
#include "modules/audio_coding/neteq/expand_rate_logger.h"

#include "system_wrappers/include/metrics.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

namespace {

// Converts seconds into timer ticks, e.g. 10 s at 10 ms per tick gives 1000 ticks. A timer that
// reports 0 ms per tick yields 0 instead of dividing by zero.
uint64_t PeriodTicks(int logging_period_s, const TickTimer& tick_timer) {
  const uint64_t ms_per_tick = tick_timer.ms_per_tick();
  return ms_per_tick == 0 ? 0 : static_cast<uint64_t>(logging_period_s) * 1000 / ms_per_tick;
}

}  // namespace

ExpandRateLogger::ExpandRateLogger(const std::string& uma_name, int logging_period_s,
                                   const TickTimer* tick_timer)
    : uma_name_(uma_name),
      logging_period_s_(logging_period_s),
      tick_timer_(*tick_timer),
      countdown_(tick_timer_.GetNewCountdown(PeriodTicks(logging_period_s, tick_timer_))) {}

ExpandRateLogger::~ExpandRateLogger() = default;

void ExpandRateLogger::UpdateSampleCounter(uint64_t samples, int sample_rate_hz) {
  if ((last_logged_value_ && *last_logged_value_ > samples) ||
      sample_rate_hz_ != sample_rate_hz) {
    // The counter was reset or the rate changed: start over from here.
    last_logged_value_ = samples;
  }
  last_value_ = samples;
  sample_rate_hz_ = sample_rate_hz;
  // The first call only sets the baseline, so the first logged rate counts growth from this call
  // on.
  if (!last_logged_value_) last_logged_value_ = samples;

  if (!countdown_->Finished()) return;
  const int64_t denominator = static_cast<int64_t>(logging_period_s_) * sample_rate_hz_;
  if (denominator > 0) {
    // Assumes the period held logging_period_s_ * sample_rate_hz_ samples: 48000 concealed out of
    // 480000 (10 s at 48 kHz) gives 10.
    const int rate_percent =
        static_cast<int>((last_value_ - *last_logged_value_) * 100 / static_cast<uint64_t>(denominator));
    MetricsHistogram* histogram = GetEnumerationHistogram(uma_name_, 101);
    if (histogram != nullptr) histogram->Add(rate_percent);
  }
  last_logged_value_ = last_value_;
  countdown_ = tick_timer_.GetNewCountdown(PeriodTicks(logging_period_s_, tick_timer_));
}

}  // namespace vrtc
