// rtcmedia::TurnPortFactory: the relay port factory the basic port
// allocator uses by default; it makes rtcmedia::TurnPort objects from a
// relay server configuration.
//
//   rtcmedia::TurnPortFactory factory;
//   std::unique_ptr<rtcmedia::TurnPort> port =
//       factory.CreateOnSharedSocket(args, shared_udp_socket);
//   if (port) session->AddGatheredPort(port.release(), sequence, true);
//
// Runs on the network thread.
#ifndef P2P_CLIENT_TURN_PORT_FACTORY_H_
#define P2P_CLIENT_TURN_PORT_FACTORY_H_

#include <memory>

#include "p2p/client/relay_port_factory_interface.h"

namespace rtcmedia {

class TurnPortFactory : public RelayPortFactoryInterface {
 public:
  ~TurnPortFactory() override;

  std::unique_ptr<TurnPort> CreateOnSharedSocket(const CreateRelayPortArgs& args,
                                                 rtc::AsyncPacketSocket* udp_socket) override;
  std::unique_ptr<TurnPort> CreateWithPortRange(const CreateRelayPortArgs& args,
                                                int min_port,
                                                int max_port) override;
};

}  // namespace rtcmedia

#endif  // P2P_CLIENT_TURN_PORT_FACTORY_H_
