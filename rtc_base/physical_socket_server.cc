/*
 * Multiplexes a thread's wait over a registry of Dispatchers, each a descriptor plus a mask of
 * wanted events, using epoll when an epoll descriptor could be created and select otherwise. Wait
 * loops in epoll_wait, select or poll, turns each ready descriptor into DE_* bits in ProcessEvents
 * and calls OnPreEvent then OnEvent; the loop ends on time-out or when the wake-up Signaler clears
 * waiting_. WakeUp and the registry calls may come from other threads and share crit_, a recursive
 * lock, so handlers on the waiting thread can re-enter Add and Remove during dispatch. POSIX
 * signals go through a process-wide self-pipe: the asynchronous handler only sets a flag and
 * writes a byte, and a registered PosixSignalDispatcher runs the routed handlers on the waiting
 * thread.
 */
#include "rtc_base/physical_socket_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

#include "rtc_base/internal/physical_socket_server_internal.h"
#include "rtc_base/logging.h"
#include "rtc_base/physical_socket.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace {

// Size hint of epoll_create; the kernel ignores it but it must be positive.
constexpr int kEpollSizeHint = 1024;
// The receive buffer of epoll_wait starts here and grows once to
// kMaxEpollEvents when a wait fills it.
constexpr size_t kInitialEpollEvents = 128;
constexpr size_t kMaxEpollEvents = 8192;

