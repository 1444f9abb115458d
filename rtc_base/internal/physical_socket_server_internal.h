// The dispatchers a physical socket server keeps for itself: the wake-up
// signaler that ends a wait, and the route of POSIX signals from their
// async-signal-safe handler to the waiting thread.
#ifndef RTC_BASE_INTERNAL_PHYSICAL_SOCKET_SERVER_INTERNAL_H_
#define RTC_BASE_INTERNAL_PHYSICAL_SOCKET_SERVER_INTERNAL_H_

#include <signal.h>
#include <stdint.h>
#include <sys/epoll.h>

#include <atomic>
#include <map>

#include "rtc_base/physical_socket_server.h"
#include "rtc_base/synchronization/recursive_lock.h"

namespace rtc {

// The epoll interest of a DispatcherEvent mask: input for read or accept,
// output for write or connect.
inline uint32_t GetEpollEvents(uint32_t ff) {
  uint32_t events = 0;
  if (ff & (DE_READ | DE_ACCEPT)) events |= EPOLLIN;
  if (ff & (DE_WRITE | DE_CONNECT)) events |= EPOLLOUT;
  return events;
}

// A dispatcher over a pipe that any thread can make readable with Signal().
// The pipe holds at most one byte however often Signal() is called before the
// byte is consumed.
class EventDispatcher : public Dispatcher {
 public:
  explicit EventDispatcher(PhysicalSocketServer* ss);
  ~EventDispatcher() override;

  // Any thread.
  virtual void Signal();

  uint32_t GetRequestedEvents() override;
  void OnPreEvent(uint32_t ff) override;
  void OnEvent(uint32_t ff, int err) override;
  int GetDescriptor() override;
  bool IsDescriptorClosed() override;

 private:
  PhysicalSocketServer* const ss_;
  int afd_[2] = {-1, -1};  // read end, write end
  bool fSignaled_ = false;
  RecursiveLock crit_;
};

// The server's wake-up: its event clears the server's waiting flag, which ends
// the running Wait after the current pass.
class Signaler : public EventDispatcher {
 public:
  Signaler(PhysicalSocketServer* ss, bool* pf);
  ~Signaler() override;

  void OnEvent(uint32_t ff, int err) override;

 private:
  bool* const pf_;
};

// The process-wide pipe that the POSIX signal handler writes to, and one
// received flag per signal number below kNumPosixSignals.
class PosixSignalHandler {
 public:
  static constexpr int kNumPosixSignals = 128;

  static PosixSignalHandler* Instance();

  PosixSignalHandler(const PosixSignalHandler&) = delete;
  PosixSignalHandler& operator=(const PosixSignalHandler&) = delete;

  // Whether `signum` was received since the flag was last cleared.
  bool IsSignalSet(int signum) const;
  void ClearSignal(int signum);

  // The read end, -1 when the pipe could not be made.
  int GetDescriptor() const { return afd_[0]; }

  // The disposition installed for routed signals. Async-signal-safe: sets the
  // flag and writes one byte to the pipe; numbers at or above
  // kNumPosixSignals are ignored.
  static void OnPosixSignalReceived(int signum);

 private:
  PosixSignalHandler();
  ~PosixSignalHandler() = default;

  int afd_[2] = {-1, -1};
  std::atomic<bool> received_signal_[kNumPosixSignals];
};

// Turns bytes in the process-wide signal pipe into calls of the handlers
// registered through PhysicalSocketServer::SetPosixSignalHandler.
class PosixSignalDispatcher : public Dispatcher {
 public:
  explicit PosixSignalDispatcher(PhysicalSocketServer* owner);
  ~PosixSignalDispatcher() override;

  uint32_t GetRequestedEvents() override;
  void OnPreEvent(uint32_t ff) override;
  void OnEvent(uint32_t ff, int err) override;
  int GetDescriptor() override;
  bool IsDescriptorClosed() override;

  void SetHandler(int signum, void (*handler)(int));
  void ClearHandler(int signum);
  bool HasHandlers() const { return !handlers_.empty(); }

 private:
  std::map<int, void (*)(int)> handlers_;
  PhysicalSocketServer* const owner_;
};

}  // namespace rtc

#endif  // RTC_BASE_INTERNAL_PHYSICAL_SOCKET_SERVER_INTERNAL_H_
