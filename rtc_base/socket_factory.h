// The factory side of a socket server: makes the sockets that the server then
// waits on.
//
//   rtc::AsyncSocket* socket =
//       thread->socketserver()->CreateAsyncSocket(AF_INET, SOCK_DGRAM);
//   if (socket == nullptr) ...   // this server makes no sockets, or it failed
#ifndef RTC_BASE_SOCKET_FACTORY_H_
#define RTC_BASE_SOCKET_FACTORY_H_

namespace rtc {

class Socket;
class AsyncSocket;

class SocketFactory {
 public:
  virtual ~SocketFactory() = default;

  // A blocking-style socket that is not registered for events; the caller
  // owns it. Null on failure.
  virtual Socket* CreateSocket(int family, int type) = 0;

  // A non-blocking socket whose readiness the server dispatches; the caller
  // owns it. Null on failure.
  virtual AsyncSocket* CreateAsyncSocket(int family, int type) = 0;
};

}  // namespace rtc

#endif  // RTC_BASE_SOCKET_FACTORY_H_