// Installs `handler` as the disposition of `signum`.
bool InstallSignal(int signum, void (*handler)(int)) {
  struct sigaction act;
  memset(&act, 0, sizeof(act));
  // An empty mask means no other signals are blocked while the handler runs.
  if (sigemptyset(&act.sa_mask) != 0) {
    RTC_LOG_ERRNO(LS_ERROR) << "Couldn't set mask";
    return false;
  }
  act.sa_handler = handler;
  // Routed signals must not make blocking calls elsewhere fail with EINTR.
  act.sa_flags = SA_RESTART;
  if (sigaction(signum, &act, nullptr) != 0) {
    RTC_LOG_ERRNO(LS_ERROR) << "Couldn't set sigaction";
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// EventDispatcher and Signaler

EventDispatcher::EventDispatcher(PhysicalSocketServer* ss) : ss_(ss) {
  // On failure both ends become -1; the dispatcher is still added, and Add skips the epoll
  // registration while the select loop skips negative descriptors, so it never fires.
  if (pipe(afd_) < 0) {
    RTC_LOG_ERRNO(LS_ERROR) << "pipe failed";
    afd_[0] = afd_[1] = -1;
  }
  // Registers on construction, so a dispatcher is watched as soon as it exists.
  ss_->Add(this);
}

EventDispatcher::~EventDispatcher() {
  // Unregisters before the pipe is closed, so the EPOLL_CTL_DEL in Remove still sees an open
  // descriptor.
  ss_->Remove(this);
  if (afd_[0] != -1) close(afd_[0]);
  if (afd_[1] != -1) close(afd_[1]);
}

void EventDispatcher::Signal() {
  // Signal runs on any thread (through WakeUp) and OnPreEvent on the waiting thread; both hold
  // crit_, so the flag and the pipe contents stay in step.
  RecursiveLockScope lock(&crit_);
  if (!fSignaled_) {
    const uint8_t b[1] = {0};
    // The flag keeps the pipe at one byte at most, so the write cannot block.
    const ssize_t written = write(afd_[1], b, sizeof(b));
    // A failed write leaves the flag false, so the next Signal tries again.
    if (written == 1) fSignaled_ = true;
  }
}

uint32_t EventDispatcher::GetRequestedEvents() { return DE_READ; }

void EventDispatcher::OnPreEvent(uint32_t /*ff*/) {
  RecursiveLockScope lock(&crit_);
  if (fSignaled_) {
    uint8_t b[4];
    // At most one byte is waiting; the result is ignored and the flag is cleared, so the next
    // Signal writes again.
    const ssize_t res = read(afd_[0], b, sizeof(b));
    (void)res;
    fSignaled_ = false;
  }
}

// Delivery itself does nothing here; the wake-up effect comes from the wait returning.
void EventDispatcher::OnEvent(uint32_t /*ff*/, int /*err*/) {}

int EventDispatcher::GetDescriptor() { return afd_[0]; }

// Returning false makes ProcessEvents map a readable pipe to DE_READ rather than DE_CLOSE.
bool EventDispatcher::IsDescriptorClosed() { return false; }

Signaler::Signaler(PhysicalSocketServer* ss, bool* pf) : EventDispatcher(ss), pf_(pf) {}

Signaler::~Signaler() = default;

// `pf_` is the server's waiting_ flag, so clearing it ends the running wait loop after the current
// batch.
void Signaler::OnEvent(uint32_t ff, int err) {
  EventDispatcher::OnEvent(ff, err);
  *pf_ = false;
}

// ---------------------------------------------------------------------------
// POSIX signals

PosixSignalHandler* PosixSignalHandler::Instance() {
  // Built on first call; as a heap object reached only through this pointer it is not destroyed at
  // exit, so signals arriving late still find it.
  static PosixSignalHandler* const instance = new PosixSignalHandler();
  return instance;
}

PosixSignalHandler::PosixSignalHandler() {
  for (std::atomic<bool>& flag : received_signal_) flag.store(false);
  if (pipe(afd_) < 0) {
    RTC_LOG_ERRNO(LS_ERROR) << "pipe failed";
    afd_[0] = afd_[1] = -1;
    return;
  }
  // The handler must never block in write(), and the dispatcher drains the
  // pipe without knowing how many bytes wait.
  if (fcntl(afd_[0], F_SETFL, O_NONBLOCK) < 0) {
    RTC_LOG_ERRNO(LS_WARNING) << "fcntl #1 failed";
  }
  if (fcntl(afd_[1], F_SETFL, O_NONBLOCK) < 0) {
    RTC_LOG_ERRNO(LS_WARNING) << "fcntl #2 failed";
  }
}

bool PosixSignalHandler::IsSignalSet(int signum) const {
  // Out-of-range numbers read as not set instead of indexing past the flag array.
  if (signum < 0 || signum >= kNumPosixSignals) return false;
  return received_signal_[signum].load();
}

void PosixSignalHandler::ClearSignal(int signum) {
  if (signum < 0 || signum >= kNumPosixSignals) return;
  received_signal_[signum].store(false);
}

void PosixSignalHandler::OnPosixSignalReceived(int signum) {
  if (signum < 0 || signum >= kNumPosixSignals) return;
  PosixSignalHandler* handler = Instance();
  // The atomic flag records which signal arrived; the pipe byte only wakes the waiting thread, so
  // several signals may share one read.
  handler->received_signal_[signum].store(true);
  // Interrupted code may be about to read errno.
  const int saved_errno = errno;
  const uint8_t b[1] = {0};
  // The write end is non-blocking, so a full pipe makes the write fail instead of stalling the
  // interrupted thread; the flag is set already.
  const ssize_t written = write(handler->afd_[1], b, sizeof(b));
  (void)written;
  errno = saved_errno;
}

PosixSignalDispatcher::PosixSignalDispatcher(PhysicalSocketServer* owner) : owner_(owner) {
  owner_->Add(this);
}

PosixSignalDispatcher::~PosixSignalDispatcher() { owner_->Remove(this); }

uint32_t PosixSignalDispatcher::GetRequestedEvents() { return DE_READ; }

void PosixSignalDispatcher::OnPreEvent(uint32_t /*ff*/) {
  // Several signals may have written; the flags say which.
  uint8_t b[16];
  // Runs on the waiting thread before OnEvent; reads up to 16 wake-up bytes and keeps nothing from
  // them.
  const ssize_t ret = read(GetDescriptor(), b, sizeof(b));
  if (ret < 0) {
    RTC_LOG_ERRNO(LS_WARNING) << "Error in read()";
  } else if (ret == 0) {
    RTC_LOG(LS_WARNING) << "Should have read at least one byte";
  }
}

void PosixSignalDispatcher::OnEvent(uint32_t /*ff*/, int /*err*/) {
  PosixSignalHandler* signals = PosixSignalHandler::Instance();
  for (int signum = 0; signum < PosixSignalHandler::kNumPosixSignals; ++signum) {
    if (!signals->IsSignalSet(signum)) continue;
    // Cleared before the handler runs, so a signal arriving during the handler sets the flag again
    // and is seen on a later pass.
    signals->ClearSignal(signum);
    auto it = handlers_.find(signum);
    if (it == handlers_.end()) {
      RTC_LOG(LS_INFO) << "Received signal with no handler: " << signum;
    } else {
      (*it->second)(signum);
    }
  }
}

// Every dispatcher of every server shares the one process-wide pipe.
int PosixSignalDispatcher::GetDescriptor() { return PosixSignalHandler::Instance()->GetDescriptor(); }

bool PosixSignalDispatcher::IsDescriptorClosed() { return false; }

void PosixSignalDispatcher::SetHandler(int signum, void (*handler)(int)) {
  handlers_[signum] = handler;
}

void PosixSignalDispatcher::ClearHandler(int signum) { handlers_.erase(signum); }

// ---------------------------------------------------------------------------
// PhysicalSocketServer

PhysicalSocketServer::PhysicalSocketServer() : PhysicalSocketServer(/*use_epoll=*/true) {}

PhysicalSocketServer::PhysicalSocketServer(bool use_epoll) {
  if (use_epoll) {
    // The size hint is ignored by the kernel but must be positive.
    epoll_fd_ = epoll_create(kEpollSizeHint);
    if (epoll_fd_ == -1) {
      // Not fatal: the select loop serves instead, for the server's lifetime.
      RTC_LOG_ERRNO(LS_WARNING) << "epoll_create";
    }
  }
  // The Signaler's flag is waiting_, which is how WakeUp ends a wait.
  signal_wakeup_.reset(new Signaler(this, &waiting_));
}

PhysicalSocketServer::~PhysicalSocketServer() {
  // Both dispatchers call Remove from their destructors, which uses epoll_fd_, so they must go
  // before it is closed.
  signal_dispatcher_.reset();
  signal_wakeup_.reset();
  if (epoll_fd_ != -1) close(epoll_fd_);
}

std::unique_ptr<PhysicalSocketServer> PhysicalSocketServer::CreateWithSelectForTesting() {
  // Passing false leaves epoll_fd_ at -1, so Wait uses WaitSelect for this server's lifetime.
  return std::unique_ptr<PhysicalSocketServer>(new PhysicalSocketServer(/*use_epoll=*/false));
}

int PhysicalSocketServer::wakeup_descriptor_for_testing() const {
  return signal_wakeup_->GetDescriptor();
}

// Callable from any thread; if no wait is running, the pipe byte stays and the next Wait processes
// it and returns after that pass.
void PhysicalSocketServer::WakeUp() { signal_wakeup_->Signal(); }

Socket* PhysicalSocketServer::CreateSocket(int family, int type) {
  PhysicalSocket* socket = new PhysicalSocket(this);
  // On failure the object is deleted and nullptr returned; on success the caller owns it.
  if (socket->Create(family, type)) return socket;
  delete socket;
  return nullptr;
}

AsyncSocket* PhysicalSocketServer::CreateAsyncSocket(int family, int type) {
  SocketDispatcher* dispatcher = new SocketDispatcher(this);
  if (dispatcher->Create(family, type)) return dispatcher;
  RTC_LOG(LS_WARNING) << "CreateAsyncSocket Failed: " << dispatcher->GetError();
  delete dispatcher;
  return nullptr;
}

AsyncSocket* PhysicalSocketServer::WrapSocket(int s) {
  SocketDispatcher* dispatcher = new SocketDispatcher(s, this);
  // No failure path: the dispatcher is always returned.
  dispatcher->Initialize();
  return dispatcher;
}

void PhysicalSocketServer::Add(Dispatcher* pdispatcher) {
  RecursiveLockScope lock(&crit_);
  const int fd = pdispatcher->GetDescriptor();
  if (epoll_fd_ == -1 && fd >= FD_SETSIZE) {
    // select() works on fixed-size sets; setting a bit past their end would
    // overwrite the stack.
    RTC_LOG(LS_ERROR) << "Descriptor " << fd << " is at or above FD_SETSIZE (" << FD_SETSIZE
                      << "); select cannot watch it and the dispatcher is not registered";
    return;
  }
  // Only WaitSelect sets processing_dispatchers_ while it walks dispatchers_; the addition is
  // deferred so the walked set is left unchanged, and dropping a pending removal lets Add after
  // Remove in the same batch win.
  if (processing_dispatchers_) {
    pending_remove_dispatchers_.erase(pdispatcher);
    pending_add_dispatchers_.insert(pdispatcher);
  } else {
    dispatchers_.insert(pdispatcher);
  }
  // The epoll entry is made at once even when the set insertion is deferred; data.ptr lets
  // WaitEpoll recover the dispatcher.
  if (epoll_fd_ != -1 && fd != -1) {
    struct epoll_event event;
    memset(&event, 0, sizeof(event));
    event.events = GetEpollEvents(pdispatcher->GetRequestedEvents());
    event.data.ptr = pdispatcher;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) == -1) {
      RTC_LOG_ERRNO(LS_ERROR) << "epoll_ctl EPOLL_CTL_ADD";
    }
  }
}

