// vrtc::BitrateEstimator: the throughput of a stream of acknowledged bytes,
// sampled over fixed windows and smoothed by a Bayesian update whose sample
// variance grows with the distance from the current estimate, so single
// outlying windows move the estimate little.
//
//   vrtc::BitrateEstimator estimator(&field_trials);
//   estimator.Update(packet.receive_time, packet.size, /*in_alr=*/false);
//   absl::optional<vrtc::DataRate> rate = estimator.bitrate();
//
// Settings come from "VRTC-BweThroughputWindowConfig" ("initial_window_ms",
// "window_ms", "scale", "scale_alr", "symmetry_cap", "floor").
#ifndef MODULES_CONGESTION_CONTROLLER_VRTC_CC_BITRATE_ESTIMATOR_H_
#define MODULES_CONGESTION_CONTROLLER_VRTC_CC_BITRATE_ESTIMATOR_H_

#include <stdint.h>

#include "absl/types/optional.h"
#include "api/transport/vrtc_key_value_config.h"
#include "api/units/data_rate.h"
#include "api/units/data_size.h"
#include "api/units/timestamp.h"
#include "rtc_base/experiments/field_trial_parser.h"
#include "rtc_base/experiments/field_trial_units.h"

namespace vrtc {

class BitrateEstimator {
 public:
  explicit BitrateEstimator(const VrtcKeyValueConfig* key_value_config);
  virtual ~BitrateEstimator();
  virtual void Update(Timestamp at_time, DataSize amount, bool in_alr);
  virtual absl::optional<DataRate> bitrate() const;
  // The rate of the bytes in the window being filled, before any smoothing.
  absl::optional<DataRate> PeekRate() const;
  // Widens the estimate's variance so that the next samples move it faster.
  virtual void ExpectFastRateChange();

 private:
  // The rate of the window that `now_ms` completed, in kbps, if any.
  float UpdateWindow(int64_t now_ms, int bytes, int rate_window_ms);

  int sum_ = 0;
  FieldTrialConstrained<int> initial_window_ms_;
  FieldTrialConstrained<int> noninitial_window_ms_;
  FieldTrialParameter<double> uncertainty_scale_;
  FieldTrialParameter<double> uncertainty_scale_in_alr_;
  FieldTrialParameter<DataRate> uncertainty_symmetry_cap_;
  FieldTrialParameter<DataRate> estimate_floor_;
  int64_t current_window_ms_ = 0;
  int64_t prev_time_ms_ = -1;
  float bitrate_estimate_kbps_ = -1.0f;
  float bitrate_estimate_var_ = 50.0f;
};

}  // namespace vrtc

#endif  // MODULES_CONGESTION_CONTROLLER_VRTC_CC_BITRATE_ESTIMATOR_H_
