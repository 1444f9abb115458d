// vrtc::RateUtilizationTracker: the ratio of what an encoder produced to what
// it was allocated over the last few seconds, following rate changes. The
// encoder bitrate adjuster keeps one per spatial layer as its media factor.
//
//   vrtc::RateUtilizationTracker tracker(/*max_num_encoded_data_points=*/100,
//                                        vrtc::TimeDelta::Seconds(3));
//   tracker.OnDataRateChanged(DataRate::BitsPerSec(500000), now);
//   tracker.OnDataProduced(DataSize::Bytes(frame_bytes), now);
//   absl::optional<double> factor = tracker.GetRateUtilizationFactor(now);
//
// Times must not go backwards (fatal check). No lock: used on the encoder
// task queue only.
#ifndef MODULES_VIDEO_CODING_UTILITY_RATE_UTILIZATION_TRACKER_H_
#define MODULES_VIDEO_CODING_UTILITY_RATE_UTILIZATION_TRACKER_H_

#include <stddef.h>

#include <deque>

#include "absl/types/optional.h"
#include "api/units/data_rate.h"
#include "api/units/data_size.h"
#include "api/units/time_delta.h"
#include "api/units/timestamp.h"

namespace vrtc {

class RateUtilizationTracker {
 public:
  RateUtilizationTracker(size_t max_num_encoded_data_points, TimeDelta max_duration);

  void OnDataRateChanged(DataRate rate, Timestamp time);
  void OnDataProduced(DataSize size, Timestamp time);
  // None before anything was allocated.
  absl::optional<double> GetRateUtilizationFactor(Timestamp time) const;

 private:
  struct RateUsageUpdate {
    Timestamp time;
    DataRate target_rate;
    DataSize produced_data;
  };
  void CullOldData(Timestamp time);

  const size_t max_data_points_;
  const TimeDelta max_duration_;
  DataRate current_rate_;
  std::deque<RateUsageUpdate> data_points_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_UTILITY_RATE_UTILIZATION_TRACKER_H_
