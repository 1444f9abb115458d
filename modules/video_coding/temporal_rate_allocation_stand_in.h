// Stand-in for the simulcast rate allocator's temporal rate table until the
// allocator lands: the cumulative share of a stream's bitrate that temporal
// layers 0..temporal_id carry with num_layers layers (1..4). The FEC
// protection methods read layer 0's share. Replace the call with
// SimulcastRateAllocator::GetTemporalRateAllocation when it is in the tree.
//
//   float base_share = vrtc::stand_in::GetTemporalRateAllocation(3, 0);   // 0.4
#ifndef MODULES_VIDEO_CODING_TEMPORAL_RATE_ALLOCATION_STAND_IN_H_
#define MODULES_VIDEO_CODING_TEMPORAL_RATE_ALLOCATION_STAND_IN_H_

#include "rtc_base/checks.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace stand_in {

inline float GetTemporalRateAllocation(int num_layers, int temporal_id) {
  static constexpr float kLayerRateAllocation[4][4] = {
      {1.0f, 1.0f, 1.0f, 1.0f},
      {0.6f, 1.0f, 1.0f, 1.0f},
      {0.4f, 0.6f, 1.0f, 1.0f},
      {0.25f, 0.4f, 0.6f, 1.0f},
  };
  static constexpr float kBaseHeavy3LayerRateAllocation[3] = {0.6f, 0.8f, 1.0f};
  RTC_CHECK_GT(num_layers, 0);
  RTC_CHECK_LE(num_layers, 4);
  RTC_CHECK_GE(temporal_id, 0);
  RTC_CHECK_LT(temporal_id, num_layers);
  if (num_layers == 3 && IsFieldTrialEnabled("VRTC-UseBaseHeavyVP8TL3RateAllocation")) {
    return kBaseHeavy3LayerRateAllocation[temporal_id];
  }
  return kLayerRateAllocation[num_layers - 1][temporal_id];
}

}  // namespace stand_in
}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_TEMPORAL_RATE_ALLOCATION_STAND_IN_H_
