// vrtc::NetworkStatePredictor: an optional second opinion on the delay
// detector's verdict, supplied by the network controller's factory. The
// delay detector hands it every packet's send and arrival time together with
// its own hypothesis and reports the predictor's answer as its state.
//
//   class Pessimist : public vrtc::NetworkStatePredictor {
//     vrtc::BandwidthUsage Update(int64_t, int64_t, vrtc::BandwidthUsage) override {
//       return vrtc::BandwidthUsage::kBwOverusing;
//     }
//   };
#ifndef MODULES_CONGESTION_CONTROLLER_VRTC_CC_NETWORK_STATE_PREDICTOR_H_
#define MODULES_CONGESTION_CONTROLLER_VRTC_CC_NETWORK_STATE_PREDICTOR_H_

#include <stdint.h>

#include "modules/rtp_rtcp/rtc_event_log/congestion_control_events.h"

namespace vrtc {

class NetworkStatePredictor {
 public:
  virtual ~NetworkStatePredictor() = default;
  // The predicted state after this packet, given the detector's `hypothesis`.
  virtual BandwidthUsage Update(int64_t send_time_ms, int64_t arrival_time_ms,
                                BandwidthUsage hypothesis) = 0;
};

}  // namespace vrtc

#endif  // MODULES_CONGESTION_CONTROLLER_VRTC_CC_NETWORK_STATE_PREDICTOR_H_
