// The socket interface of the network stack: one abstract type for stream and
// datagram sockets, whatever sits underneath (an operating-system descriptor,
// a proxy, TLS).
//
// Operations return -1 (or null, or a nil address) on failure and leave an
// errno value that GetError() returns. EWOULDBLOCK and EINPROGRESS are not
// failures in the usual sense: they mean "try again when the matching event
// comes" (see rtc::AsyncSocket for the events).
//
//   rtc::Socket* socket = factory->CreateSocket(AF_INET, SOCK_DGRAM);
//   if (socket->Bind(rtc::SocketAddress("127.0.0.1", 0)) != 0) {
//     RTC_LOG(LS_ERROR) << "bind failed: " << socket->GetError();
//   }
//   socket->SetOption(rtc::Socket::OPT_DSCP, 46);   // expedited forwarding
//   int sent = socket->SendTo(data, size, peer);
//   if (sent < 0 && rtc::IsBlockingError(socket->GetError())) ...  // retry later
#ifndef RTC_BASE_SOCKET_H_
#define RTC_BASE_SOCKET_H_

#include <errno.h>
#include <stddef.h>
#include <stdint.h>

#include "rtc_base/socket_address.h"

namespace rtc {

// The errors that ask the caller to wait for the next event and try again.
inline bool IsBlockingError(int error) {
  return error == EWOULDBLOCK || error == EAGAIN || error == EINPROGRESS;
}

class AsyncSocket;

class Socket {
 public:
  virtual ~Socket() = default;

  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Connection state. A listening socket reports CS_CONNECTING.
  enum ConnState { CS_CLOSED = 0, CS_CONNECTING = 1, CS_CONNECTED = 2 };

  // Option numbers of GetOption/SetOption.
  // Fixed to int: option numbers also arrive as plain integers from callers,
  // and unsupported ones must be refused, not undefined.
  enum Option : int {
    OPT_DONTFRAGMENT = 0,  // path-MTU discovery mode, passed through unchanged
    OPT_RCVBUF = 1,        // receive buffer size
    OPT_SNDBUF = 2,        // send buffer size
    OPT_NODELAY = 3,       // Nagle's algorithm off when non-zero
    OPT_IPV6_V6ONLY = 4,   // not supported by physical sockets
    OPT_DSCP = 5,          // the 6-bit DSCP of outgoing packets
  };

  // Nil when unknown.
  virtual SocketAddress GetLocalAddress() const = 0;
  virtual SocketAddress GetRemoteAddress() const = 0;

  // 0 or -1.
  virtual int Bind(const SocketAddress& addr) = 0;
  virtual int Connect(const SocketAddress& addr) = 0;

  // Bytes sent, or -1.
  virtual int Send(const void* pv, size_t cb) = 0;
  virtual int SendTo(const void* pv, size_t cb, const SocketAddress& addr) = 0;

  // Bytes read, or -1. `timestamp` (may be null) receives the kernel's
  // receive time of the data in microseconds, -1 when unknown.
  virtual int Recv(void* pv, size_t cb, int64_t* timestamp) = 0;
  virtual int RecvFrom(void* pv, size_t cb, SocketAddress* paddr, int64_t* timestamp) = 0;

  virtual int Listen(int backlog) = 0;
  // The accepted connection, owned by the caller, or null.
  virtual AsyncSocket* Accept(SocketAddress* paddr) = 0;

  virtual int Close() = 0;

  // The last error, an errno value.
  virtual int GetError() const = 0;
  virtual void SetError(int error) = 0;

  virtual ConnState GetState() const = 0;

  // 0 or -1.
  virtual int GetOption(Option opt, int* value) = 0;
  virtual int SetOption(Option opt, int value) = 0;

 protected:
  Socket() = default;
};

}  // namespace rtc

#endif  // RTC_BASE_SOCKET_H_
