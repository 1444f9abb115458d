#include "rtc_base/physical_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "rtc_base/internal/physical_socket_server_internal.h"
#include "rtc_base/internal/socket_resolver_hook.h"
#include "rtc_base/ip_address.h"
#include "rtc_base/logging.h"
#include "rtc_base/network_binder_interface.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace {

// The kernel's receive time of the last datagram or segment read from
// `socket`, in microseconds of wall-clock time; -1 when it has none.
int64_t GetSocketRecvTimestamp(int socket) {
  struct timeval tv_ioctl;
  if (ioctl(socket, SIOCGSTAMP, &tv_ioctl) != 0) return -1;
  return kNumMicrosecsPerSec * static_cast<int64_t>(tv_ioctl.tv_sec) +
         static_cast<int64_t>(tv_ioctl.tv_usec);
}

}  // namespace

PhysicalSocket::PhysicalSocket(PhysicalSocketServer* ss, int s)
    : ss_(ss),
      s_(s),
      udp_(false),
      error_(0),
      state_(s == -1 ? CS_CLOSED : CS_CONNECTED),
      resolver_(nullptr) {
  if (s_ != -1) {
    // An adopted descriptor is taken as connected and ready for both ways.
    enabled_events_ = DE_READ | DE_WRITE;
    int type = SOCK_STREAM;
    socklen_t len = sizeof(type);
    udp_ = getsockopt(s_, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_DGRAM;
  }
}

PhysicalSocket::~PhysicalSocket() { Close(); }

bool PhysicalSocket::Create(int family, int type) {
  Close();
  s_ = ::socket(family, type, 0);
  family_ = family;
  udp_ = (type == SOCK_DGRAM);
  UpdateLastError();
  if (udp_) SetEnabledEvents(DE_READ | DE_WRITE);
  return s_ != -1;
}

SocketAddress PhysicalSocket::GetLocalAddress() const {
  sockaddr_storage addr_storage;
  memset(&addr_storage, 0, sizeof(addr_storage));
  socklen_t addrlen = sizeof(addr_storage);
  SocketAddress address;
  if (::getsockname(s_, reinterpret_cast<sockaddr*>(&addr_storage), &addrlen) >= 0) {
    SocketAddressFromSockAddrStorage(addr_storage, &address);
  } else {
    RTC_LOG(LS_WARNING) << "GetLocalAddress: unable to get local addr, socket=" << s_;
  }
  return address;
}

SocketAddress PhysicalSocket::GetRemoteAddress() const {
  sockaddr_storage addr_storage;
  memset(&addr_storage, 0, sizeof(addr_storage));
  socklen_t addrlen = sizeof(addr_storage);
  SocketAddress address;
  if (::getpeername(s_, reinterpret_cast<sockaddr*>(&addr_storage), &addrlen) >= 0) {
    SocketAddressFromSockAddrStorage(addr_storage, &address);
  } else {
    RTC_LOG(LS_WARNING) << "GetRemoteAddress: unable to get remote addr, socket=" << s_;
  }
  return address;
}

int PhysicalSocket::Bind(const SocketAddress& bind_addr) {
  SocketAddress copied_bind_addr = bind_addr;
  NetworkBinderInterface* binder = ss_->network_binder();
  if (binder != nullptr && !bind_addr.IsAnyIP()) {
    const int result =
        binder->BindSocketToNetwork(s_, bind_addr.ipaddr(), bind_addr.if_name());
    if (result == NETWORK_BIND_NOT_IMPLEMENTED) {
      RTC_LOG(LS_INFO) << "Can't bind socket to network because "
                          "network binding is not implemented for this OS.";
    } else if (result == NETWORK_BIND_SUCCESS) {
      // The socket is tied to the network now; the wildcard address lets the
      // kernel pick that network's address.
      copied_bind_addr.SetIP(GetAnyIP(bind_addr.ipaddr().family()));
    } else if (bind_addr.IsLoopbackIP()) {
      // Loopback belongs to no network; binding it the usual way is right.
      RTC_LOG(LS_SENSITIVE) << "Binding socket to loopback address "
                            << bind_addr.ipaddr().ToString() << " failed; result: " << result;
    } else {
      RTC_LOG(LS_WARNING) << "Binding socket to network address "
                          << bind_addr.ipaddr().ToString() << " failed; result: " << result;
      return -1;
    }
  }
  sockaddr_storage addr_storage;
  const size_t len = copied_bind_addr.ToSockAddrStorage(&addr_storage);
  const int err =
      ::bind(s_, reinterpret_cast<sockaddr*>(&addr_storage), static_cast<socklen_t>(len));
  UpdateLastError();
  return err;
}

int PhysicalSocket::Connect(const SocketAddress& addr) {
  if (state_ != CS_CLOSED) {
    SetError(EALREADY);
    return -1;
  }
  if (addr.IsUnresolvedIP()) {
    RTC_LOG(LS_SENSITIVE) << "Resolving addr in PhysicalSocket::Connect";
    AsyncResolverInterface* resolver = internal::CreateSocketResolver();
    if (resolver == nullptr) {
      RTC_LOG(LS_ERROR) << "No resolver is linked in; cannot connect to a host name";
      SetError(ENOTSUP);
      return -1;
    }
    resolver_ = resolver;
    resolver_->SignalDone.connect(this, &PhysicalSocket::OnResolveResult);
    resolver_->Start(addr);
    state_ = CS_CONNECTING;
    return 0;
  }
  return DoConnect(addr);
}

int PhysicalSocket::DoConnect(const SocketAddress& connect_addr) {
  if (s_ == -1 && !Create(connect_addr.family(), SOCK_STREAM)) return -1;
  sockaddr_storage addr_storage;
  const size_t len = connect_addr.ToSockAddrStorage(&addr_storage);
  const int err =
      ::connect(s_, reinterpret_cast<sockaddr*>(&addr_storage), static_cast<socklen_t>(len));
  UpdateLastError();
  uint8_t events = DE_READ | DE_WRITE;
  if (err == 0) {
    state_ = CS_CONNECTED;
  } else if (IsBlockingError(GetError())) {
    state_ = CS_CONNECTING;
    events |= DE_CONNECT;
  } else {
    return -1;
  }
  EnableEvents(events);
  return 0;
}

void PhysicalSocket::OnResolveResult(AsyncResolverInterface* resolver) {
  // A lookup that Close (or a new Connect) has dropped.
  if (resolver != resolver_) return;

  int error = resolver_->GetError();
  if (error == 0) {
    if (DoConnect(resolver_->address()) == 0) return;
    // Report why the connect failed; -1 alone would tell the owner nothing.
    error = GetError();
    if (error == 0) error = -1;
  } else {
    Close();
  }
  SetError(error);
  SignalCloseEvent(this, error);
}

int PhysicalSocket::GetError() const {
  RecursiveLockScope lock(&crit_);
  return error_;
}

void PhysicalSocket::SetError(int error) {
  RecursiveLockScope lock(&crit_);
  error_ = error;
}

Socket::ConnState PhysicalSocket::GetState() const { return state_; }

int PhysicalSocket::GetOption(Option opt, int* value) {
  int slevel;
  int sopt;
  if (TranslateOption(opt, family_, &slevel, &sopt) == -1) return -1;
  socklen_t optlen = sizeof(*value);
  const int ret = ::getsockopt(s_, slevel, sopt, value, &optlen);
  if (ret == -1) return -1;
  // The kernel holds the whole TOS / traffic-class byte; DSCP is its upper
  // six bits.
  if (opt == OPT_DSCP) *value >>= 2;
  return ret;
}

int PhysicalSocket::SetOption(Option opt, int value) {
  int slevel;
  int sopt;
  if (TranslateOption(opt, family_, &slevel, &sopt) == -1) return -1;
  if (opt == OPT_DSCP) value <<= 2;
  if (slevel == IPPROTO_IPV6 && sopt == IPV6_TCLASS) {
    // A dual-stack socket sends IPv4 packets too; they take the TOS byte.
    ::setsockopt(s_, IPPROTO_IP, IP_TOS, &value, sizeof(value));
  }
  return ::setsockopt(s_, slevel, sopt, &value, sizeof(value));
}

int PhysicalSocket::Send(const void* pv, size_t cb) {
  // MSG_NOSIGNAL: a peer that has gone makes this fail with EPIPE instead of
  // ending the process with SIGPIPE.
  const int sent = DoSend(s_, static_cast<const char*>(pv), static_cast<int>(cb), MSG_NOSIGNAL);
  UpdateLastError();
  // Partly sent, or not at all for now: tell the owner when it can go on.
  if ((sent > 0 && sent < static_cast<int>(cb)) || (sent < 0 && IsBlockingError(GetError()))) {
    EnableEvents(DE_WRITE);
  }
  return sent;
}

int PhysicalSocket::SendTo(const void* buffer, size_t length, const SocketAddress& addr) {
  sockaddr_storage saddr;
  const size_t len = addr.ToSockAddrStorage(&saddr);
  const int sent = DoSendTo(s_, static_cast<const char*>(buffer), static_cast<int>(length),
                            MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&saddr),
                            static_cast<socklen_t>(len));
  UpdateLastError();
  if ((sent > 0 && sent < static_cast<int>(length)) ||
      (sent < 0 && IsBlockingError(GetError()))) {
    EnableEvents(DE_WRITE);
  }
  return sent;
}

