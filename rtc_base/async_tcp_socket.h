// Packets over a TCP connection, each framed by a 2-byte big-endian length.
//
//   // Client side:
//   std::unique_ptr<rtc::AsyncTCPSocket> socket(rtc::AsyncTCPSocket::Create(
//       factory->CreateAsyncSocket(AF_INET, SOCK_STREAM), local, server));
//   socket->SignalConnect.connect(&client, &Client::OnConnect);
//   // Server side: a listening socket raises SignalNewConnection with each
//   // accepted connection, already wrapped.
//   rtc::AsyncTCPSocket listener(listening_socket, /*listen=*/true);
//
// A packet that cannot be written whole stays in the output buffer and is
// written when the socket becomes writable; until then further sends fail
// with EWOULDBLOCK, and SignalReadyToSend says when to try again.
//
// rtc::AsyncTCPSocketBase holds the buffering for other framings over TCP
// (STUN over TCP frames by the STUN message length).
#ifndef RTC_BASE_ASYNC_TCP_SOCKET_H_
#define RTC_BASE_ASYNC_TCP_SOCKET_H_

#include <memory>

#include "rtc_base/async_packet_socket.h"
#include "rtc_base/async_socket.h"
#include "rtc_base/buffer.h"

namespace rtc {

class AsyncTCPSocketBase : public AsyncPacketSocket {
 public:
  // Takes over `socket`. A listening base starts listening at once.
  AsyncTCPSocketBase(AsyncSocket* socket, bool listen, size_t max_packet_size);
  ~AsyncTCPSocketBase() override;

  int Send(const void* data, size_t size, const PacketOptions& options) override = 0;
  // Takes the complete packets from the front of `data` (`*size` bytes),
  // raising SignalReadPacket for each, and leaves in `*size` how many bytes
  // remain, moved to the front. Called once per read, which may hold
  // thousands of packets: walk them by offset and move the rest once
  // (KeepUnconsumedInput), not after every packet.
  virtual void ProcessInput(char* data, size_t* size) = 0;
  // Wraps an accepted connection.
  virtual void HandleIncomingConnection(AsyncSocket* socket) = 0;

  SocketAddress GetLocalAddress() const override;
  SocketAddress GetRemoteAddress() const override;
  // Sends only to the connected peer; ENOTCONN for any other address.
  int SendTo(const void* data, size_t size, const SocketAddress& address,
             const PacketOptions& options) override;
  int Close() override;
  State GetState() const override;
  int GetOption(Socket::Option option, int* value) override;
  int SetOption(Socket::Option option, int value) override;
  int GetError() const override;
  void SetError(int error) override;

 protected:
  // Binds `socket` to `bind_address` (unless it is nil) and starts connecting
  // to `remote_address`; null, deleting the socket, on failure.
  static AsyncSocket* ConnectSocket(AsyncSocket* socket, const SocketAddress& bind_address,
                                    const SocketAddress& remote_address);

  // Appends already framed bytes and writes what the socket takes; EMSGSIZE
  // when they do not fit in the output buffer.
  virtual int SendRaw(const void* data, size_t size);
  // Writes the output buffer: the bytes written (removed from the buffer), or
  // the socket's result when nothing was written.
  int FlushOutBuffer();
  void AppendToOutBuffer(const void* data, size_t size);
  bool IsOutBufferEmpty() const { return outbuf_.empty(); }
  void ClearOutBuffer() { outbuf_.Clear(); }

  // Ends a ProcessInput that took the first `consumed` of `*size` bytes:
  // moves the rest to the front of `data` and leaves its length in `*size`.
  static void KeepUnconsumedInput(char* data, size_t consumed, size_t* size);

  AsyncSocket* socket() { return socket_.get(); }
  bool listen() const { return listen_; }
  size_t input_capacity() const { return inbuf_.capacity(); }

 private:
  void OnConnectEvent(AsyncSocket* socket);
  void OnReadEvent(AsyncSocket* socket);
  void OnWriteEvent(AsyncSocket* socket);
  void OnCloseEvent(AsyncSocket* socket, int error);

  std::unique_ptr<AsyncSocket> socket_;
  const bool listen_;
  Buffer inbuf_;
  Buffer outbuf_;
  const size_t max_insize_;
  const size_t max_outsize_;
};

class AsyncTCPSocket : public AsyncTCPSocketBase {
 public:
  // The largest payload of one frame.
  static constexpr size_t kMaxPacketPayload = 0xFFFF;
  // Bound of both buffers: one whole frame (2 + 65535 bytes) always fits.
  static constexpr size_t kMaxPacketSize = kMaxPacketPayload + 3;

  // Binds and connects `socket` (taken over) and wraps it; null on failure.
  static AsyncTCPSocket* Create(AsyncSocket* socket, const SocketAddress& bind_address,
                                const SocketAddress& remote_address);

  AsyncTCPSocket(AsyncSocket* socket, bool listen);
  ~AsyncTCPSocket() override;

  // Frames and sends one packet: its length, or -1 with EMSGSIZE for more
  // than 65535 bytes, EWOULDBLOCK while an earlier packet is still being
  // written, or the socket's error.
  int Send(const void* data, size_t size, const PacketOptions& options) override;
  void ProcessInput(char* data, size_t* size) override;
  void HandleIncomingConnection(AsyncSocket* socket) override;

 private:
  // The peer of the connection, asked of the socket once (a system call)
  // rather than on every read; it cannot change while connected.
  SocketAddress remote_address_;
};

}  // namespace rtc

#endif  // RTC_BASE_ASYNC_TCP_SOCKET_H_
