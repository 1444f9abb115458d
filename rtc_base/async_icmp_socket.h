// ICMP datagrams (echo requests and replies) through an unprivileged ICMP
// socket, for the ports' gateway ping.
//
//   std::unique_ptr<rtc::AsyncICMPSocket> socket(rtc::AsyncICMPSocket::Create(
//       rtc::SocketAddress(local_ip, 0), physical_socket_server));
//   if (socket == nullptr) return;  // not allowed here (ping_group_range)
//   socket->SignalReadPacket.connect(&pinger, &Pinger::OnReply);
//   socket->SendTo(echo_request, size, gateway, options);
//
// The kernel fills in the identifier of echo requests and checksums them;
// replies carry the ICMP message without the IP header. The receive time-out
// of the descriptor comes from the global configuration's
// "ping_remote_timeout" (seconds).
#ifndef RTC_BASE_ASYNC_ICMP_SOCKET_H_
#define RTC_BASE_ASYNC_ICMP_SOCKET_H_

#include <memory>

#include "rtc_base/async_packet_socket.h"
#include "rtc_base/async_socket.h"

namespace rtc {

class PhysicalSocketServer;

class AsyncICMPSocket : public AsyncPacketSocket {
 public:
  static constexpr size_t kReceiveBufferSize = 65536;

  // An ICMP socket of `server` bound to `bind_address`; null (with a log
  // line) when the system refuses it.
  static AsyncICMPSocket* Create(const SocketAddress& bind_address, PhysicalSocketServer* server);

  ~AsyncICMPSocket() override;

  SocketAddress GetLocalAddress() const override;
  SocketAddress GetRemoteAddress() const override;
  // Always -1: the socket is not connected.
  int Send(const void* data, size_t size, const PacketOptions& options) override;
  int SendTo(const void* data, size_t size, const SocketAddress& address,
             const PacketOptions& options) override;
  int Close() override;
  // Always bound.
  State GetState() const override;
  int GetOption(Socket::Option option, int* value) override;
  int SetOption(Socket::Option option, int value) override;
  // The socket's own error field; send failures leave their error in the
  // wrapped socket.
  int GetError() const override;
  void SetError(int error) override;

 private:
  explicit AsyncICMPSocket(AsyncSocket* socket);

  void OnReadEvent(AsyncSocket* socket);

  std::unique_ptr<AsyncSocket> socket_;
  int error_ = 0;
  std::unique_ptr<char[]> buffer_;
  size_t buffer_size_;
};

}  // namespace rtc

#endif  // RTC_BASE_ASYNC_ICMP_SOCKET_H_
