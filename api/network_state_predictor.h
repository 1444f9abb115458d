// vrtc::NetworkStatePredictorFactoryInterface: optional maker of the network
// state predictor that a call's send-side transport controller uses.
//
//   vrtc::PeerConnectionFactoryDependencies dependencies;
//   dependencies.network_state_predictor_source = std::move(predictor_factory);
#ifndef API_NETWORK_STATE_PREDICTOR_H_
#define API_NETWORK_STATE_PREDICTOR_H_

#include <memory>

namespace vrtc {

class NetworkStatePredictor;

// Owned through this base, so deleting a derived factory here is safe.
class NetworkStatePredictorFactoryInterface {
 public:
  virtual ~NetworkStatePredictorFactoryInterface() = default;
  // One predictor per network controller.
  virtual std::unique_ptr<NetworkStatePredictor> CreateNetworkStatePredictor() = 0;
};

}  // namespace vrtc

#endif  // API_NETWORK_STATE_PREDICTOR_H_
