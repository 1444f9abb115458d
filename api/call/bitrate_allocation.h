// vrtc::BitrateAllocationUpdate: what congestion control allots one stream,
// handed to encoders that adapt their rate.
//
//   update.target_bitrate = vrtc::DataRate::BitsPerSec(32000);
//   encoder->OnReceivedUplinkAllocation(update);
#ifndef API_CALL_BITRATE_ALLOCATION_H_
#define API_CALL_BITRATE_ALLOCATION_H_

#include "api/units/data_rate.h"
#include "api/units/time_delta.h"

namespace vrtc {

struct BitrateAllocationUpdate {
  DataRate target_bitrate = DataRate::Zero();
  // Loss between 0 and 1 and the round trip, as the estimator sees them.
  double packet_loss_ratio = 0.0;
  TimeDelta round_trip_time = TimeDelta::Zero();
  // The bandwidth estimator's probing period; zero when unknown.
  TimeDelta bwe_period = TimeDelta::Zero();
};

}  // namespace vrtc

#endif  // API_CALL_BITRATE_ALLOCATION_H_
