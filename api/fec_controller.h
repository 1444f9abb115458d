// vrtc::FecControllerFactoryInterface: optional maker of the FEC controllers
// of video send streams; handed unchanged to every call.
//
// vrtc::FecController: the FEC controller of a video send stream. Only the
// operation the RTP sender calls exists so far: the subsystem that implements
// the controllers adds the others.
//
//   vrtc::PeerConnectionFactoryDependencies dependencies;
//   dependencies.fec_controller_source = std::move(fec_controller_factory);
#ifndef API_FEC_CONTROLLER_H_
#define API_FEC_CONTROLLER_H_

namespace vrtc {

class FecController {
 public:
  virtual ~FecController() = default;
  // The pacer asked for padding: bandwidth is spare, so FEC may rise.
  virtual void OnGetPadding() = 0;
};

// Owned through this base, so deleting a derived factory here is safe.
class FecControllerFactoryInterface {
 public:
  virtual ~FecControllerFactoryInterface() = default;
};

}  // namespace vrtc

#endif  // API_FEC_CONTROLLER_H_
