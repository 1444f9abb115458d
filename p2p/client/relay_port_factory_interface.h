// rtcmedia::RelayPortFactoryInterface: how the allocation sequences make
// their TURN ports, so an embedder can hand the allocator ports of its own.
// The allocator uses an rtcmedia::TurnPortFactory unless it is given one.
//
//   rtcmedia::CreateRelayPortArgs args;
//   args.network_thread = thread;
//   args.socket_factory = factory;
//   args.network = network;
//   args.server_address = &server;
//   args.config = &relay_config;
//   args.username = ufrag;
//   args.password = pwd;
//   std::unique_ptr<rtcmedia::TurnPort> port =
//       factory->CreateWithPortRange(args, min_port, max_port);
//
// Runs on the network thread.
#ifndef P2P_CLIENT_RELAY_PORT_FACTORY_INTERFACE_H_
#define P2P_CLIENT_RELAY_PORT_FACTORY_INTERFACE_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "p2p/base/port_allocator.h"

namespace rtc {
class AsyncPacketSocket;
class Network;
class PacketSocketFactory;
class Thread;
}  // namespace rtc

namespace vrtc {
class TurnCustomizer;
}  // namespace vrtc

namespace rtcmedia {

class TurnPort;

// What a relay port is made from; the pointers are not owned and must
// outlive the call.
struct CreateRelayPortArgs {
  rtc::Thread* network_thread = nullptr;
  rtc::PacketSocketFactory* socket_factory = nullptr;
  rtc::Network* network = nullptr;
  const ProtocolAddress* server_address = nullptr;
  const RelayServerConfig* config = nullptr;
  // The ICE credentials of the port's candidates.
  std::string username;
  std::string password;
  std::string origin;
  vrtc::TurnCustomizer* turn_customizer = nullptr;
};

class RelayPortFactoryInterface {
 public:
  virtual ~RelayPortFactoryInterface() = default;

  // On the allocator's shared UDP socket (not owned); null on failure.
  virtual std::unique_ptr<TurnPort> CreateOnSharedSocket(const CreateRelayPortArgs& args,
                                                         rtc::AsyncPacketSocket* udp_socket) = 0;
  // With a socket of its own in [min_port, max_port]; null on failure.
  virtual std::unique_ptr<TurnPort> CreateWithPortRange(const CreateRelayPortArgs& args,
                                                        int min_port,
                                                        int max_port) = 0;
};

}  // namespace rtcmedia

#endif  // P2P_CLIENT_RELAY_PORT_FACTORY_INTERFACE_H_
