// Sockets over operating-system descriptors.
//
// rtc::PhysicalSocket is the plain form (what SocketServer::CreateSocket
// returns); rtc::SocketDispatcher is the non-blocking form that registers with
// its rtc::PhysicalSocketServer and raises the rtc::AsyncSocket signals (what
// CreateAsyncSocket returns). Both are made through the server:
//
//   rtc::AsyncSocket* udp = server->CreateAsyncSocket(AF_INET6, SOCK_DGRAM);
//   udp->Bind(rtc::SocketAddress("::1", 0));
//   udp->SetOption(rtc::Socket::OPT_DSCP, 46);   // IPv6 traffic class and IPv4 TOS
//   udp->SignalReadEvent.connect(&receiver, &Receiver::OnRead);
//   ...
//   void Receiver::OnRead(rtc::AsyncSocket* s) {
//     char buffer[1500];
//     rtc::SocketAddress from;
//     int64_t received_us;   // kernel receive time, -1 when unknown
//     int n = s->RecvFrom(buffer, sizeof(buffer), &from, &received_us);
//   }
//
// Binding to a specific address first asks the server's network binder (if
// one is installed) to tie the socket to that address's network. A connect to
// an unresolved host name resolves it first, without blocking. A send on a
// stream whose peer has gone reports EPIPE; it never raises SIGPIPE.
//
// A socket must not be destroyed from inside a slot of one of its own signals
// (the signal is still running); post its deletion to the thread instead.
#ifndef RTC_BASE_PHYSICAL_SOCKET_H_
#define RTC_BASE_PHYSICAL_SOCKET_H_

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#include "rtc_base/async_resolver_interface.h"
#include "rtc_base/async_socket.h"
#include "rtc_base/physical_socket_server.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/socket_address.h"
#include "rtc_base/synchronization/recursive_lock.h"

namespace rtc {

class PhysicalSocket : public AsyncSocket, public sigslot::has_slots<> {
 public:
  // Adopts `s` when it is a valid descriptor (state connected).
  explicit PhysicalSocket(PhysicalSocketServer* ss, int s = -1);
  ~PhysicalSocket() override;

  // Opens a new descriptor of `family` and `type`, closing any open one.
  virtual bool Create(int family, int type);

  SocketAddress GetLocalAddress() const override;
  SocketAddress GetRemoteAddress() const override;

  int Bind(const SocketAddress& bind_addr) override;
  int Connect(const SocketAddress& addr) override;

  int GetError() const override;
  void SetError(int error) override;

  ConnState GetState() const override;

  int GetOption(Option opt, int* value) override;
  int SetOption(Option opt, int value) override;

  int Send(const void* pv, size_t cb) override;
  int SendTo(const void* buffer, size_t length, const SocketAddress& addr) override;

  int Recv(void* buffer, size_t length, int64_t* timestamp) override;
  int RecvFrom(void* buffer, size_t length, SocketAddress* out_addr, int64_t* timestamp) override;

  int Listen(int backlog) override;
  AsyncSocket* Accept(SocketAddress* out_addr) override;

  int Close() override;

  PhysicalSocketServer* socketserver() { return ss_; }

 protected:
  int DoConnect(const SocketAddress& connect_addr);

  // The system calls, one place each, so that tests can see them fail.
  virtual int DoAccept(int socket, sockaddr* addr, socklen_t* addrlen);
  virtual int DoSend(int socket, const char* buf, int len, int flags);
  virtual int DoSendTo(int socket,
                       const char* buf,
                       int len,
                       int flags,
                       const struct sockaddr* dest_addr,
                       socklen_t addrlen);

  void OnResolveResult(AsyncResolverInterface* resolver);

  void UpdateLastError();

  uint8_t enabled_events() const { return enabled_events_; }
  virtual void SetEnabledEvents(uint8_t events);
  virtual void EnableEvents(uint8_t events);
  virtual void DisableEvents(uint8_t events);

  static int TranslateOption(Option opt, int family, int* slevel, int* sopt);

  PhysicalSocketServer* ss_;
  int s_;
  bool udp_;
  int family_ = 0;
  mutable RecursiveLock crit_;
  int error_;
  ConnState state_;
  AsyncResolverInterface* resolver_;

 private:
  uint8_t enabled_events_ = 0;
};

class SocketDispatcher : public Dispatcher, public PhysicalSocket {
 public:
  explicit SocketDispatcher(PhysicalSocketServer* ss);
  SocketDispatcher(int s, PhysicalSocketServer* ss);
  ~SocketDispatcher() override;

  // Makes the descriptor non-blocking and registers with the server.
  bool Initialize();

  virtual bool Create(int type);
  bool Create(int family, int type) override;

  int GetDescriptor() override;
  bool IsDescriptorClosed() override;

  uint32_t GetRequestedEvents() override;
  void OnPreEvent(uint32_t ff) override;
  void OnEvent(uint32_t ff, int err) override;

  int Close() override;

 protected:
  void SetEnabledEvents(uint8_t events) override;
  void EnableEvents(uint8_t events) override;
  void DisableEvents(uint8_t events) override;

 private:
  // Registers a changed epoll interest unless an OnEvent is running, which
  // registers once at its end.
  void MaybeUpdateDispatcher(uint8_t old_events);

  int saved_enabled_events_ = -1;
  // Counts the descriptors closed, so OnEvent notices a slot closing (and
  // perhaps replacing) the one whose events it delivers.
  uint64_t descriptor_generation_ = 0;
};

}  // namespace rtc

#endif  // RTC_BASE_PHYSICAL_SOCKET_H_
