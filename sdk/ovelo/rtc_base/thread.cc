/*
 * Implements the engine's message thread, which is also a task queue. Posting threads push
 * closures under mutex_, either onto a FIFO of ready tasks or onto a heap of delayed tasks, and
 * then wake the socket server. The loop in ProcessMessages calls Get, which moves due delayed
 * tasks into the FIFO, hands out the front task, or sleeps on the socket server until the next due
 * time. Dispatch runs each task and times it. A thread-local pointer names the message thread of
 * each OS thread, and ThreadManager also makes that thread the current TaskQueueBase. Stop or
 * destruction sets the quit flag, joins, and destroys leftover tasks unrun.
 */
#include "rtc_base/thread.h"

#include <stdio.h>

#include <algorithm>

#include "rtc_base/checks.h"
#include "rtc_base/event.h"
#include "rtc_base/event_tracer.h"
#include "rtc_base/logging.h"
#include "rtc_base/platform_thread_types.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace ovelo {
namespace {

// Sentinel for "wait without a limit", used both for loop waits and as GetDelay's "nothing queued"
// result.
constexpr int kForever = -1;
constexpr int64_t kBlockingCallWarnAfterUs = 3 * kNumMicrosecsPerSec;

// Null means NowMs falls back to TimeMillis. SetClockForTesting replaces it from any thread, hence
// the atomic.
std::atomic<int64_t (*)()> g_clock{nullptr};
// The message thread that owns the calling OS thread. PreRun sets it and clears it again when Run
// returns.
thread_local Thread* t_current_thread = nullptr;

int64_t NowMs() {
  // This acquire load pairs with the release store in SetClockForTesting, so a newly installed
  // clock is seen whole.
  int64_t (*clock)() = g_clock.load(std::memory_order_acquire);
  return clock ? clock() : TimeMillis();
}

// Brackets a stretch of work with begin and end trace events when a tracer
// enables the category (never in production: nothing installs one).
class ScopedTraceEvent {
 public:
  // The category flag is read once here and once in the destructor, so a begin event is only
  // paired with an end event if the flag stays unchanged in between.
  ScopedTraceEvent(const unsigned char* category_enabled, const char* name)
      : category_enabled_(category_enabled), name_(name) {
    if (*category_enabled_) {
      vrtc::EventTracer::AddTraceEvent('B', category_enabled_, name_, 0, 0, nullptr, nullptr,
                                       nullptr, 0);
    }
  }
  ~ScopedTraceEvent() {
    if (*category_enabled_) {
      vrtc::EventTracer::AddTraceEvent('E', category_enabled_, name_, 0, 0, nullptr, nullptr,
                                       nullptr, 0);
    }
  }

 private:
  const unsigned char* const category_enabled_;
  const char* const name_;
};

// Sets the event when destroyed: after the closure holding it ran, or when
// a quitting thread dropped it unrun.
class SetOnDestroy {
 public:
  explicit SetOnDestroy(Event* event) : event_(event) {}
  // Moving the probe clears the source, so of all the copies the capture makes, only the last one
  // signals the event.
  SetOnDestroy(SetOnDestroy&& other) : event_(other.event_) { other.event_ = nullptr; }
  ~SetOnDestroy() {
    if (event_) event_->Set();
  }

 private:
  Event* event_;
};

}  // namespace

namespace thread_internal {
void SetClockForTesting(int64_t (*now_ms)()) { g_clock.store(now_ms, std::memory_order_release); }
}  // namespace thread_internal

ThreadManager* ThreadManager::Instance() {
  // Built on first use and never deleted, so the registry stays usable for threads destroyed
  // during static destruction.
  static ThreadManager* const manager = new ThreadManager();
  return manager;
}

void ThreadManager::Add(Thread* thread) {
  ThreadManager* manager = Instance();
  vrtc::ovelo::MutexLock lock(&manager->crit_);
  manager->message_queues_.push_back(thread);
}

void ThreadManager::Remove(Thread* thread) {
  ThreadManager* manager = Instance();
  vrtc::ovelo::MutexLock lock(&manager->crit_);
  // Only the first match is erased. A thread that is not registered is left alone.
  auto it = std::find(manager->message_queues_.begin(), manager->message_queues_.end(), thread);
  if (it != manager->message_queues_.end()) manager->message_queues_.erase(it);
}

