// rtc::Thread: an OS thread running a message loop over its own queue.
//
// Work crosses threads in three ways:
//
//   thread->Post(RTC_FROM_HERE, &handler, kId, data);   // run later
//   thread->PostTask(RTC_FROM_HERE, [] { ... });        // a closure, run later
//   thread->Send(RTC_FROM_HERE, &handler, kId);         // run now, wait for it
//   int n = thread->Invoke<int>(RTC_FROM_HERE, [&] { return Count(); });
//
// A typical thread:
//
//   std::unique_ptr<rtc::Thread> worker = rtc::Thread::Create();
//   worker->SetName("worker_thread", nullptr);   // visible to the OS, 15 bytes
//   worker->Start();
//   ...
//   worker->Stop();   // quit, then join; also done by the destructor
//
// Send and Invoke block the caller until the target has run the message. While
// waiting, the caller still runs sends that the target makes back to it, so two
// threads may send to each other without dead-locking. A send to the calling
// thread runs inline; a send to a quitting thread runs nothing.
#ifndef RTC_BASE_THREAD_H_
#define RTC_BASE_THREAD_H_

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "rtc_base/location.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/message_queue.h"
#include "rtc_base/socket_server.h"

namespace rtc {

class DeadLockMonitor;
class Thread;

namespace rtc_thread_internal {

// A closure carried as message data; see Thread::PostTask.
class MessageLikeTask : public MessageData {
 public:
  virtual void Run() = 0;
};

template <class FunctorT>
class MessageWithFunctor final : public MessageLikeTask {
 public:
  explicit MessageWithFunctor(FunctorT&& functor) : functor_(std::forward<FunctorT>(functor)) {}
  void Run() override { functor_(); }

 private:
  typename std::remove_cv<typename std::remove_reference<FunctorT>::type>::type functor_;
};

// The one handler of every posted closure: runs the task, then deletes it.
class MessageHandlerWithTask final : public MessageHandler {
 public:
  void OnMessage(Message* msg) override;
};

MessageHandler* GetPostTaskMessageHandler();

}  // namespace rtc_thread_internal

// Runs a functor once and keeps its result; what Invoke sends.
template <class ReturnT, class FunctorT>
class FunctorMessageHandler : public MessageHandler {
 public:
  explicit FunctorMessageHandler(FunctorT&& functor) : functor_(std::forward<FunctorT>(functor)) {}
  void OnMessage(Message* /*msg*/) override { result_.emplace(functor_()); }
  const ReturnT& result() const { return *result_; }
  ReturnT MoveResult() { return std::move(*result_); }

 private:
  typename std::remove_cv<typename std::remove_reference<FunctorT>::type>::type functor_;
  std::optional<ReturnT> result_;
};

template <class FunctorT>
class FunctorMessageHandler<void, FunctorT> : public MessageHandler {
 public:
  explicit FunctorMessageHandler(FunctorT&& functor) : functor_(std::forward<FunctorT>(functor)) {}
  void OnMessage(Message* /*msg*/) override { functor_(); }
  void result() const {}
  void MoveResult() {}

 private:
  typename std::remove_cv<typename std::remove_reference<FunctorT>::type>::type functor_;
};

// A member function bound to an object and arguments, callable with none:
//   thread->Invoke<int>(RTC_FROM_HERE,
//                       rtc::MethodFunctor<Foo, int (Foo::*)(int), int, int>(
//                           &Foo::Twice, &foo, 21));
template <class ObjectT, class MethodT, class ReturnT, typename... Args>
class MethodFunctor {
 public:
  MethodFunctor(MethodT method, ObjectT* object, Args... args)
      : method_(method), object_(object), args_(std::move(args)...) {}
  ReturnT operator()() const {
    return std::apply([this](const Args&... args) { return (object_->*method_)(args...); }, args_);
  }

 private:
  MethodT method_;
  ObjectT* object_;
  std::tuple<typename std::decay<Args>::type...> args_;
};

// The process-wide thread registry: which rtc::Thread each OS thread runs.
class ThreadManager {
 public:
  // Made on first use and never destroyed; the OS thread that first asks is
  // the main thread.
  static ThreadManager* Instance();

  Thread* CurrentThread();
  void SetCurrentThread(Thread* thread);

  // The calling OS thread's rtc::Thread, adopting the OS thread into a new one
  // over the default socket server when it has none.
  Thread* WrapCurrentThread();
  // Deletes the calling OS thread's adopted rtc::Thread, if it has one.
  void UnwrapCurrentThread();

  bool IsMainThread();

 private:
  ThreadManager();

  pthread_key_t key_;
  pthread_t main_thread_ref_;
};

class Thread : public MessageQueue {
 public:
  // Over a borrowed server; registers at once.
  explicit Thread(SocketServer* server);
  // Over an owned server; registers at once.
  explicit Thread(std::unique_ptr<SocketServer> server);
  // `do_init` false defers registration to the derived class (DoInit).
  Thread(SocketServer* server, bool do_init);
  Thread(std::unique_ptr<SocketServer> server, bool do_init);
  // Stops the thread, releases blocked senders and drops pending messages.
  ~Thread() override;

  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // A thread over the default socket server (sockets and messages).
  static std::unique_ptr<Thread> CreateWithSocketServer();
  // A plain message thread over a null socket server.
  static std::unique_ptr<Thread> Create();

