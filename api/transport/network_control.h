// vrtc::NetworkControllerFactoryInterface: optional maker of an injected
// congestion controller for a call's send-side transport controller.
//
// Only the owning base exists so far: the subsystem that implements it adds
// its operations.
//
//   vrtc::PeerConnectionFactoryDependencies dependencies;
//   dependencies.network_controller_source = std::move(controller_factory);
#ifndef API_TRANSPORT_NETWORK_CONTROL_H_
#define API_TRANSPORT_NETWORK_CONTROL_H_

namespace vrtc {

// Owned through this base, so deleting a derived factory here is safe.
class NetworkControllerFactoryInterface {
 public:
  virtual ~NetworkControllerFactoryInterface() = default;
};

}  // namespace vrtc

#endif  // API_TRANSPORT_NETWORK_CONTROL_H_
