// Reports the share of concealed samples, in percent, once per logging
// period to a named enumeration histogram. The jitter buffer keeps two
// ("VRTC.Audio.ExpandRatePercent" and "VRTC.Audio.SpeechExpandRatePercent",
// 10 s each) and feeds them its cumulative counters every output period.
//
//   vrtc::ExpandRateLogger logger("VRTC.Audio.ExpandRatePercent", 10, &tick_timer);
//   logger.UpdateSampleCounter(lifetime.concealed_samples, 48000);
#ifndef MODULES_AUDIO_CODING_NETEQ_EXPAND_RATE_LOGGER_H_
#define MODULES_AUDIO_CODING_NETEQ_EXPAND_RATE_LOGGER_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "absl/types/optional.h"
#include "modules/audio_coding/neteq/tick_timer.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class ExpandRateLogger {
 public:
  ExpandRateLogger(const std::string& uma_name, int logging_period_s,
                   const TickTimer* tick_timer);
  ~ExpandRateLogger();

  // `samples` is a cumulative count; a count that went down or a new rate
  // restarts the measurement.
  void UpdateSampleCounter(uint64_t samples, int sample_rate_hz);

  absl::optional<uint64_t> last_logged_value() const { return last_logged_value_; }

 private:
  const std::string uma_name_;
  const int logging_period_s_;
  const TickTimer& tick_timer_;
  std::unique_ptr<TickTimer::Countdown> countdown_;
  absl::optional<uint64_t> last_logged_value_;
  uint64_t last_value_ = 0;
  int sample_rate_hz_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_EXPAND_RATE_LOGGER_H_
