// rtcmedia::AsyncStunTCPSocket: STUN messages and TURN channel-data messages
// over a TCP stream, framed by their own length fields (RFC 5766 section 11)
// instead of a length prefix. Channel-data messages are padded to a multiple
// of four bytes on the stream; the padding is added on send and skipped on
// receive.
//
//   rtcmedia::AsyncStunTCPSocket socket(tcp_socket, /*listen=*/false);
//   socket.SignalReadPacket.connect(this, &TurnPort::OnReadPacket);
//   socket.Send(stun_bytes, stun_size, options);   // whole messages only
#ifndef P2P_BASE_ASYNC_STUN_TCP_SOCKET_H_
#define P2P_BASE_ASYNC_STUN_TCP_SOCKET_H_

#include <stddef.h>

#include "rtc_base/async_tcp_socket.h"

namespace rtcmedia {

class AsyncStunTCPSocket : public rtc::AsyncTCPSocketBase {
 public:
  // 65536 bytes of payload plus the 20-byte STUN header.
  static constexpr size_t kMaxPacketSize = 65536 + 20;

  // Binds and connects `socket` (taken over) and wraps it; null on failure.
  static AsyncStunTCPSocket* Create(rtc::AsyncSocket* socket,
                                    const rtc::SocketAddress& bind_address,
                                    const rtc::SocketAddress& remote_address);

  AsyncStunTCPSocket(rtc::AsyncSocket* socket, bool listen);
  ~AsyncStunTCPSocket() override;

  // `size`, or -1: EMSGSIZE outside 4..kMaxPacketSize bytes, no error code
  // when `size` is not the message's own framed length. While earlier output
  // is still pending the message is dropped and `size` returned.
  int Send(const void* data, size_t size, const rtc::PacketOptions& options) override;
  void ProcessInput(char* data, size_t* size) override;
  void HandleIncomingConnection(rtc::AsyncSocket* socket) override;

  // The length of the message at `data` without padding (0 for fewer than
  // four bytes) and the padding that follows it on the stream.
  static size_t GetExpectedLength(const void* data, size_t len, int* pad_bytes);
};

}  // namespace rtcmedia

#endif  // P2P_BASE_ASYNC_STUN_TCP_SOCKET_H_