void PhysicalSocketServer::Remove(Dispatcher* pdispatcher) {
  RecursiveLockScope lock(&crit_);
  const int fd = pdispatcher->GetDescriptor();
  // Add refused it (see there); it was never registered.
  if (epoll_fd_ == -1 && fd >= FD_SETSIZE) return;
  if (processing_dispatchers_) {
    // During the walk the dispatcher may sit only in the pending additions; erasing it there
    // cancels the add, and it is still queued for removal.
    if (pending_add_dispatchers_.erase(pdispatcher) == 0 &&
        dispatchers_.find(pdispatcher) == dispatchers_.end()) {
      RTC_LOG(LS_WARNING) << "PhysicalSocketServer asked to remove a unknown "
                          << "dispatcher, potentially from a duplicate call to Add.";
      return;
    }
    pending_remove_dispatchers_.insert(pdispatcher);
  } else if (dispatchers_.erase(pdispatcher) == 0) {
    RTC_LOG(LS_WARNING) << "PhysicalSocketServer asked to remove a unknown "
                        << "dispatcher, potentially from a duplicate call to Add.";
    return;
  }
  // The epoll entry goes at once, so no later epoll_wait reports it even if the set removal is
  // deferred.
  if (epoll_fd_ != -1 && fd != -1) {
    // The event is ignored for EPOLL_CTL_DEL but older kernels want one.
    struct epoll_event event;
    memset(&event, 0, sizeof(event));
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, &event) == -1) {
      // ENOENT: the descriptor was closed already, which removes it.
      if (errno == ENOENT) {
        RTC_LOG_ERRNO(LS_SENSITIVE) << "epoll_ctl EPOLL_CTL_DEL";
      } else {
        RTC_LOG_ERRNO(LS_ERROR) << "epoll_ctl EPOLL_CTL_DEL";
      }
    }
  }
}

