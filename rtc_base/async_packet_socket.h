// Whole-packet sockets for the ICE ports: UDP datagrams, 2-byte-framed
// packets over TCP and ICMP datagrams, all behind one interface.
//
//   std::unique_ptr<rtc::AsyncPacketSocket> socket(
//       rtc::AsyncUDPSocket::Create(thread->socketserver(), local_address));
//   socket->SignalReadPacket.connect(this, &Port::OnReadPacket);
//   socket->SignalSentPacket.connect(this, &Port::OnSentPacket);
//   rtc::PacketOptions options(rtc::kMediaPacketAudioRtp, /*is_audio=*/true);
//   socket->SendTo(data, size, remote_address, options);
//
// Every send raises SignalSentPacket for send-side bandwidth estimation;
// every received packet carries its receive time in microseconds. Sockets
// and their signals are used on the thread of the socket server that made
// the wrapped socket.
#ifndef RTC_BASE_ASYNC_PACKET_SOCKET_H_
#define RTC_BASE_ASYNC_PACKET_SOCKET_H_

#include <stddef.h>
#include <stdint.h>

#include "rtc_base/network/sent_packet.h"
#include "rtc_base/packet_options.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/socket.h"
#include "rtc_base/socket_address.h"

namespace rtc {

class AsyncPacketSocket : public sigslot::has_slots<> {
 public:
  enum State {
    STATE_CLOSED = 0,
    STATE_BINDING = 1,  // not produced by the sockets here
    STATE_BOUND = 2,
    STATE_CONNECTING = 3,
    STATE_CONNECTED = 4,
  };

  AsyncPacketSocket();
  ~AsyncPacketSocket() override;

  AsyncPacketSocket(const AsyncPacketSocket&) = delete;
  AsyncPacketSocket& operator=(const AsyncPacketSocket&) = delete;

  virtual SocketAddress GetLocalAddress() const = 0;
  virtual SocketAddress GetRemoteAddress() const = 0;

  // The bytes accepted, or -1 with the error in GetError().
  virtual int Send(const void* data, size_t size, const PacketOptions& options) = 0;
  virtual int SendTo(const void* data, size_t size, const SocketAddress& address,
                     const PacketOptions& options) = 0;

  virtual int Close() = 0;
  virtual State GetState() const = 0;
  virtual int GetOption(Socket::Option option, int* value) = 0;
  virtual int SetOption(Socket::Option option, int value) = 0;
  // An errno value.
  virtual int GetError() const = 0;
  virtual void SetError(int error) = 0;

  // (socket, bytes, length, sender, receive time in microseconds).
  sigslot::signal<AsyncPacketSocket*, const char*, size_t, const SocketAddress&, const int64_t&>
      SignalReadPacket;
  sigslot::signal<AsyncPacketSocket*, const SentPacket&> SignalSentPacket;
  // A send that failed with EWOULDBLOCK may be tried again.
  sigslot::signal<AsyncPacketSocket*> SignalReadyToSend;
  // Raised by socket kinds whose address is known only later.
  sigslot::signal<AsyncPacketSocket*, const SocketAddress&> SignalAddressReady;
  sigslot::signal<AsyncPacketSocket*> SignalConnect;
  sigslot::signal<AsyncPacketSocket*, int> SignalClose;
  // (listening socket, accepted socket); the receiver owns the new socket.
  sigslot::signal<AsyncPacketSocket*, AsyncPacketSocket*> SignalNewConnection;
};

// Fills the size and IP-header overhead of a sent packet's record: the
// overhead is 20 bytes on an IPv4 socket, 40 on IPv6, 0 otherwise; left
// alone when the socket has no local address.
void CopySocketInformationToPacketInfo(size_t packet_size_bytes,
                                       const AsyncPacketSocket& socket_from,
                                       PacketInfo* info);

}  // namespace rtc

#endif  // RTC_BASE_ASYNC_PACKET_SOCKET_H_
