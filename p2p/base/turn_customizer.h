// vrtc::TurnCustomizer lets an application adjust what a TURN port sends:
// it may change every STUN message before it leaves and decide per packet
// whether a bound channel may carry it as ChannelData.
//
//   class Tagger : public vrtc::TurnCustomizer {
//     void ModifyOutgoingMessage(rtcmedia::PortInterface*, rtcmedia::StunMessage* m) override {
//       m->AddAttribute(std::make_unique<rtcmedia::StunByteStringAttribute>(0xFF10, "tag"));
//     }
//     bool PermitChannelData(rtcmedia::PortInterface*, const void*, size_t, bool) override {
//       return true;
//     }
//   };
//
// The port does not own the customizer; it must outlive every port using it.
#ifndef P2P_BASE_TURN_CUSTOMIZER_H_
#define P2P_BASE_TURN_CUSTOMIZER_H_

#include <stddef.h>

namespace rtcmedia {
class PortInterface;
class StunMessage;
}  // namespace rtcmedia

namespace vrtc {

class TurnCustomizer {
 public:
  virtual ~TurnCustomizer() = default;
  // Runs on every STUN message the port is about to send.
  virtual void ModifyOutgoingMessage(rtcmedia::PortInterface* port,
                                     rtcmedia::StunMessage* message) = 0;
  // False makes a bound channel send this packet as a Send indication.
  virtual bool PermitChannelData(rtcmedia::PortInterface* port, const void* data, size_t size,
                                 bool payload) = 0;
};

}  // namespace vrtc

#endif  // P2P_BASE_TURN_CUSTOMIZER_H_