void PhysicalSocketServer::Update(Dispatcher* pdispatcher) {
  // The select loop rereads GetRequestedEvents on every pass, so it needs no update.
  if (epoll_fd_ == -1) return;
  RecursiveLockScope lock(&crit_);
  // An unregistered dispatcher has no epoll entry to modify.
  if (dispatchers_.find(pdispatcher) == dispatchers_.end()) return;
  const int fd = pdispatcher->GetDescriptor();
  if (fd == -1) return;
  struct epoll_event event;
  memset(&event, 0, sizeof(event));
  event.events = GetEpollEvents(pdispatcher->GetRequestedEvents());
  event.data.ptr = pdispatcher;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &event) == -1) {
    RTC_LOG_ERRNO(LS_ERROR) << "epoll_ctl EPOLL_CTL_MOD";
  }
}

void PhysicalSocketServer::ProcessEvents(Dispatcher* dispatcher,
                                         bool readable,
                                         bool writable,
                                         bool check_error) {
  int errcode = 0;
  if (check_error) {
    int pending = 0;
    socklen_t len = sizeof(pending);
    // Reading SO_ERROR also clears it; on a pipe the call fails and errcode stays 0.
    if (getsockopt(dispatcher->GetDescriptor(), SOL_SOCKET, SO_ERROR, &pending, &len) == 0) {
      errcode = pending;
    }
  }

  uint32_t ff = 0;
  const uint32_t requested = dispatcher->GetRequestedEvents();
  if (readable) {
    // A readable listening socket has a connection waiting, so it is reported as DE_ACCEPT only.
    if (requested & DE_ACCEPT) {
      ff |= DE_ACCEPT;
    } else if (errcode != 0 || dispatcher->IsDescriptorClosed()) {
      // A readable stream at its end is a close, never a 0-byte read.
      ff |= DE_CLOSE;
    } else {
      ff |= DE_READ;
    }
  }
  if (writable) {
    if (requested & DE_CONNECT) {
      // A connecting socket becomes writable when the attempt ends: errcode 0 gives DE_CONNECT,
      // while for example a refused connection with errcode ECONNREFUSED gives DE_CLOSE.
      ff |= errcode == 0 ? DE_CONNECT : DE_CLOSE;
    } else {
      ff |= DE_WRITE;
    }
  }

  // Nothing to report: neither handler is called.
  if (ff == 0) return;
  // OnPreEvent runs first so the dispatcher can update its state, for example draining a wake-up
  // pipe, before OnEvent reacts.
  dispatcher->OnPreEvent(ff);
  dispatcher->OnEvent(ff, errcode);
}

