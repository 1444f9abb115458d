// The RTT-multiplier experiment ("VRTC-RttMult"): how much of the round-trip
// time the jitter estimate adds, read from "Enabled-multiplier,cap".
//
//   if (auto settings = vrtc::RttMultExperiment::GetSettings())
//     jitter.SetRttMult(settings->rtt_mult_setting, settings->rtt_mult_add_cap_ms);
//
// The trial store keeps only on/off, so an enabled trial reads as the bare
// "Enabled" and yields no settings.
#ifndef RTC_BASE_EXPERIMENTS_RTT_MULT_EXPERIMENT_H_
#define RTC_BASE_EXPERIMENTS_RTT_MULT_EXPERIMENT_H_

#include "absl/types/optional.h"

namespace vrtc {

class RttMultExperiment {
 public:
  struct Settings {
    float rtt_mult_setting;     // 0 to 1
    double rtt_mult_add_cap_ms;  // 0 to 2000
  };
  static bool IsEnabled();
  static absl::optional<Settings> GetSettings();
};

}  // namespace vrtc

#endif  // RTC_BASE_EXPERIMENTS_RTT_MULT_EXPERIMENT_H_
