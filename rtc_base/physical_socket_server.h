// The socket server of network threads: waits for messages and, at the same
// time, for readiness of all the thread's non-blocking sockets, which it
// dispatches to them.
//
// A thread made over the default socket server waits here (epoll; select when
// epoll cannot be created); sockets made by it register themselves:
//
//   std::unique_ptr<rtc::Thread> network = rtc::Thread::CreateWithSocketServer();
//   network->Start();
//   network->Invoke<void>(RTC_FROM_HERE, [&] {
//     rtc::AsyncSocket* socket =
//         network->socketserver()->CreateAsyncSocket(AF_INET, SOCK_DGRAM);
//     socket->SignalReadEvent.connect(&receiver, &Receiver::OnRead);
//     ...
//   });
//
// Used on its own thread, without a message loop:
//
//   rtc::PhysicalSocketServer server;
//   std::unique_ptr<rtc::AsyncSocket> socket(server.CreateAsyncSocket(AF_INET, SOCK_DGRAM));
//   ...
//   server.Wait(/*max_wait_ms=*/100, /*process_io=*/true);   // dispatches events
//
// Anything that owns a descriptor can join the wait as an rtc::Dispatcher.
// POSIX signals can be routed to the server's thread with
// SetPosixSignalHandler.
#ifndef RTC_BASE_PHYSICAL_SOCKET_SERVER_H_
#define RTC_BASE_PHYSICAL_SOCKET_SERVER_H_

#include <stddef.h>
#include <stdint.h>
#include <sys/epoll.h>

#include <memory>
#include <set>
#include <vector>

#include "rtc_base/socket_server.h"
#include "rtc_base/synchronization/recursive_lock.h"

namespace rtc {

// Readiness kinds, one bit each, combined into masks.
enum DispatcherEvent : uint32_t {
  DE_READ = 1,
  DE_WRITE = 2,
  DE_CONNECT = 4,
  DE_CLOSE = 8,
  DE_ACCEPT = 16,
};

// What the server multiplexes: a descriptor and the events wanted on it.
// Dispatchers register and unregister themselves (Add/Remove) and must be
// removed before they are destroyed.
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // Mask of DispatcherEvent values the owner wants to hear about.
  virtual uint32_t GetRequestedEvents() = 0;
  // Called first with the events about to be delivered, to update state.
  virtual void OnPreEvent(uint32_t ff) = 0;
  // Delivers the events; `err` is the socket's pending error (0 if none).
  virtual void OnEvent(uint32_t ff, int err) = 0;
  virtual int GetDescriptor() = 0;
  // Whether a readable descriptor has in fact reached its end.
  virtual bool IsDescriptorClosed() = 0;
};

class PosixSignalDispatcher;
class Signaler;

class PhysicalSocketServer : public SocketServer {
 public:
  PhysicalSocketServer();
  ~PhysicalSocketServer() override;

  PhysicalSocketServer(const PhysicalSocketServer&) = delete;
  PhysicalSocketServer& operator=(const PhysicalSocketServer&) = delete;

  // A server that uses the select loop, as one whose epoll descriptor could
  // not be created does.
  static std::unique_ptr<PhysicalSocketServer> CreateWithSelectForTesting();

  // SocketFactory. The sockets are rtc::PhysicalSocket and
  // rtc::SocketDispatcher (rtc_base/physical_socket.h); the caller owns them.
  Socket* CreateSocket(int family, int type) override;
  AsyncSocket* CreateAsyncSocket(int family, int type) override;
  // Adopts an existing descriptor as a connected, registered socket.
  virtual AsyncSocket* WrapSocket(int s);

  // SocketServer. Wait returns false only on an unexpected error of the
  // underlying wait call; true on time-out or wake-up.
  bool Wait(int cms, bool process_io) override;
  void WakeUp() override;

  // The registry; any thread. Update tells the server that the requested
  // events of `dispatcher` changed.
  void Add(Dispatcher* dispatcher);
  void Remove(Dispatcher* dispatcher);
  void Update(Dispatcher* dispatcher);

  // Routes `signum` to `handler`, called on the thread that runs Wait.
  // SIG_DFL and SIG_IGN restore that disposition and drop the routing.
  virtual bool SetPosixSignalHandler(int signum, void (*handler)(int));

  // Number of entries of the epoll receive buffer (0 before the first wait).
  size_t epoll_event_buffer_size_for_testing() const { return epoll_events_.size(); }
  // Whether the epoll loop is in use.
  bool uses_epoll_for_testing() const { return epoll_fd_ != -1; }
  // The wake-up pipe's read end.
  int wakeup_descriptor_for_testing() const;

 private:
  explicit PhysicalSocketServer(bool use_epoll);

  bool WaitPoll(int cms);
  bool WaitEpoll(int cms);
  bool WaitSelect(int cms);

  void ProcessEvents(Dispatcher* dispatcher, bool readable, bool writable, bool check_error);

  std::unique_ptr<PosixSignalDispatcher> signal_dispatcher_;
  int epoll_fd_ = -1;
  std::vector<struct epoll_event> epoll_events_;
  std::set<Dispatcher*> dispatchers_;
  std::set<Dispatcher*> pending_add_dispatchers_;
  std::set<Dispatcher*> pending_remove_dispatchers_;
  bool processing_dispatchers_ = false;
  std::unique_ptr<Signaler> signal_wakeup_;
  RecursiveLock crit_;
  bool waiting_ = false;
};

}  // namespace rtc

#endif  // RTC_BASE_PHYSICAL_SOCKET_SERVER_H_