int PhysicalSocket::Recv(void* buffer, size_t length, int64_t* timestamp) {
  const int received = static_cast<int>(::recvfrom(s_, buffer, length, 0, nullptr, nullptr));
  if (received == 0 && length != 0) {
    // The next readiness pass sees the end of the stream and raises the close
    // event; reporting a 0-byte read here would look like an empty message.
    RTC_LOG(LS_WARNING) << "EOF from socket; deferring close event";
    EnableEvents(DE_READ);
    SetError(EWOULDBLOCK);
    return -1;
  }
  UpdateLastError();
  const int error = GetError();
  if (timestamp != nullptr) *timestamp = GetSocketRecvTimestamp(s_);
  const bool success = received >= 0 || IsBlockingError(error);
  if (udp_ || success) EnableEvents(DE_READ);
  if (!success) RTC_LOG(LS_SENSITIVE) << "Recv" << ": " << "Error = " << error;
  return received;
}

int PhysicalSocket::RecvFrom(void* buffer,
                             size_t length,
                             SocketAddress* out_addr,
                             int64_t* timestamp) {
  sockaddr_storage addr_storage;
  memset(&addr_storage, 0, sizeof(addr_storage));
  socklen_t addr_len = sizeof(addr_storage);
  const int received = static_cast<int>(::recvfrom(
      s_, buffer, length, 0, reinterpret_cast<sockaddr*>(&addr_storage), &addr_len));
  UpdateLastError();
  const int error = GetError();
  if (timestamp != nullptr) *timestamp = GetSocketRecvTimestamp(s_);
  if (received >= 0 && out_addr != nullptr) {
    SocketAddressFromSockAddrStorage(addr_storage, out_addr);
  }
  const bool success = received >= 0 || IsBlockingError(error);
  if (udp_ || success) EnableEvents(DE_READ);
  if (!success) RTC_LOG(LS_SENSITIVE) << "RecvFrom" << ": " << "Error = " << error;
  return received;
}

