// Datagrams through an rtc::AsyncSocket, with the DSCP of each packet chosen
// by its traffic type.
//
//   std::unique_ptr<rtc::AsyncUDPSocket> socket(
//       rtc::AsyncUDPSocket::Create(factory, rtc::SocketAddress("127.0.0.1", 0)));
//   socket->SignalReadPacket.connect(&receiver, &Receiver::OnPacket);
//
// With DSCP marking configured ("dscp_config_str"), audio, video, control,
// data-channel and other packets get their configured code points; the
// socket option is changed only when the code point differs from the last
// one, so steady traffic of one class costs no system call. Received packets
// are read into one 64 KiB buffer made at construction.
#ifndef RTC_BASE_ASYNC_UDP_SOCKET_H_
#define RTC_BASE_ASYNC_UDP_SOCKET_H_

#include <memory>

#include "rtc_base/async_packet_socket.h"
#include "rtc_base/async_socket.h"
#include "rtc_base/socket_factory.h"

namespace rtc {

class AsyncUDPSocket : public AsyncPacketSocket {
 public:
  static constexpr size_t kReceiveBufferSize = 65536;

  // Binds `socket` (taken over) to `bind_address`; null, deleting the
  // socket, when binding fails.
  static AsyncUDPSocket* Create(AsyncSocket* socket, const SocketAddress& bind_address);
  // A new datagram socket of `factory`, bound to `bind_address`; null on
  // failure.
  static AsyncUDPSocket* Create(SocketFactory* factory, const SocketAddress& bind_address);

  // Takes over `socket`, which is bound already.
  explicit AsyncUDPSocket(AsyncSocket* socket);
  ~AsyncUDPSocket() override;

  SocketAddress GetLocalAddress() const override;
  SocketAddress GetRemoteAddress() const override;
  int Send(const void* data, size_t size, const PacketOptions& options) override;
  int SendTo(const void* data, size_t size, const SocketAddress& address,
             const PacketOptions& options) override;
  int Close() override;
  // Always bound.
  State GetState() const override;
  int GetOption(Socket::Option option, int* value) override;
  int SetOption(Socket::Option option, int value) override;
  int GetError() const override;
  void SetError(int error) override;

  // The DSCP last set on the socket.
  int current_dscp() const { return current_dscp_; }

 private:
  SentPacket MakeSentPacket(size_t size, const PacketOptions& options) const;
  void ApplyDscpForPacketType(int packet_type);
  void OnReadEvent(AsyncSocket* socket);
  void OnWriteEvent(AsyncSocket* socket);

  std::unique_ptr<AsyncSocket> socket_;
  std::unique_ptr<char[]> buffer_;
  size_t buffer_size_;
  int current_dscp_ = 0;
};

}  // namespace rtc

#endif  // RTC_BASE_ASYNC_UDP_SOCKET_H_