  // The calling OS thread's rtc::Thread; null on a thread that was never
  // adopted, except the main thread, which is adopted on first use.
  static Thread* Current();

  // Marks blocking calls (Join) as unwanted on the current thread while in
  // scope; a join then still happens but logs a warning.
  class ScopedDisallowBlockingCalls {
   public:
    ScopedDisallowBlockingCalls();
    ~ScopedDisallowBlockingCalls();
    ScopedDisallowBlockingCalls(const ScopedDisallowBlockingCalls&) = delete;
    ScopedDisallowBlockingCalls& operator=(const ScopedDisallowBlockingCalls&) = delete;

   private:
    Thread* const thread_;
    const bool previous_state_;
  };

  bool IsCurrent() const;

  // Sleeps; false (with a warning) when woken early.
  static bool SleepMs(int millis);

  std::string name() const;
  // `name`, followed by " 0x%p" of `object` when it is not null. The OS sees
  // the name (first 15 bytes) only when the thread starts.
  bool SetName(const std::string& name, const void* object);

  // Starts the OS thread; false when it runs already or cannot be created.
  bool Start();
  // Quits and joins.
  virtual void Stop();
  // The message loop: Get and Dispatch until Get fails.
  virtual void Run();

  // Runs the message on this thread and returns when it has run. `data` stays
  // the caller's.
  virtual void Send(const Location& posted_from,
                    MessageHandler* handler,
                    uint32_t id = 0,
                    MessageData* data = nullptr);

  // Runs `handler->OnMessage` on this thread (id 0, no data) and waits.
  void Invoke(const Location& posted_from, MessageHandler* handler);

  // Runs `functor` on this thread and returns its result.
  template <class ReturnT, class FunctorT>
  ReturnT Invoke(const Location& posted_from, FunctorT&& functor) {
    FunctorMessageHandler<ReturnT, FunctorT> handler(std::forward<FunctorT>(functor));
    Invoke(posted_from, &handler);
    return handler.MoveResult();
  }

  // Runs `functor` later on this thread.
  template <class FunctorT>
  void PostTask(const Location& posted_from, FunctorT&& functor) {
    Post(posted_from, rtc_thread_internal::GetPostTaskMessageHandler(), 0,
         new rtc_thread_internal::MessageWithFunctor<FunctorT>(std::forward<FunctorT>(functor)));
  }
  template <class FunctorT>
  void PostDelayedTask(const Location& posted_from, FunctorT&& functor, int delay_ms) {
    PostDelayed(posted_from, delay_ms, rtc_thread_internal::GetPostTaskMessageHandler(), 0,
                new rtc_thread_internal::MessageWithFunctor<FunctorT>(
                    std::forward<FunctorT>(functor)));
  }

  // Also releases matching pending sends (unrun) before clearing the queue.
  void Clear(MessageHandler* handler,
             uint32_t id = MQID_ANY,
             MessageList* removed = nullptr) override;
  // Runs every pending send.
  void ReceiveSends() override;
  // Sends waiting to be run here (diagnostics and tests).
  size_t PendingSendCount() const;
  bool IsProcessingMessages() override;

  // Announces every dispatch of this thread to `monitor` (null: the process
  // monitor). A running thread registers at once, through Invoke; a thread not
  // yet started registers when it starts.
  void AddDeadLockMonitor(DeadLockMonitor* monitor = nullptr);

  // True for threads started by Start; false for adopted OS threads.
  bool IsOwned() const { return owned_.load(); }
  bool IsRunning() const { return has_os_thread_; }
  // Waits for the OS thread to end (nothing when it does not run).
  void Join();

  // Makes this rtc::Thread the calling OS thread's current one (adoption).
  // False when the OS thread already has one.
  bool WrapCurrent();
  void UnwrapCurrent();

 protected:
  // Sends of `source` (null: any) are run; the sender is woken after each.
  void ReceiveSendsFromThread(const Thread* source);

 private:
  friend class ThreadManager;

  // Completion of one send; lives on the sender's stack. The target sets
  // `ready` and wakes the sender under `mutex`, and the sender reads `ready`
  // under it, so the sender cannot return (and free its socket server) before
  // the wake-up is done, and never touches the target once released (which
  // may be the target's destruction).
  struct SendState {
    std::mutex mutex;
    bool ready = false;
  };

  struct SendRecord {
    Thread* thread = nullptr;  // the sender, woken when done
    Message msg;
    SendState* state = nullptr;
  };

  // Marks the send done and wakes its sender.
  static void ReleaseSender(const SendRecord& record);

  static void* PreRun(void* context);
  bool PopSendMessageFromThread(const Thread* source, SendRecord* record);
  bool WrapCurrentWithThreadManager(ThreadManager* manager);
  void SetNameInitial();

  std::list<SendRecord> sendlist_;
  mutable std::mutex name_mutex_;
  std::string name_;
  pthread_t os_thread_{};
  bool has_os_thread_ = false;
  std::atomic<bool> owned_{true};
  bool blocking_calls_allowed_ = true;
};

// A thread object for an OS thread that has none, alive for one scope: it
// becomes the current thread if the OS thread had no current one. Send uses it
// so that any OS thread can block on another rtc::Thread.
class AutoThread : public Thread {
 public:
  AutoThread();
  ~AutoThread() override;
};

}  // namespace rtc

#endif  // RTC_BASE_THREAD_H_
