// vrtc::FecControllerFactoryInterface: optional maker of the FEC controllers
// of video send streams; handed unchanged to every call.
//
// Only the owning base exists so far: the subsystem that implements it adds
// its operations.
//
//   vrtc::PeerConnectionFactoryDependencies dependencies;
//   dependencies.fec_controller_source = std::move(fec_controller_factory);
#ifndef API_FEC_CONTROLLER_H_
#define API_FEC_CONTROLLER_H_

namespace vrtc {

// Owned through this base, so deleting a derived factory here is safe.
class FecControllerFactoryInterface {
 public:
  virtual ~FecControllerFactoryInterface() = default;
};

}  // namespace vrtc

#endif  // API_FEC_CONTROLLER_H_
