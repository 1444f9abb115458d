// vrtc::FecControllerOverride: lets an encoder tell the FEC controller
// whether forward error correction may protect its stream (a temporal-layer
// encoder may protect its layers itself).
//
//   encoder->SetFecControllerOverride(fec_override);
//   ... fec_override->SetFecAllowed(false);
#ifndef API_FEC_CONTROLLER_OVERRIDE_H_
#define API_FEC_CONTROLLER_OVERRIDE_H_

namespace vrtc {

class FecControllerOverride {
 public:
  virtual void SetFecAllowed(bool fec_allowed) = 0;

 protected:
  virtual ~FecControllerOverride() = default;
};

}  // namespace vrtc

#endif  // API_FEC_CONTROLLER_OVERRIDE_H_