bool PhysicalSocketServer::Wait(int cms, bool process_io) {
  // Set before waiting; a Signaler event clears it and ends whichever loop runs.
  waiting_ = true;
  // Without I/O processing only the wake-up pipe is watched.
  if (!process_io) return WaitPoll(cms);
  if (epoll_fd_ != -1) return WaitEpoll(cms);
  return WaitSelect(cms);
}

// Only the wake-up matters here (a thread waiting for a synchronous call), so
// the registry and its lock stay out of it.
bool PhysicalSocketServer::WaitPoll(int cms) {
  // With kForever no stop time is used and `timeout` keeps the kForever value for every poll call.
  const int64_t stop_ms = cms == kForever ? 0 : MonotonicMillis() + cms;
  int64_t timeout = cms;
  Dispatcher* signaler = signal_wakeup_.get();
  struct pollfd fds;
  memset(&fds, 0, sizeof(fds));
  fds.fd = signaler->GetDescriptor();
  const uint32_t requested = signaler->GetRequestedEvents();
  // The Signaler asks only for DE_READ, so this yields POLLIN.
  if (requested & (DE_READ | DE_ACCEPT)) fds.events |= POLLIN;
  if (requested & (DE_WRITE | DE_CONNECT)) fds.events |= POLLOUT;

  while (waiting_) {
    fds.revents = 0;
    const int n = poll(&fds, 1, static_cast<int>(timeout));
    if (n < 0) {
      if (errno != EINTR) {
        RTC_LOG_ERRNO(LS_ERROR) << "poll";
        return false;
      }
    } else if (n == 0) {
      return true;
    } else {
      const bool readable = (fds.revents & (POLLIN | POLLPRI)) != 0;
      const bool writable = (fds.revents & POLLOUT) != 0;
      const bool check_error = (fds.revents & (POLLRDHUP | POLLERR | POLLHUP)) != 0;
      // For the Signaler this drains the pipe and clears waiting_, which ends the loop.
      ProcessEvents(signaler, readable, writable, check_error);
    }
    if (cms != kForever) {
      timeout = stop_ms - MonotonicMillis();
      if (timeout < 0) return true;
    }
  }
  return true;
}

