// vrtc::OveruseEstimator: a two-state Kalman filter over the deltas of
// InterArrival. Its offset is the queuing-delay trend in milliseconds
// (positive while a queue builds), its slope the inverse link capacity.
//
// Not thread-safe; the owner serialises calls.
//
//   vrtc::OveruseEstimator estimator(vrtc::OverUseDetectorOptions{});
//   estimator.Update(arrival_delta_ms, ts_delta_ms, size_delta, detector.State(), now_ms);
//   detector.Detect(estimator.offset(), ts_delta_ms, estimator.num_of_deltas(), now_ms);
#ifndef MODULES_REMOTE_BITRATE_ESTIMATOR_OVERUSE_ESTIMATOR_H_
#define MODULES_REMOTE_BITRATE_ESTIMATOR_OVERUSE_ESTIMATOR_H_

#include <stdint.h>

#include <deque>

#include "modules/remote_bitrate_estimator/include/bwe_defines.h"

namespace vrtc {

// The filter's starting state.
struct OverUseDetectorOptions {
  double initial_slope = 8.0 / 512.0;
  double initial_offset = 0;
  double initial_e[2][2] = {{100, 0}, {0, 1e-1}};
  double initial_process_noise[2] = {1e-13, 1e-3};
  double initial_avg_noise = 0.0;
  double initial_var_noise = 50;
};

class OveruseEstimator {
 public:
  // The send-time deltas kept for the minimum frame period.
  static constexpr size_t kMinFramePeriodHistoryLength = 60;
  static constexpr uint16_t kDeltaCounterMax = 1000;

  explicit OveruseEstimator(const OverUseDetectorOptions& options);
  OveruseEstimator(const OveruseEstimator&) = delete;
  OveruseEstimator& operator=(const OveruseEstimator&) = delete;

  // One group's deltas: arrival `t_delta` (ms), send `ts_delta` (ms) and
  // size `size_delta` (bytes), with the detector's current hypothesis.
  void Update(int64_t t_delta, double ts_delta, int size_delta, BandwidthUsage current_hypothesis,
              int64_t now_ms);

  double offset() const { return offset_; }
  double var_noise() const { return var_noise_; }
  double slope() const { return slope_; }
  unsigned int num_of_deltas() const { return num_of_deltas_; }

 private:
  double UpdateMinFramePeriod(double ts_delta);
  void UpdateNoiseEstimate(double residual, double ts_delta, bool stable_state);

  const OverUseDetectorOptions options_;
  uint16_t num_of_deltas_ = 0;
  double slope_;
  double offset_;
  double prev_offset_;
  double E_[2][2];
  double process_noise_[2];
  double avg_noise_;
  double var_noise_;
  std::deque<double> ts_delta_hist_;
};

}  // namespace vrtc

#endif  // MODULES_REMOTE_BITRATE_ESTIMATOR_OVERUSE_ESTIMATOR_H_