Thread* ThreadManager::CurrentThread() { return t_current_thread; }

void ThreadManager::SetCurrentThread(Thread* thread) {
  // The old thread's CurrentTaskQueueSetter is released before the new one is made, so the two
  // registrations never overlap on one OS thread.
  if (t_current_thread) t_current_thread->UnregisterAsCurrent();
  t_current_thread = thread;
  if (thread) thread->RegisterAsCurrent();
}

void Thread::RegisterAsCurrent() {
  // While this setter lives, TaskQueueBase::Current() on this OS thread returns this thread.
  task_queue_registration_ = std::make_unique<CurrentTaskQueueSetter>(this);
}

void Thread::UnregisterAsCurrent() { task_queue_registration_.reset(); }

Thread::Thread(SocketServer* socket_server) : socket_server_(socket_server) {
  char buffer[30];
  // The 30-byte buffer holds "Thread 0x" plus a 64-bit pointer. snprintf truncates anything
  // longer.
  snprintf(buffer, sizeof(buffer), "Thread 0x%p", static_cast<void*>(this));
  name_ = buffer;
}

// This delegates first, so socket_server_ points into the object before own_socket_server_ takes
// ownership of it.
Thread::Thread(std::unique_ptr<SocketServer> socket_server) : Thread(socket_server.get()) {
  own_socket_server_ = std::move(socket_server);
}

std::unique_ptr<Thread> Thread::Create() {
  auto thread = std::make_unique<Thread>(std::make_unique<NullSocketServer>());
  ThreadManager::Add(thread.get());
  return thread;
}

Thread::~Thread() {
  // Stop is safe to call twice: Join returns at once when no OS thread is running, for example
  // after Delete has already stopped it.
  Stop();
  if (destroyed_) return;
  destroyed_ = true;
  ThreadManager::Remove(this);
  // Tasks still waiting are destroyed unrun, seeing this thread as their
  // current queue.
  std::queue<vrtc::ovelo::Task> messages;
  std::priority_queue<DelayedTask> delayed;
  {
    vrtc::ovelo::MutexLock lock(&mutex_);
    // The tasks are swapped out under the lock and destroyed only after it is released, so a
    // task's destructor that calls back into a method taking mutex_ cannot deadlock.
    messages.swap(messages_);
    delayed.swap(delayed_messages_);
  }
  {
    // Leftover tasks see this thread as Current() while they are destroyed, which matches what the
    // task-queue tests expect of deletion.
    CurrentTaskQueueSetter set_current(this);
    messages = {};
    delayed = {};
  }
  socket_server_ = nullptr;
}

bool Thread::SetName(absl::string_view name, const void* obj) {
  name_ = std::string(name);
  if (obj) {
    char buffer[30];
    // For example, SetName("worker", p) gives "worker 0x7f..." in the usual glibc pointer format.
    snprintf(buffer, sizeof(buffer), " 0x%p", obj);
    name_ += buffer;
  }
  return true;
}

bool Thread::Start() {
  if (IsRunning()) return false;
  // Clears a quit flag left over from an earlier Stop, so a stopped thread can be started again.
  Restart();
  // Builds the registry on the starting thread before PreRun calls into it.
  ThreadManager::Instance();
  owned_ = true;
  const int error_code = pthread_create(&thread_, nullptr, &PreRun, this);
  if (error_code != 0) {
    RTC_LOG(LS_ERROR) << "Unable to create pthread, error " << error_code;
    // Resets the handle so IsRunning stays false and Join will not try to join a thread that was
    // never created.
    thread_ = 0;
    return false;
  }
  return true;
}

void* Thread::PreRun(void* pv) {
  auto* thread = static_cast<Thread*>(pv);
  // Sets the thread-local pointer and the current task queue before any task runs, so tasks see
  // both.
  ThreadManager::Instance()->SetCurrentThread(thread);
  SetCurrentThreadName(thread->name_.c_str());
  thread->Run();
  ThreadManager::Instance()->SetCurrentThread(nullptr);
  return nullptr;
}

