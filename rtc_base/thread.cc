/*
 * Implements rtc::Thread over pthreads. A process-wide ThreadManager keeps the current Thread in a
 * pthread key. A Thread either starts its own OS thread (owned and joined on Stop) or wraps an
 * existing one (not owned). Posted messages run through the MessageQueue loop in Run. Send queues
 * a record on the target and waits on the caller's socket server until the target dispatches it,
 * meanwhile serving sends from the target to avoid dead-lock. Clear drops matching sends as well
 * as posts and releases their senders, and AutoThread lends a Thread to an OS thread that lacks
 * one.
 */
#include "rtc_base/thread.h"

#include <errno.h>
#include <stdio.h>
#include <time.h>

#include "rtc_base/checks.h"
#include "rtc_base/dead_lock_monitor.h"
#include "rtc_base/logging.h"
#include "rtc_base/null_socket_server.h"
#include "rtc_base/platform_thread_types.h"
#include "rtc_base/trace_event.h"

namespace rtc {

namespace rtc_thread_internal {

void MessageHandlerWithTask::OnMessage(Message* msg) {
  // pdata carries the task; it is run and then deleted, so each task is owned by its message.
  static_cast<MessageLikeTask*>(msg->pdata)->Run();
  delete msg->pdata;
}

MessageHandler* GetPostTaskMessageHandler() {
  // Built once on first use and never destroyed; every posted task shares this handler.
  static MessageHandler* const handler = new MessageHandlerWithTask();
  return handler;
}

}  // namespace rtc_thread_internal

// ---------------------------------------------------------------------------
// ThreadManager

ThreadManager* ThreadManager::Instance() {
  static ThreadManager* const instance = new ThreadManager();
  return instance;
}

// Records the OS thread that first creates the manager; Current() wraps only that thread
// implicitly.
ThreadManager::ThreadManager() : main_thread_ref_(pthread_self()) {
  // No destructor is given to the key, so the stored Thread is not deleted when an OS thread
  // exits.
  RTC_CHECK_EQ(pthread_key_create(&key_, nullptr), 0);
}

Thread* ThreadManager::CurrentThread() { return static_cast<Thread*>(pthread_getspecific(key_)); }

void ThreadManager::SetCurrentThread(Thread* thread) { pthread_setspecific(key_, thread); }

Thread* ThreadManager::WrapCurrentThread() {
  Thread* result = CurrentThread();
  if (result == nullptr) {
    result = new Thread(SocketServer::CreateDefault());
    // A wrapped thread is not owned, which is what lets UnwrapCurrentThread delete it later.
    result->WrapCurrentWithThreadManager(this);
  }
  return result;
}

void ThreadManager::UnwrapCurrentThread() {
  Thread* thread = CurrentThread();
  // Threads started with Start are owned and left alone; only wrapped ones are unwrapped and
  // deleted.
  if (thread != nullptr && !thread->IsOwned()) {
    thread->UnwrapCurrent();
    delete thread;
  }
}

bool ThreadManager::IsMainThread() { return pthread_equal(pthread_self(), main_thread_ref_) != 0; }

// ---------------------------------------------------------------------------
// Thread

Thread::ScopedDisallowBlockingCalls::ScopedDisallowBlockingCalls()
    : thread_(Thread::Current()),
      previous_state_(thread_ != nullptr ? thread_->blocking_calls_allowed_ : true) {
  // The previous state is saved so nested scopes restore it in order.
  if (thread_ != nullptr) thread_->blocking_calls_allowed_ = false;
}

Thread::ScopedDisallowBlockingCalls::~ScopedDisallowBlockingCalls() {
  if (thread_ != nullptr) thread_->blocking_calls_allowed_ = previous_state_;
}

Thread::Thread(SocketServer* server) : Thread(server, /*do_init=*/true) {}

Thread::Thread(std::unique_ptr<SocketServer> server)
    : Thread(std::move(server), /*do_init=*/true) {}

// The queue's init is deferred to DoInit, so AutoThread can skip it when a thread is already
// current.
Thread::Thread(SocketServer* server, bool do_init) : MessageQueue(server, /*init_queue=*/false) {
  SetNameInitial();
  if (do_init) DoInit();
}

Thread::Thread(std::unique_ptr<SocketServer> server, bool do_init)
    : MessageQueue(std::move(server), /*init_queue=*/false) {
  SetNameInitial();
  if (do_init) DoInit();
}

Thread::~Thread() {
  // Stop joins the OS thread before DoDestroy, so Run no longer uses this object while it is torn
  // down.
  Stop();
  DoDestroy();
}

void Thread::SetNameInitial() {
  char address[32];
  snprintf(address, sizeof(address), "%p", static_cast<const void*>(this));
  std::lock_guard<std::mutex> lock(name_mutex_);
  name_ = std::string("Thread 0x") + address;
}

std::unique_ptr<Thread> Thread::CreateWithSocketServer() {
  return std::make_unique<Thread>(SocketServer::CreateDefault());
}

std::unique_ptr<Thread> Thread::Create() {
  // A NullSocketServer has no sockets; it can only wait and be woken.
  return std::make_unique<Thread>(std::make_unique<NullSocketServer>());
}

Thread* Thread::Current() {
  ThreadManager* manager = ThreadManager::Instance();
  Thread* thread = manager->CurrentThread();
  // Only the main thread gets a Thread implicitly; any other OS thread without one gets null.
  if (thread == nullptr && manager->IsMainThread()) thread = manager->WrapCurrentThread();
  return thread;
}

bool Thread::IsCurrent() const { return ThreadManager::Instance()->CurrentThread() == this; }

bool Thread::SleepMs(int millis) {
  struct timespec duration;
  duration.tv_sec = millis / 1000;
  // 1500 ms gives tv_sec 1 and tv_nsec 500000000; an interrupted sleep returns false.
  duration.tv_nsec = (millis % 1000) * 1000000L;
  if (nanosleep(&duration, nullptr) != 0) {
    RTC_LOG_ERRNO(LS_WARNING) << "nanosleep() returning early";
    return false;
  }
  return true;
}

std::string Thread::name() const {
  std::lock_guard<std::mutex> lock(name_mutex_);
  return name_;
}

bool Thread::SetName(const std::string& name, const void* object) {
  std::string full_name = name;
  if (object != nullptr) {
    char suffix[30];
    snprintf(suffix, sizeof(suffix), " 0x%p", object);
    full_name += suffix;
  }
  std::lock_guard<std::mutex> lock(name_mutex_);
  name_ = std::move(full_name);
  return true;
}

bool Thread::Start() {
  // A started or wrapped thread cannot be started again.
  if (has_os_thread_) return false;
  Restart();
  // Creates the manager, with its key and main-thread record, on this thread before the new thread
  // uses it.
  ThreadManager::Instance();
  // owned_ is set before the thread exists, so IsProcessingMessages already holds on the new
  // thread.
  owned_.store(true);
  const int error = pthread_create(&os_thread_, nullptr, &Thread::PreRun, this);
  if (error != 0) {
    RTC_LOG(LS_ERROR) << "Unable to create pthread, error " << error;
    os_thread_ = pthread_t();
    return false;
  }
  has_os_thread_ = true;
  return true;
}

void* Thread::PreRun(void* context) {
  Thread* thread = static_cast<Thread*>(context);
  // Makes this Thread current on the new OS thread before its loop runs, so IsCurrent() is true
  // there.
  ThreadManager::Instance()->SetCurrentThread(thread);
  SetCurrentThreadName(thread->name().c_str());
  if (DeadLockMonitor* monitor = thread->dead_lock_monitor_.load()) monitor->AddThread();
  thread->Run();
  // Sends queued just before the quit was seen are run rather than left to
  // block their senders until this object dies.
  thread->ReceiveSends();
  if (DeadLockMonitor* monitor = thread->dead_lock_monitor_.load()) monitor->RemoveThread();
  ThreadManager::Instance()->SetCurrentThread(nullptr);
  return nullptr;
}

// Get blocks with no timeout and returns false only once the queue quits, which ends the loop.
void Thread::Run() {
  Message msg;
  while (Get(&msg, kForever, true)) Dispatch(&msg);
}

void Thread::Join() {
  // An adopted OS thread belongs to someone else and is never joined.
  if (!has_os_thread_ || !owned_.load()) return;
  // The join is still done when blocking is disallowed; only a warning is logged.
  Thread* current = Thread::Current();
  if (current != nullptr && !current->blocking_calls_allowed_) {
    RTC_LOG(LS_WARNING) << "Waiting for the thread to join, "
                        << "but blocking calls have been disallowed";
  }
  pthread_join(os_thread_, nullptr);
  os_thread_ = pthread_t();
  has_os_thread_ = false;
}

void Thread::Stop() {
  MessageQueue::Quit();
  Join();
}

bool Thread::IsProcessingMessages() {
  // A wrapped thread counts as processing only while it is the current one.
  return (owned_.load() || IsCurrent()) && MessageQueue::IsProcessingMessages();
}

void Thread::Send(const Location& posted_from, MessageHandler* handler, uint32_t id,
                  MessageData* data) {
  if (IsQuitting()) return;

  Message msg;
  msg.posted_from = posted_from;
  msg.phandler = handler;
  msg.message_id = id;
  msg.pdata = data;
  // On the target itself the handler runs at once; queueing would leave the thread waiting on
  // itself.
  if (IsCurrent()) {
    if (handler != nullptr) handler->OnMessage(&msg);
    return;
  }

  // An OS thread without a thread object gets one for the time of the send,
  // so that it has a socket server to wait in and can serve sends back.
  std::unique_ptr<AutoThread> auto_thread;
  ThreadManager* manager = ThreadManager::Instance();
  // The main thread is skipped because Current() wraps it on its own.
  if (manager->CurrentThread() == nullptr && !manager->IsMainThread()) {
    auto_thread = std::make_unique<AutoThread>();
  }
  Thread* current = Thread::Current();
  RTC_CHECK(current != nullptr);

  SendState state;
  {
    RecursiveLockScope lock(&crit_);
    // Quit may have come meanwhile; a record queued after the loop's last
    // look would never be served.
    if (IsQuitting()) return;
    SendRecord record;
    record.thread = current;
    record.msg = msg;
    record.state = &state;
    // The record points at state on this stack; that holds because this function waits until the
    // target or Clear marks it ready.
    sendlist_.push_back(record);
  }
  // Wakes the target's loop so it finds the new record.
  WakeUpSocketServer();

  auto is_ready = [&state] {
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.ready;
  };
  bool waited = false;
  while (!is_ready()) {
    // Serve only sends coming back from the target, which would otherwise
    // dead-lock against this one. `this` is only compared here.
    current->ReceiveSendsFromThread(this);
    // Blocks until woken, for example by ReleaseSender or by a send from the target; the loop then
    // checks ready again.
    current->socketserver()->Wait(kForever, false);
    waited = true;
  }

  // The wait may have swallowed a wake-up meant for the current thread's own
  // loop; pass it on.
  if (waited) current->socketserver()->WakeUp();
}

void Thread::ReleaseSender(const SendRecord& record) {
  // ready is set under the state's mutex before the wake-up, so the sender's next check sees it.
  std::lock_guard<std::mutex> lock(record.state->mutex);
  record.state->ready = true;
  record.thread->socketserver()->WakeUp();
}

void Thread::Invoke(const Location& posted_from, MessageHandler* handler) {
  TRACE_EVENT2("vrtc", "Thread::Invoke", "src_file_and_line", posted_from.file_and_line(),
               "src_func", posted_from.function_name());
  Send(posted_from, handler, 0, nullptr);
}

void Thread::ReceiveSends() { ReceiveSendsFromThread(nullptr); }

size_t Thread::PendingSendCount() const {
  RecursiveLockScope lock(&crit_);
  return sendlist_.size();
}

void Thread::ReceiveSendsFromThread(const Thread* source) {
  SendRecord record;
  while (true) {
    {
      // The lock covers only the pop; Dispatch runs unlocked, so a handler may itself send or
      // post.
      RecursiveLockScope lock(&crit_);
      if (!PopSendMessageFromThread(source, &record)) return;
    }
    Dispatch(&record.msg);
    ReleaseSender(record);
  }
}

bool Thread::PopSendMessageFromThread(const Thread* source, SendRecord* record) {
  for (auto it = sendlist_.begin(); it != sendlist_.end(); ++it) {
    // A null source matches any sender.
    if (source == nullptr || it->thread == source) {
      *record = *it;
      sendlist_.erase(it);
      return true;
    }
  }
  return false;
}

void Thread::Clear(MessageHandler* handler, uint32_t id, MessageList* removed) {
  MessageList taken;
  {
    RecursiveLockScope lock(&crit_);
    for (auto it = sendlist_.begin(); it != sendlist_.end();) {
      if (!it->msg.Match(handler, id)) {
        ++it;
        continue;
      }
      taken.push_back(it->msg);
      // Matching sends are released without being run, so their senders return.
      ReleaseSender(*it);
      it = sendlist_.erase(it);
    }
    ClearLocked(handler, id, &taken);
  }
  // Delivered or deleted after the lock is dropped.
  DeliverOrDelete(&taken, removed);
}

void Thread::AddDeadLockMonitor(DeadLockMonitor* monitor) {
  if (monitor == nullptr) monitor = DeadLockMonitor::GetInstance();
  if (has_os_thread_) {
    // AddThread has to run on the thread's own OS thread, so a running thread gets it through
    // Invoke; otherwise PreRun calls it at start.
    Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("AddDeadLockMonitor"),
                 [monitor] { monitor->AddThread(); });
  }
  dead_lock_monitor_.store(monitor, std::memory_order_release);
}

