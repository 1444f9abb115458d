// vrtc::CallFactoryInterface: makes the call object of every peer connection
// a peer-connection factory creates.
//
// Only the owning base exists so far: the subsystem that implements it adds
// its operations.
//
//   vrtc::PeerConnectionFactoryDependencies dependencies;
//   dependencies.call_factory = std::move(call_factory);
#ifndef API_CALL_CALL_FACTORY_INTERFACE_H_
#define API_CALL_CALL_FACTORY_INTERFACE_H_

namespace vrtc {

// Owned through this base, so deleting a derived factory here is safe.
class CallFactoryInterface {
 public:
  virtual ~CallFactoryInterface() = default;
};

}  // namespace vrtc

#endif  // API_CALL_CALL_FACTORY_INTERFACE_H_