void Thread::Run() { ProcessMessages(kForever); }

void Thread::Delete() {
  Stop();
  delete this;
}

void Thread::Quit() {
  // The release store pairs with IsQuitting's acquire load. WakeUp then interrupts a socket-server
  // wait, so a sleeping loop notices the quit flag without waiting for its timeout.
  stop_.store(1, std::memory_order_release);
  socket_server_->WakeUp();
}

bool Thread::IsQuitting() { return stop_.load(std::memory_order_acquire) != 0; }

void Thread::Restart() { stop_.store(0, std::memory_order_release); }

bool Thread::IsProcessingMessages() {
  // owned_ starts true and this file never clears it.
  return (owned_ || ThreadManager::Instance()->CurrentThread() == this) && !IsQuitting();
}

void Thread::Stop() {
  Quit();
  Join();
}

void Thread::Join() {
  if (!IsRunning()) return;
  Thread* current = ThreadManager::Instance()->CurrentThread();
  // This only warns. The join still goes ahead.
  if (current && !current->blocking_calls_allowed_) {
    RTC_LOG(LS_WARNING) << "Waiting for the thread to join, but blocking calls have been "
                           "disallowed";
  }
  pthread_join(thread_, nullptr);
  // Zeroing the handle makes later Join calls return at once and lets Start run again.
  thread_ = 0;
}

void Thread::PostTask(vrtc::ovelo::Task task, const vrtc::ovelo::PostTaskTraits& /*traits*/,
                      const vrtc::ovelo::Location& /*location*/) {
  // A task posted during quit is returned without being queued, so it is destroyed unrun when this
  // call ends. BlockingCallImpl relies on this.
  if (IsQuitting()) return;
  {
    vrtc::ovelo::MutexLock lock(&mutex_);
    messages_.push(std::move(task));
  }
  // Wakes the loop after the lock is released, so the woken thread can take mutex_ straight away.
  socket_server_->WakeUp();
}

void Thread::PostDelayedTask(vrtc::ovelo::Task task, int64_t delay_us,
                             const vrtc::ovelo::PostDelayedTaskTraits& /*traits*/,
                             const vrtc::ovelo::Location& /*location*/) {
  if (IsQuitting()) return;
  // Rounds up to whole milliseconds: 0 µs gives 0 ms, 1 µs gives 1 ms and 1500 µs gives 2 ms, so
  // no task fires before its requested delay.
  const int64_t delay_ms = (delay_us + kNumMicrosecsPerMillisec - 1) / kNumMicrosecsPerMillisec;
  const int64_t run_time_ms = NowMs() + delay_ms;
  {
    vrtc::ovelo::MutexLock lock(&mutex_);
    // The sequence number breaks ties between equal run times, so two tasks due at the same
    // millisecond run in posting order.
    delayed_messages_.push(DelayedTask{delay_ms, run_time_ms, delayed_next_num_, std::move(task)});
    ++delayed_next_num_;
  }
  socket_server_->WakeUp();
}

int Thread::GetDelay() {
  vrtc::ovelo::MutexLock lock(&mutex_);
  if (!messages_.empty()) return 0;
  if (!delayed_messages_.empty()) {
    // A due or overdue delayed task reports 0 rather than a negative value.
    const int64_t delay = delayed_messages_.top().run_time_ms - NowMs();
    return static_cast<int>(std::max<int64_t>(0, delay));
  }
  return kForever;
}