bool Thread::WrapCurrent() { return WrapCurrentWithThreadManager(ThreadManager::Instance()); }

bool Thread::WrapCurrentWithThreadManager(ThreadManager* manager) {
  if (has_os_thread_) return false;
  os_thread_ = pthread_self();
  has_os_thread_ = true;
  // Not owned, so Join will not join it and UnwrapCurrentThread may delete it.
  owned_.store(false);
  manager->SetCurrentThread(this);
  return true;
}

void Thread::UnwrapCurrent() {
  ThreadManager::Instance()->SetCurrentThread(nullptr);
  os_thread_ = pthread_t();
  has_os_thread_ = false;
}

// ---------------------------------------------------------------------------
// AutoThread

AutoThread::AutoThread() : Thread(SocketServer::CreateDefault(), /*do_init=*/false) {
  // Installs itself only when no Thread is current; otherwise it stays uninitialized and inactive.
  if (ThreadManager::Instance()->CurrentThread() == nullptr) {
    DoInit();
    ThreadManager::Instance()->SetCurrentThread(this);
  }
}

AutoThread::~AutoThread() {
  Stop();
  DoDestroy();
  // Clears the current thread only if it is still this object, so a Thread installed later by
  // someone else is kept.
  if (ThreadManager::Instance()->CurrentThread() == this) {
    ThreadManager::Instance()->SetCurrentThread(nullptr);
  }
}

}  // namespace rtc
