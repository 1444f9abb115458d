// vrtc::NetworkStatePredictorFactoryInterface: optional maker of the network
// state predictor that a call's send-side transport controller uses.
//
// Only the owning base exists so far: the subsystem that implements it adds
// its operations.
//
//   vrtc::PeerConnectionFactoryDependencies dependencies;
//   dependencies.network_state_predictor_source = std::move(predictor_factory);
#ifndef API_NETWORK_STATE_PREDICTOR_H_
#define API_NETWORK_STATE_PREDICTOR_H_

namespace vrtc {

// Owned through this base, so deleting a derived factory here is safe.
class NetworkStatePredictorFactoryInterface {
 public:
  virtual ~NetworkStatePredictorFactoryInterface() = default;
};

}  // namespace vrtc

#endif  // API_NETWORK_STATE_PREDICTOR_H_