bool PhysicalSocketServer::WaitEpoll(int cms) {
  const int64_t stop_ms = cms == kForever ? 0 : MonotonicMillis() + cms;
  int64_t timeout = cms;
  // Sized once, lazily; after growing it keeps its size for later waits.
  if (epoll_events_.empty()) epoll_events_.resize(kInitialEpollEvents);

  while (waiting_) {
    const int n = epoll_wait(epoll_fd_, epoll_events_.data(), static_cast<int>(epoll_events_.size()),
                             static_cast<int>(timeout));
    if (n < 0) {
      if (errno != EINTR) {
        RTC_LOG_ERRNO(LS_ERROR) << "epoll";
        return false;
      }
    } else if (n == 0) {
      return true;
    } else {
      RecursiveLockScope lock(&crit_);
      for (int i = 0; i < n; ++i) {
        // Read by index each time: a handler may run a nested wait that
        // refills (and resizes) the buffer.
        const struct epoll_event event = epoll_events_[i];
        // The pointer stored by Add or Update.
        Dispatcher* dispatcher = static_cast<Dispatcher*>(event.data.ptr);
        // Removed (perhaps destroyed) by an earlier handler of this batch.
        if (dispatchers_.find(dispatcher) == dispatchers_.end()) continue;
        const bool readable = (event.events & (EPOLLIN | EPOLLPRI)) != 0;
        const bool writable = (event.events & EPOLLOUT) != 0;
        const bool check_error = (event.events & (EPOLLRDHUP | EPOLLERR | EPOLLHUP)) != 0;
        ProcessEvents(dispatcher, readable, writable, check_error);
      }
    }

    // A full buffer suggests more events were ready; for example 128 of 128 filled resizes to
    // max(256, 8192) = 8192 entries, after which the size check stops any further growth.
    if (n > 0 && static_cast<size_t>(n) == epoll_events_.size() &&
        epoll_events_.size() < kMaxEpollEvents) {
      // More may be ready than fit: take many more next time.
      epoll_events_.resize(std::max(epoll_events_.size() * 2, kMaxEpollEvents));
    }

    if (cms != kForever) {
      // A remaining time of 0 makes one more non-blocking pass.
      timeout = stop_ms - MonotonicMillis();
      if (timeout < 0) return true;
    }
  }
  return true;
}

