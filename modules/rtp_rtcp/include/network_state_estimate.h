// An estimate of the network's state as it travels between the remote
// estimate message, the send transport controller and the network controller.
// Only the link capacity bounds cross the wire and only they, the update time
// and the last feed time are read; the other values are copied along so a
// richer estimator can fill them without changing the record's shape.
//
//   vrtc::NetworkStateEstimate estimate;
//   estimate.link_capacity_lower = vrtc::DataRate::KilobitsPerSec(500);
//   estimate.link_capacity_upper = vrtc::DataRate::PlusInfinity();
#ifndef MODULES_RTP_RTCP_INCLUDE_NETWORK_STATE_ESTIMATE_H_
#define MODULES_RTP_RTCP_INCLUDE_NETWORK_STATE_ESTIMATE_H_

#include <stdint.h>

#include <limits>

#include "api/units/data_rate.h"
#include "api/units/timestamp.h"

namespace vrtc {

struct NetworkStateEstimate {
  static constexpr double kUnsetDouble = std::numeric_limits<double>::quiet_NaN();
  static constexpr int64_t kUnsetValue = std::numeric_limits<int64_t>::min();

  double carried_ratio_first = kUnsetDouble;
  Timestamp update_time = Timestamp::MinusInfinity();
  int64_t carried_values_a[3] = {kUnsetValue, kUnsetValue, kUnsetValue};
  DataRate link_capacity_lower = DataRate::MinusInfinity();
  DataRate link_capacity_upper = DataRate::MinusInfinity();
  int64_t carried_values_b[4] = {kUnsetValue, kUnsetValue, kUnsetValue, kUnsetValue};
  Timestamp last_feed_time = Timestamp::MinusInfinity();
  double carried_ratios[2] = {kUnsetDouble, kUnsetDouble};
  int64_t carried_values_c[2] = {kUnsetValue, kUnsetValue};
  double carried_ratio_last = kUnsetDouble;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_INCLUDE_NETWORK_STATE_ESTIMATE_H_
