// vrtc::CallFactoryInterface: makes the call object of every peer connection
// a peer-connection factory creates.
//
//   vrtc::PeerConnectionFactoryDependencies dependencies;
//   dependencies.call_factory = std::move(call_factory);
//   // The factory then, on its worker thread, for each connection:
//   std::unique_ptr<vrtc::Call> call(call_factory->CreateCall(config));
#ifndef API_CALL_CALL_FACTORY_INTERFACE_H_
#define API_CALL_CALL_FACTORY_INTERFACE_H_

namespace vrtc {

class Call;
struct CallConfig;

// Owned through this base, so deleting a derived factory here is safe.
class CallFactoryInterface {
 public:
  virtual ~CallFactoryInterface() = default;
  // The caller owns the call; null when none could be made, which leaves
  // the connection without media.
  virtual Call* CreateCall(const CallConfig& /*config*/) { return nullptr; }
};

}  // namespace vrtc

#endif  // API_CALL_CALL_FACTORY_INTERFACE_H_
