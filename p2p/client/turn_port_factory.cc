/*
 * Builds TURN ports for the allocator from CreateRelayPortArgs. Each of the two entry points first
 * checks that a relay configuration and a server address were given. It then passes the args and
 * configuration fields to the matching TurnPort::Create overload and hands the raw result to
 * Finish. Finish takes ownership and applies the configuration's TLS certificate policy and
 * logging id, which neither Create overload receives.
 */
#include "p2p/client/turn_port_factory.h"

#include "p2p/base/turn_port.h"

namespace rtcmedia {
namespace {

// What both kinds of port take from the configuration after construction.
std::unique_ptr<TurnPort> Finish(TurnPort* port, const RelayServerConfig& config) {
  // Wrapping first makes the returned pointer the port's sole owner; a null from TurnPort::Create
  // passes straight through as the failure result.
  std::unique_ptr<TurnPort> owned(port);
  if (owned == nullptr) return nullptr;
  owned->ApplyTlsCertPolicy(config.tls_cert_policy);
  owned->set_logging_id(config.turn_logging_id);
  return owned;
}

}  // namespace

TurnPortFactory::~TurnPortFactory() = default;

std::unique_ptr<TurnPort> TurnPortFactory::CreateOnSharedSocket(
    const CreateRelayPortArgs& args,
    rtc::AsyncPacketSocket* udp_socket) {
  // Both pointers are dereferenced below, so a missing configuration or server address yields null
  // instead of a port.
  if (args.config == nullptr || args.server_address == nullptr) return nullptr;
  return Finish(TurnPort::Create(args.network_thread, args.socket_factory, args.network, udp_socket,
                                 args.username, args.password, *args.server_address,
                                 args.config->credentials, args.config->priority, args.origin,
                                 args.turn_customizer),
                *args.config);
}

std::unique_ptr<TurnPort> TurnPortFactory::CreateWithPortRange(const CreateRelayPortArgs& args,
                                                               int min_port,
                                                               int max_port) {
  if (args.config == nullptr || args.server_address == nullptr) return nullptr;
  // Unlike the shared-socket overload, this one also forwards the configuration's TLS ALPN
  // protocols, elliptic curves and certificate verifier.
  return Finish(TurnPort::Create(args.network_thread, args.socket_factory, args.network,
                                 static_cast<uint16_t>(min_port), static_cast<uint16_t>(max_port),
                                 args.username, args.password, *args.server_address,
                                 args.config->credentials, args.config->priority, args.origin,
                                 args.config->tls_alpn_protocols,
                                 args.config->tls_elliptic_curves, args.turn_customizer,
                                 args.config->tls_cert_verifier),
                *args.config);
}

}  // namespace rtcmedia