absl::optional<vrtc::ovelo::Task> Thread::Get(int cms_wait) {
  const int64_t ms_start = NowMs();
  int64_t ms_current = ms_start;
  int64_t cms_elapsed = 0;
  while (true) {
    int64_t cms_delay_next = kForever;
    {
      vrtc::ovelo::MutexLock lock(&mutex_);
      // Moves every due delayed task into the FIFO in heap order (earliest time, then lowest
      // sequence). The task is moved out of the mutable top before pop destroys the empty shell.
      while (!delayed_messages_.empty()) {
        const DelayedTask& top = delayed_messages_.top();
        if (ms_current < top.run_time_ms) {
          cms_delay_next = top.run_time_ms - ms_current;
          break;
        }
        messages_.push(std::move(top.task));
        delayed_messages_.pop();
      }
      // Ready tasks are handed out even after Quit, because the quit flag is checked only once
      // nothing is ready. A quitting loop therefore still drains the tasks already due, and
      // delayed tasks that are not yet due are left for the destructor.
      if (!messages_.empty()) {
        vrtc::ovelo::Task task = std::move(messages_.front());
        messages_.pop();
        return task;
      }
    }
    if (IsQuitting()) break;

    int64_t cms_next;
    if (cms_wait == kForever) {
      cms_next = cms_delay_next;
    } else {
      // The wait is the shorter of what remains of the caller's budget and the time to the next
      // delayed task. For example, cms_wait 100, 30 ms elapsed and the next task due in 20 ms
      // gives a 20 ms wait.
      cms_next = std::max<int64_t>(0, cms_wait - cms_elapsed);
      if (cms_delay_next != kForever && cms_delay_next < cms_next) cms_next = cms_delay_next;
    }
    // The socket server takes microseconds, hence the scaling. A failed wait ends the call with no
    // task.
    if (!socket_server_->Wait(
            cms_next == kForever ? Event::kForever : cms_next * kNumMicrosecsPerMillisec, true)) {
      return absl::nullopt;
    }
    ms_current = NowMs();
    cms_elapsed = ms_current - ms_start;
    // Elapsed time is measured from the first call, so repeated wake-ups that bring no due task
    // still stop at the caller's limit.
    if (cms_wait != kForever && cms_elapsed >= cms_wait) return absl::nullopt;
  }
  return absl::nullopt;
}

void Thread::Dispatch(vrtc::ovelo::Task task) {
  static const unsigned char* const category = vrtc::EventTracer::GetCategoryEnabled("vrtc");
  ScopedTraceEvent trace(category, "Thread::Dispatch");
  const int64_t start_ms = NowMs();
  std::move(task)();
  const int64_t diff_ms = NowMs() - start_ms;
  // With the threshold at 50, a 70 ms task is logged and raises the threshold to 71, so a
  // following 60 ms task is not logged.
  if (diff_ms >= dispatch_warning_ms_) {
    RTC_LOG(LS_INFO) << "Message to " << name_ << " took " << diff_ms << "ms to dispatch.";
    // Only slower dispatches are reported from now on.
    dispatch_warning_ms_ = diff_ms + 1;
  }
}

bool Thread::ProcessMessages(int cms) {
  // ms_end is ignored when waiting forever, since cms_next then stays at -1 for every Get.
  const int64_t ms_end = cms == kForever ? 0 : NowMs() + cms;
  int64_t cms_next = cms;
  while (true) {
    absl::optional<vrtc::ovelo::Task> task = Get(static_cast<int>(cms_next));
    // A timeout reports true. Only a quit reports false.
    if (!task) return !IsQuitting();
    Dispatch(std::move(*task));
    if (cms != kForever) {
      cms_next = ms_end - NowMs();
      // For example, with cms 100, a task that ends 120 ms after the start gives cms_next -20, and
      // the call returns true without waiting again.
      if (cms_next < 0) return true;
    }
  }
}

void Thread::BlockingCallImpl(absl::FunctionRef<void()> functor) {
  static const unsigned char* const category = vrtc::EventTracer::GetCategoryEnabled("vrtc");
  ScopedTraceEvent trace(category, "Thread::BlockingCall");
  if (IsQuitting()) return;
  // Runs inline on the thread itself, because posting and then waiting would block the loop that
  // has to run the task.
  if (IsCurrent()) {
    functor();
    return;
  }
  Event done;
  // The event is set when the closure is destroyed, whether after it ran or when a quitting thread
  // drops it unrun, so the caller cannot wait forever on a rejected post.
  PostTask([functor, set_when_destroyed = SetOnDestroy(&done)] { functor(); });
  // Waits without limit, but logs a probable deadlock once 3 s have passed.
  done.Wait(Event::kForever, kBlockingCallWarnAfterUs);
}

}  // namespace ovelo
}  // namespace rtc