bool PhysicalSocketServer::WaitSelect(int cms) {
  struct timeval* ptv_wait = nullptr;
  struct timeval tv_wait;
  int64_t stop_us = 0;
  if (cms != kForever) {
    // For example cms = 1500 gives 1 s and 500000 us, with the stop time 1,500,000 us from now.
    tv_wait.tv_sec = cms / 1000;
    tv_wait.tv_usec = (cms % 1000) * 1000;
    ptv_wait = &tv_wait;
    stop_us = MonotonicMicros() + static_cast<int64_t>(cms) * 1000;
  }

  fd_set fds_read;
  fd_set fds_write;
  while (waiting_) {
    // select overwrites the sets with its results, so they are rebuilt from the registry on every
    // pass.
    FD_ZERO(&fds_read);
    FD_ZERO(&fds_write);
    int fdmax = -1;
    {
      RecursiveLockScope lock(&crit_);
      for (Dispatcher* dispatcher : dispatchers_) {
        const int fd = dispatcher->GetDescriptor();
        // Add refuses descriptors past the sets; a closed one has none.
        if (fd < 0 || fd >= FD_SETSIZE) continue;
        const uint32_t ff = dispatcher->GetRequestedEvents();
        if (ff & (DE_READ | DE_ACCEPT)) FD_SET(fd, &fds_read);
        if (ff & (DE_WRITE | DE_CONNECT)) FD_SET(fd, &fds_write);
        fdmax = std::max(fdmax, fd);
      }
    }

    // With no dispatchers fdmax stays -1, so nfds is 0 and select only sleeps for the time-out.
    const int n = select(fdmax + 1, &fds_read, &fds_write, nullptr, ptv_wait);
    if (n < 0) {
      const int error = errno;
      if (error == EINVAL) {
        RTC_LOG_ERR_N(LS_ERROR, EINVAL) << "select Max:" << fdmax;
      }
      if (error != EINTR) {
        RTC_LOG_ERR_N(LS_ERROR, error) << "select";
        return false;
      }
    } else if (n == 0) {
      return true;
    } else {
      RecursiveLockScope lock(&crit_);
      // Handlers may add and remove dispatchers (their own included) while
      // the set is walked; those changes wait in the pending sets.
      processing_dispatchers_ = true;
      for (Dispatcher* dispatcher : dispatchers_) {
        // Removed earlier in this batch, possibly already destroyed.
        if (pending_remove_dispatchers_.count(dispatcher) != 0) continue;
        const int fd = dispatcher->GetDescriptor();
        if (fd < 0 || fd >= FD_SETSIZE) continue;
        const bool readable = FD_ISSET(fd, &fds_read);
        // Clearing the bit means a second dispatcher with the same descriptor sees it unset and
        // gets no event for it.
        if (readable) FD_CLR(fd, &fds_read);
        const bool writable = FD_ISSET(fd, &fds_write);
        if (writable) FD_CLR(fd, &fds_write);
        // Error status is fetched for any ready descriptor, since select reports no error
        // condition separately.
        ProcessEvents(dispatcher, readable, writable, readable || writable);
      }
      processing_dispatchers_ = false;
      // Deferred changes are applied only after the walk, additions before removals.
      for (Dispatcher* dispatcher : pending_add_dispatchers_) dispatchers_.insert(dispatcher);
      pending_add_dispatchers_.clear();
      for (Dispatcher* dispatcher : pending_remove_dispatchers_) dispatchers_.erase(dispatcher);
      pending_remove_dispatchers_.clear();
    }

    // The remaining time comes from the monotonic stop time; for example 250,300 us left gives 0 s
    // and 250300 us. At or past the stop time a zero timeval makes a non-blocking pass, which
    // returns once nothing is ready.
    if (ptv_wait != nullptr) {
      const int64_t remaining_us = stop_us - MonotonicMicros();
      if (remaining_us >= 1) {
        tv_wait.tv_sec = remaining_us / 1000000;
        tv_wait.tv_usec = remaining_us % 1000000;
      } else {
        tv_wait.tv_sec = 0;
        tv_wait.tv_usec = 0;
      }
    }
  }
  return true;
}

bool PhysicalSocketServer::SetPosixSignalHandler(int signum, void (*handler)(int)) {
  // Restoring a standard disposition needs no routing, so the signal is installed directly and its
  // handler entry dropped.
  if (handler == SIG_DFL || handler == SIG_IGN) {
    if (!InstallSignal(signum, handler)) return false;
    if (signal_dispatcher_) {
      signal_dispatcher_->ClearHandler(signum);
      // With no routed signals left, the dispatcher is destroyed, and its destructor unregisters
      // it.
      if (!signal_dispatcher_->HasHandlers()) signal_dispatcher_.reset();
    }
    return true;
  }
  // Created on first use; its constructor registers it with this server.
  if (!signal_dispatcher_) signal_dispatcher_.reset(new PosixSignalDispatcher(this));
  signal_dispatcher_->SetHandler(signum, handler);
  // The handler is recorded before the signal is installed, so a signal arriving right away finds
  // it.
  return InstallSignal(signum, &PosixSignalHandler::OnPosixSignalReceived);
}

}  // namespace rtc
