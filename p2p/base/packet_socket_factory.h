// rtc::PacketSocketFactory: makes the UDP and TCP packet sockets and the name
// resolvers that ICE ports send through; ports never open sockets themselves.
// rtc::BasicPacketSocketFactory (p2p/base/basic_packet_socket_factory.h) is
// the implementation the system uses.
//
//   vrtc::PeerConnectionDependencies dependencies(&observer);
//   dependencies.socket_factory = std::move(packet_socket_factory);
//
//   std::unique_ptr<rtc::AsyncPacketSocket> socket(
//       factory->CreateUdpSocket(rtc::SocketAddress(ip, 0), min_port, max_port));
//
// The caller owns every object a factory returns.
#ifndef P2P_BASE_PACKET_SOCKET_FACTORY_H_
#define P2P_BASE_PACKET_SOCKET_FACTORY_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "rtc_base/proxy_info.h"
#include "rtc_base/socket_address.h"

namespace rtc {

class AsyncPacketSocket;
class AsyncResolverInterface;
class SocketFactory;
class SSLCertificateVerifier;

// TCP option bits of CreateServerTcpSocket and CreateClientTcpSocket.
enum TcpOptions {
  // Pseudo-TLS handshake (rtc::AsyncSSLSocket).
  TCP_OPT_SSLTCP = 0x01,
  // Real TLS (client sockets only).
  TCP_OPT_TLS = 0x02,
  // Frame STUN and TURN channel-data messages instead of 2-byte lengths.
  TCP_OPT_STUN = 0x04,
  // Real TLS that accepts any certificate (client sockets only).
  TCP_OPT_TLS_INSECURE = 0x08,
};

struct TcpSocketOptions {
  TcpSocketOptions();
  TcpSocketOptions(const TcpSocketOptions&);
  TcpSocketOptions& operator=(const TcpSocketOptions&);
  ~TcpSocketOptions();

  int opts = 0;
  std::vector<std::string> tls_alpn_protocols;
  std::vector<std::string> tls_elliptic_curves;
  // Not owned; may be null.
  SSLCertificateVerifier* tls_cert_verifier = nullptr;
};

// Owned through this base, so deleting a derived factory here is safe.
class PacketSocketFactory {
 public:
  virtual ~PacketSocketFactory() = default;

  // The raw socket factory sockets are built on, when there is one.
  virtual SocketFactory* socket_factory() { return nullptr; }

  // Null on failure.
  virtual AsyncPacketSocket* CreateUdpSocket(const SocketAddress& local_address,
                                             uint16_t min_port,
                                             uint16_t max_port) = 0;
  // A listening socket; null on failure.
  virtual AsyncPacketSocket* CreateServerTcpSocket(const SocketAddress& local_address,
                                                   uint16_t min_port,
                                                   uint16_t max_port,
                                                   int opts) = 0;
  // A connecting socket; null on failure.
  virtual AsyncPacketSocket* CreateClientTcpSocket(const SocketAddress& local_address,
                                                   const SocketAddress& remote_address,
                                                   const ProxyInfo& proxy_info,
                                                   const std::string& user_agent,
                                                   const TcpSocketOptions& tcp_options) = 0;
  virtual AsyncResolverInterface* CreateAsyncResolver() = 0;

 protected:
  PacketSocketFactory() = default;
};

}  // namespace rtc

#endif  // P2P_BASE_PACKET_SOCKET_FACTORY_H_