int PhysicalSocket::Listen(int backlog) {
  const int err = ::listen(s_, backlog);
  UpdateLastError();
  if (err == 0) {
    state_ = CS_CONNECTING;
    EnableEvents(DE_ACCEPT);
  }
  return err;
}

AsyncSocket* PhysicalSocket::Accept(SocketAddress* out_addr) {
  // Re-armed first, so later connections are announced even if this accept
  // fails.
  EnableEvents(DE_ACCEPT);
  sockaddr_storage addr_storage;
  memset(&addr_storage, 0, sizeof(addr_storage));
  socklen_t addr_len = sizeof(addr_storage);
  const int s = DoAccept(s_, reinterpret_cast<sockaddr*>(&addr_storage), &addr_len);
  UpdateLastError();
  if (s == -1) return nullptr;
  if (out_addr != nullptr) SocketAddressFromSockAddrStorage(addr_storage, out_addr);
  return ss_->WrapSocket(s);
}

int PhysicalSocket::Close() {
  // A pending lookup is dropped even when there is no descriptor (a connect by
  // name after a Close): otherwise it would connect a socket its owner closed.
  if (resolver_ != nullptr) {
    resolver_->Destroy(/*wait=*/false);
    resolver_ = nullptr;
  }
  if (s_ == -1) {
    state_ = CS_CLOSED;
    return 0;
  }
  const int err = ::close(s_);
  UpdateLastError();
  s_ = -1;
  state_ = CS_CLOSED;
  SetEnabledEvents(0);
  return err;
}

