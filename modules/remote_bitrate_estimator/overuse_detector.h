// vrtc::OveruseDetector: compares the estimator's offset, scaled by the
// number of deltas seen, with an adaptive threshold and holds the resulting
// hypothesis (normal, under-using or over-using).
//
// The threshold follows |offset| slowly (faster downwards than upwards) and
// stays in [6, 600]; an over-use must last longer than 10 ms (100 ms with
// "VRTC-AdaptiveBweThreshold" disabled) before it is reported.
//
//   vrtc::OveruseDetector detector(&field_trials);
//   vrtc::BandwidthUsage usage = detector.Detect(estimator.offset(), ts_delta_ms,
//                                                estimator.num_of_deltas(), now_ms);
#ifndef MODULES_REMOTE_BITRATE_ESTIMATOR_OVERUSE_DETECTOR_H_
#define MODULES_REMOTE_BITRATE_ESTIMATOR_OVERUSE_DETECTOR_H_

#include <stdint.h>

#include "api/transport/vrtc_key_value_config.h"
#include "modules/remote_bitrate_estimator/include/bwe_defines.h"

namespace vrtc {

class OveruseDetector {
 public:
  static constexpr int kMinNumDeltas = 60;

  // `key_value_config` (may be null) is read during construction only.
  explicit OveruseDetector(const VrtcKeyValueConfig* key_value_config);
  virtual ~OveruseDetector();
  OveruseDetector(const OveruseDetector&) = delete;
  OveruseDetector& operator=(const OveruseDetector&) = delete;

  // The hypothesis after one more group; normal while fewer than two deltas
  // were seen.
  BandwidthUsage Detect(double offset, double ts_delta, int num_of_deltas, int64_t now_ms);
  BandwidthUsage State() const { return hypothesis_; }

  double threshold() const { return threshold_; }

 private:
  void UpdateThreshold(double modified_offset, int64_t now_ms);

  const bool in_experiment_;
  double k_up_ = 0.0087;
  double k_down_ = 0.039;
  double overusing_time_threshold_ = 100;
  double threshold_ = 12.5;
  int64_t last_update_ms_ = -1;
  double prev_offset_ = 0.0;
  double time_over_using_ = -1;
  int overuse_counter_ = 0;
  BandwidthUsage hypothesis_ = BandwidthUsage::kBwNormal;
};

}  // namespace vrtc

#endif  // MODULES_REMOTE_BITRATE_ESTIMATOR_OVERUSE_DETECTOR_H_
