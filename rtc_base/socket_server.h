// The waiting point of every message queue.
//
// A thread's message loop calls Wait() with the time until its next delayed
// message, and any thread calls WakeUp() after posting to it. A network
// thread's server also multiplexes its sockets while it waits; a plain message
// thread uses rtc::NullSocketServer, which only waits on an event.
//
//   std::unique_ptr<rtc::SocketServer> server = rtc::SocketServer::CreateDefault();
//   server->Wait(/*max_wait_ms=*/50, /*process_io=*/true);   // from its thread
//   server->WakeUp();                                       // from any thread
#ifndef RTC_BASE_SOCKET_SERVER_H_
#define RTC_BASE_SOCKET_SERVER_H_

#include <memory>

#include "rtc_base/socket_factory.h"

namespace rtc {

class MessageQueue;
class NetworkBinderInterface;

class SocketServer : public SocketFactory {
 public:
  static constexpr int kForever = -1;

  // The server that threads made without an explicit one wait in.
  static std::unique_ptr<SocketServer> CreateDefault();

  // Told by the queue that owns this server (null when the queue goes away).
  virtual void SetMessageQueue(MessageQueue* /*queue*/) {}

  // Waits up to `max_wait_ms` (kForever: without limit), serving socket I/O
  // when `process_io` is set. Returns false only on an unexpected error of
  // the underlying wait. Called on the owning thread only.
  virtual bool Wait(int max_wait_ms, bool process_io) = 0;

  // Makes a running Wait return, or the next one if none runs. Any thread.
  virtual void WakeUp() = 0;

  // Binds new sockets to a chosen network; set by the platform's network
  // monitor. Not owned.
  void set_network_binder(NetworkBinderInterface* binder) { network_binder_ = binder; }
  NetworkBinderInterface* network_binder() const { return network_binder_; }

 private:
  NetworkBinderInterface* network_binder_ = nullptr;
};

}  // namespace rtc

#endif  // RTC_BASE_SOCKET_SERVER_H_