int PhysicalSocket::DoAccept(int socket, sockaddr* addr, socklen_t* addrlen) {
  return ::accept(socket, addr, addrlen);
}

int PhysicalSocket::DoSend(int socket, const char* buf, int len, int flags) {
  return static_cast<int>(::sendto(socket, buf, static_cast<size_t>(len), flags, nullptr, 0));
}

int PhysicalSocket::DoSendTo(int socket,
                             const char* buf,
                             int len,
                             int flags,
                             const struct sockaddr* dest_addr,
                             socklen_t addrlen) {
  return static_cast<int>(
      ::sendto(socket, buf, static_cast<size_t>(len), flags, dest_addr, addrlen));
}

void PhysicalSocket::UpdateLastError() { SetError(errno); }

void PhysicalSocket::SetEnabledEvents(uint8_t events) { enabled_events_ = events; }

void PhysicalSocket::EnableEvents(uint8_t events) { enabled_events_ |= events; }

void PhysicalSocket::DisableEvents(uint8_t events) {
  enabled_events_ &= static_cast<uint8_t>(~events);
}

int PhysicalSocket::TranslateOption(Option opt, int family, int* slevel, int* sopt) {
  switch (opt) {
    case OPT_DONTFRAGMENT:
      *slevel = IPPROTO_IP;
      *sopt = IP_MTU_DISCOVER;
      return 0;
    case OPT_RCVBUF:
      *slevel = SOL_SOCKET;
      *sopt = SO_RCVBUF;
      return 0;
    case OPT_SNDBUF:
      *slevel = SOL_SOCKET;
      *sopt = SO_SNDBUF;
      return 0;
    case OPT_NODELAY:
      *slevel = IPPROTO_TCP;
      *sopt = TCP_NODELAY;
      return 0;
    case OPT_DSCP:
      if (family == AF_INET6) {
        *slevel = IPPROTO_IPV6;
        *sopt = IPV6_TCLASS;
      } else {
        *slevel = IPPROTO_IP;
        *sopt = IP_TOS;
      }
      return 0;
    default:
      return -1;
  }
}

// ---------------------------------------------------------------------------
// SocketDispatcher

SocketDispatcher::SocketDispatcher(PhysicalSocketServer* ss) : PhysicalSocket(ss) {}

SocketDispatcher::SocketDispatcher(int s, PhysicalSocketServer* ss) : PhysicalSocket(ss, s) {}

SocketDispatcher::~SocketDispatcher() { Close(); }

bool SocketDispatcher::Initialize() {
  // Readiness comes from the server; no call may block its thread.
  fcntl(s_, F_SETFL, fcntl(s_, F_GETFL, 0) | O_NONBLOCK);
  ss_->Add(this);
  // Made inside OnEvent (a handler closed the socket and connected again):
  // the server has just registered the new descriptor with the events enabled
  // now, so the update at the end of OnEvent must start from those, not from
  // what the closed descriptor had. Otherwise a new connection that asks for
  // the same events as the old one had is never polled for them.
  if (saved_enabled_events_ != -1) saved_enabled_events_ = enabled_events();
  return true;
}

