// vrtc::ovelo::EchoRemovalMetrics: the echo remover's histograms. Over
// periods of 2500 blocks (10 s) it collects the time-domain ERL, the
// smallest fullband ERLE and whether the capture saturated, and reports them
// in the last three blocks of each period (spreading the logarithms).
//
//   vrtc::ovelo::EchoRemovalMetrics metrics;
//   metrics.Update(echo_path_state);   // once per capture block
//
// Histograms are dropped unless a store is installed (system_wrappers'
// metrics.h).
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_INTERNAL_ECHO_REMOVAL_METRICS_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_INTERNAL_ECHO_REMOVAL_METRICS_H_

#include "sdk/ovelo/modules/audio_processing/aec3/echo_path_state.h"

namespace vrtc {
namespace ovelo {

class EchoRemovalMetrics {
 public:
  static constexpr int kBlocksPerPeriod = 2500;

  struct Stats {
    float current;
    float lowest;
    float highest;
  };

  EchoRemovalMetrics() { Reset(); }

  void Update(const EchoPathState& echo_path_state);
  // What Update reads from the echo path state.
  void Update(float erl_time_domain, float min_fullband_erle_log2, bool capture_saturated,
              bool linear_estimate_usable, int min_filter_delay_blocks);

  int blocks_in_period() const { return blocks_in_period_; }
  const Stats& erl_stats() const { return erl_stats_; }
  const Stats& erle_stats() const { return erle_stats_; }

 private:
  void Reset();

  int blocks_in_period_ = 0;
  Stats erl_stats_;
  Stats erle_stats_;
  bool capture_saturation_seen_ = false;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_INTERNAL_ECHO_REMOVAL_METRICS_H_
