// rtc::BasicPacketSocketFactory: the packet socket factory the system uses.
// It builds sockets on a socket server's raw sockets, binds them inside a
// port range, stacks the proxy, TLS or pseudo-TLS adapters a TCP connection
// asks for, and frames TCP either with 2-byte lengths or as STUN
// (TCP_OPT_STUN, rtcmedia::AsyncStunTCPSocket).
//
//   rtc::BasicPacketSocketFactory factory(network_thread);
//   std::unique_ptr<rtc::AsyncPacketSocket> udp(
//       factory.CreateUdpSocket(rtc::SocketAddress(ip, 0), 50000, 50100));
//   rtc::TcpSocketOptions tcp_options;
//   tcp_options.opts = rtc::TCP_OPT_STUN;
//   std::unique_ptr<rtc::AsyncPacketSocket> turn(factory.CreateClientTcpSocket(
//       rtc::SocketAddress(ip, 0), server, rtc::ProxyInfo(), "", tcp_options));
//
// Sockets belong to the thread of the socket server they were built on.
#ifndef P2P_BASE_BASIC_PACKET_SOCKET_FACTORY_H_
#define P2P_BASE_BASIC_PACKET_SOCKET_FACTORY_H_

#include <string>

#include "p2p/base/packet_socket_factory.h"

namespace rtc {

class AsyncSocket;
class Thread;

class BasicPacketSocketFactory : public PacketSocketFactory {
 public:
  // Sockets from the thread's socket server.
  explicit BasicPacketSocketFactory(Thread* thread);
  explicit BasicPacketSocketFactory(SocketFactory* socket_factory);
  ~BasicPacketSocketFactory() override;

  SocketFactory* socket_factory() override;
  AsyncPacketSocket* CreateUdpSocket(const SocketAddress& local_address,
                                     uint16_t min_port,
                                     uint16_t max_port) override;
  AsyncPacketSocket* CreateServerTcpSocket(const SocketAddress& local_address,
                                           uint16_t min_port,
                                           uint16_t max_port,
                                           int opts) override;
  AsyncPacketSocket* CreateClientTcpSocket(const SocketAddress& local_address,
                                           const SocketAddress& remote_address,
                                           const ProxyInfo& proxy_info,
                                           const std::string& user_agent,
                                           const TcpSocketOptions& tcp_options) override;
  AsyncResolverInterface* CreateAsyncResolver() override;

 private:
  // With both ports 0, one bind to `local_address`; otherwise the first port
  // of [min_port, max_port] that binds. The last attempt's result; -1 when
  // min_port > max_port.
  int BindSocket(AsyncSocket* socket, const SocketAddress& local_address, uint16_t min_port,
                 uint16_t max_port);

  Thread* thread_;
  SocketFactory* socket_factory_;
};

}  // namespace rtc

#endif  // P2P_BASE_BASIC_PACKET_SOCKET_FACTORY_H_
