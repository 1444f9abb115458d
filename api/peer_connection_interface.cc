#include "api/peer_connection_interface.h"

namespace vrtc {

PeerConnectionInterface::RTCConfiguration::RTCConfiguration(RTCConfigurationType type) {
  if (type == RTCConfigurationType::kAggressive) {
    // Favour a fast, single-transport connection.
    bundle_policy = kBundlePolicyMaxBundle;
    rtcp_mux_policy = kRtcpMuxPolicyRequire;
    ice_connection_receiving_timeout = 1000;
  }
}

}  // namespace vrtc