bool SocketDispatcher::Create(int type) { return Create(AF_INET, type); }

bool SocketDispatcher::Create(int family, int type) {
  if (!PhysicalSocket::Create(family, type)) return false;
  return Initialize();
}

int SocketDispatcher::GetDescriptor() { return s_; }

bool SocketDispatcher::IsDescriptorClosed() {
  if (udp_) return s_ == -1;
  // A readable stream with nothing to peek has reached its end.
  char ch;
  const ssize_t res = ::recv(s_, &ch, 1, MSG_PEEK);
  if (res > 0) return false;
  if (res == 0) return true;
  switch (errno) {
    case EBADF:
    case ECONNRESET:
      return true;
    case EINTR:
    case EWOULDBLOCK:
      return false;
    default:
      RTC_LOG_ERRNO(LS_WARNING) << "Assuming benign blocking error";
      return false;
  }
}

uint32_t SocketDispatcher::GetRequestedEvents() { return enabled_events(); }

void SocketDispatcher::OnPreEvent(uint32_t ff) {
  if (ff & DE_CONNECT) state_ = CS_CONNECTED;
  if (ff & DE_CLOSE) state_ = CS_CLOSED;
}

void SocketDispatcher::OnEvent(uint32_t ff, int err) {
  // Slots may change the requested events several times; the server hears
  // once, at the end. A nested call (a slot running a nested wait) leaves the
  // final update to the outer one.
  const bool outermost = saved_enabled_events_ == -1;
  if (outermost) saved_enabled_events_ = enabled_events();

  // The events were read from one descriptor: once a slot has closed it
  // (perhaps connecting a new one), the rest would be about a connection that
  // is gone, and must not reach the new one.
  const uint64_t descriptor = descriptor_generation_;
  auto same_descriptor = [&] { return descriptor_generation_ == descriptor; };

  // Connect and accept first, so that no read is seen before them.
  if (ff & DE_CONNECT) {
    DisableEvents(DE_CONNECT);
    SignalConnectEvent(this);
  }
  if ((ff & DE_ACCEPT) && same_descriptor()) {
    DisableEvents(DE_ACCEPT);
    SignalReadEvent(this);
  }
  if ((ff & DE_READ) && same_descriptor()) {
    DisableEvents(DE_READ);
    SignalReadEvent(this);
  }
  if ((ff & DE_WRITE) && same_descriptor()) {
    DisableEvents(DE_WRITE);
    SignalWriteEvent(this);
  }
  if ((ff & DE_CLOSE) && same_descriptor()) {
    // Nothing more will come from this descriptor.
    SetEnabledEvents(0);
    SignalCloseEvent(this, err);
  }

  if (outermost) {
    const uint8_t old_events = static_cast<uint8_t>(saved_enabled_events_);
    saved_enabled_events_ = -1;
    MaybeUpdateDispatcher(old_events);
  }
}

int SocketDispatcher::Close() {
  if (s_ != -1) {
    ss_->Remove(this);
    ++descriptor_generation_;
  }
  return PhysicalSocket::Close();
}

void SocketDispatcher::SetEnabledEvents(uint8_t events) {
  const uint8_t old_events = enabled_events();
  PhysicalSocket::SetEnabledEvents(events);
  MaybeUpdateDispatcher(old_events);
}

void SocketDispatcher::EnableEvents(uint8_t events) {
  const uint8_t old_events = enabled_events();
  PhysicalSocket::EnableEvents(events);
  MaybeUpdateDispatcher(old_events);
}

void SocketDispatcher::DisableEvents(uint8_t events) {
  const uint8_t old_events = enabled_events();
  PhysicalSocket::DisableEvents(events);
  MaybeUpdateDispatcher(old_events);
}

void SocketDispatcher::MaybeUpdateDispatcher(uint8_t old_events) {
  if (saved_enabled_events_ != -1) return;
  if (GetEpollEvents(enabled_events()) != GetEpollEvents(old_events)) ss_->Update(this);
}

}  // namespace rtc
