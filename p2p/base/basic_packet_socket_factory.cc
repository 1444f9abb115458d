/*
 * Builds packet sockets on raw sockets taken from a socket factory, which is the thread's socket
 * server when a thread was given and the factory passed in otherwise. UDP and listening TCP
 * sockets are bound inside a port range through BindSocket. Client TCP sockets are bound once and
 * then wrapped in order: an HTTPS or SOCKS5 proxy, then TLS or pseudo-TLS (SSLTCP), then the
 * connect, and last either STUN framing or plain TCP framing. When a step fails after the raw
 * socket exists, the socket built so far is deleted and null is returned.
 */
#include "p2p/base/basic_packet_socket_factory.h"

#include <sys/socket.h>

#include "p2p/base/async_stun_tcp_socket.h"
#include "rtc_base/async_resolver.h"
#include "rtc_base/async_tcp_socket.h"
#include "rtc_base/async_udp_socket.h"
#include "rtc_base/logging.h"
#include "rtc_base/socket_adapters.h"
#include "rtc_base/socket_factory.h"
#include "rtc_base/ssl_adapter.h"
#include "rtc_base/thread.h"

namespace rtc {

TcpSocketOptions::TcpSocketOptions() = default;
TcpSocketOptions::TcpSocketOptions(const TcpSocketOptions&) = default;
TcpSocketOptions& TcpSocketOptions::operator=(const TcpSocketOptions&) = default;
TcpSocketOptions::~TcpSocketOptions() = default;

BasicPacketSocketFactory::BasicPacketSocketFactory(Thread* thread)
    : thread_(thread), socket_factory_(nullptr) {}

BasicPacketSocketFactory::BasicPacketSocketFactory(SocketFactory* socket_factory)
    : thread_(nullptr), socket_factory_(socket_factory) {}

BasicPacketSocketFactory::~BasicPacketSocketFactory() = default;

SocketFactory* BasicPacketSocketFactory::socket_factory() {
  // Each constructor sets only one of the two pointers; a set thread takes precedence.
  if (thread_ != nullptr) return thread_->socketserver();
  return socket_factory_;
}

AsyncPacketSocket* BasicPacketSocketFactory::CreateUdpSocket(const SocketAddress& local_address,
                                                             uint16_t min_port,
                                                             uint16_t max_port) {
  SocketFactory* factory = socket_factory();
  AsyncSocket* socket =
      factory != nullptr ? factory->CreateAsyncSocket(local_address.family(), SOCK_DGRAM) : nullptr;
  if (socket == nullptr) return nullptr;
  if (BindSocket(socket, local_address, min_port, max_port) < 0) {
    RTC_LOG(LS_ERROR) << "UDP bind failed with error " << socket->GetError();
    delete socket;
    return nullptr;
  }
  return new AsyncUDPSocket(socket);
}

AsyncPacketSocket* BasicPacketSocketFactory::CreateServerTcpSocket(
    const SocketAddress& local_address, uint16_t min_port, uint16_t max_port, int opts) {
  // A listening socket refuses TCP_OPT_TLS but still accepts TCP_OPT_SSLTCP below.
  if (opts & TCP_OPT_TLS) {
    RTC_LOG(LS_ERROR) << "TLS support currently is not available.";
    return nullptr;
  }
  SocketFactory* factory = socket_factory();
  AsyncSocket* socket =
      factory != nullptr ? factory->CreateAsyncSocket(local_address.family(), SOCK_STREAM) : nullptr;
  if (socket == nullptr) return nullptr;
  if (BindSocket(socket, local_address, min_port, max_port) < 0) {
    RTC_LOG(LS_ERROR) << "TCP bind failed with error " << socket->GetError();
    delete socket;
    return nullptr;
  }
  // The pseudo-TLS wrapper sits between the bound socket and the framing; OPT_NODELAY is set on
  // whichever socket is outermost at this point.
  if (opts & TCP_OPT_SSLTCP) socket = new AsyncSSLSocket(socket);
  socket->SetOption(Socket::OPT_NODELAY, 1);
  if (opts & TCP_OPT_STUN) return new rtcmedia::AsyncStunTCPSocket(socket, true);
  return new AsyncTCPSocket(socket, true);
}

AsyncPacketSocket* BasicPacketSocketFactory::CreateClientTcpSocket(
    const SocketAddress& local_address,
    const SocketAddress& remote_address,
    const ProxyInfo& proxy_info,
    const std::string& user_agent,
    const TcpSocketOptions& tcp_options) {
  SocketFactory* factory = socket_factory();
  AsyncSocket* socket =
      factory != nullptr ? factory->CreateAsyncSocket(local_address.family(), SOCK_STREAM) : nullptr;
  if (socket == nullptr) return nullptr;

  if (socket->Bind(local_address) < 0) {
    // With the any address a failed bind is only logged, since an unbound TCP socket still gets a
    // local address when it connects.
    if (IPIsAny(local_address.ipaddr())) {
      RTC_LOG(LS_WARNING) << "TCP bind failed with error " << socket->GetError()
                          << "; ignoring since socket is using 'any' address.";
    } else {
      RTC_LOG(LS_ERROR) << "TCP bind failed with error " << socket->GetError();
      delete socket;
      return nullptr;
    }
  }

  // The proxy wraps the socket before TLS does, so the TLS handshake and all later traffic pass
  // through the proxy tunnel.
  if (proxy_info.type == PROXY_HTTPS) {
    socket = new AsyncHttpsProxySocket(socket, user_agent, proxy_info.address,
                                       proxy_info.username, proxy_info.password);
  } else if (proxy_info.type == PROXY_SOCKS5) {
    socket = new AsyncSocksProxySocket(socket, proxy_info.address, proxy_info.username,
                                       proxy_info.password);
  }

  const int opts = tcp_options.opts;
  // TCP_OPT_TLS_INSECURE alone is enough to turn on TLS; it also makes the adapter ignore
  // certificate errors.
  if (opts & (TCP_OPT_TLS | TCP_OPT_TLS_INSECURE)) {
    SSLAdapter* ssl_adapter = SSLAdapter::Create(socket);
    if (ssl_adapter == nullptr) {
      delete socket;
      return nullptr;
    }
    if (opts & TCP_OPT_TLS_INSECURE) ssl_adapter->SetIgnoreBadCert(true);
    ssl_adapter->SetAlpnProtocols(tcp_options.tls_alpn_protocols);
    ssl_adapter->SetEllipticCurves(tcp_options.tls_elliptic_curves);
    ssl_adapter->SetCertVerifier(tcp_options.tls_cert_verifier);
    socket = ssl_adapter;
    // The handshake is started with the remote address's hostname, and `socket` already points at
    // the adapter, so the connect below goes through TLS.
    if (ssl_adapter->StartSSL(remote_address.hostname(), false) != 0) {
      delete ssl_adapter;
      return nullptr;
    }
  } else if (opts & TCP_OPT_SSLTCP) {
    socket = new AsyncSSLSocket(socket);
  }

  if (socket->Connect(remote_address) < 0) {
    RTC_LOG(LS_ERROR) << "TCP connect failed with error " << socket->GetError();
    delete socket;
    return nullptr;
  }

  AsyncPacketSocket* tcp_socket;
  if (opts & TCP_OPT_STUN) {
    tcp_socket = new rtcmedia::AsyncStunTCPSocket(socket, false);
  } else {
    tcp_socket = new AsyncTCPSocket(socket, false);
  }
  // OPT_NODELAY is set on the packet socket after framing, unlike the listening path, which sets
  // it on the inner socket.
  tcp_socket->SetOption(Socket::OPT_NODELAY, 1);
  return tcp_socket;
}

AsyncResolverInterface* BasicPacketSocketFactory::CreateAsyncResolver() {
  return new AsyncResolver();
}

int BasicPacketSocketFactory::BindSocket(AsyncSocket* socket, const SocketAddress& local_address,
                                         uint16_t min_port, uint16_t max_port) {
  // With both ports 0, a single bind to `local_address` as given, port included.
  if (min_port == 0 && max_port == 0) return socket->Bind(local_address);
  int ret = -1;
  // `port` is an int because with max_port 65535 a uint16_t counter would wrap to 0 and never end
  // the loop. Example: range 50000..50002 where 50000 fails and 50001 binds: ret becomes 0 and the
  // loop stops, leaving 50002 untried.
  for (int port = min_port; ret < 0 && port <= max_port; ++port) {
    ret = socket->Bind(SocketAddress(local_address.ipaddr(), port));
  }
  return ret;
}

}  // namespace rtc
