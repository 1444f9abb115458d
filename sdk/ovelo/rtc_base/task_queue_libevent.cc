// A task queue whose thread runs a libevent loop. Posting threads wake it
// with one byte on a pipe; delayed tasks are libevent timers, armed on the
// queue's own thread only (libevent's base is not shared between threads).
#include <errno.h>
#include <event2/event.h>
#include <event2/event_compat.h>
#include <event2/event_struct.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <memory>
#include <utility>

#include "absl/container/inlined_vector.h"
#include "absl/strings/string_view.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "api/task_queue/task_queue_base.h"
#include "rtc_base/checks.h"
#include "rtc_base/event.h"
#include "rtc_base/internal/task_queue_internal.h"
#include "rtc_base/platform_thread.h"
#include "rtc_base/synchronization/mutex.h"
#include "rtc_base/time_utils.h"

namespace vrtc {
namespace ovelo {
namespace {

// One-byte messages on the wake-up pipe.
constexpr char kQuit = 1;
constexpr char kRunTasks = 2;
constexpr int64_t kForever = rtc::ovelo::Event::kForever;

std::atomic<uint64_t> g_wakeup_bytes_written{0};

void SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  RTC_CHECK(flags != -1);
  if ((flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void EventAssign(struct event* ev, struct event_base* base, int fd, short events,
                 void (*callback)(int, short, void*), void* arg) {
  event_set(ev, fd, events, callback, arg);
  RTC_CHECK(0 == event_base_set(base, ev));
}

class TaskQueueLibevent final : public TaskQueueBase {
 public:
  TaskQueueLibevent(absl::string_view name, rtc::ovelo::ThreadPriority priority);

  using TaskQueueBase::PostDelayedTask;
  using TaskQueueBase::PostTask;

  void Delete() override;
  void PostTask(Task task, const PostTaskTraits& traits, const Location& location) override;
  void PostDelayedTask(Task task, int64_t delay_us, const PostDelayedTaskTraits& traits,
                       const Location& location) override;

 private:
  struct TimerEvent {
    TimerEvent(TaskQueueLibevent* queue, Task task) : queue(queue), task(std::move(task)) {}
    ~TimerEvent() { event_del(&ev); }
    struct event ev;
    TaskQueueLibevent* const queue;
    Task task;
  };

  ~TaskQueueLibevent() override = default;

  void ThreadMain();
  void ArmTimer(Task task, int64_t delay_us);
  static void OnWakeup(int socket, short flags, void* context);
  static void RunTimer(int fd, short flags, void* context);

  // Touched only on the queue's thread.
  bool is_active_ = true;
  int wakeup_pipe_in_ = -1;
  int wakeup_pipe_out_ = -1;
  struct event_base* event_base_;
  struct event wakeup_event_;
  std::list<TimerEvent*> pending_timers_;

  vrtc::ovelo::Mutex pending_lock_;
  absl::InlinedVector<Task, 4> pending_;

  rtc::ovelo::PlatformThread thread_;
};

TaskQueueLibevent::TaskQueueLibevent(absl::string_view name, rtc::ovelo::ThreadPriority priority)
    : event_base_(event_base_new()) {
  int fds[2];
  RTC_CHECK(pipe(fds) == 0);
  SetNonBlocking(fds[0]);
  SetNonBlocking(fds[1]);
  wakeup_pipe_out_ = fds[0];
  wakeup_pipe_in_ = fds[1];
  EventAssign(&wakeup_event_, event_base_, wakeup_pipe_out_, EV_READ | EV_PERSIST, &OnWakeup,
              this);
  event_add(&wakeup_event_, nullptr);
  thread_ = rtc::ovelo::PlatformThread::SpawnThread(
      [this] { ThreadMain(); }, std::string(name),
      rtc::ovelo::ThreadAttributes().SetPriority(priority), /*joinable=*/true);
}

void TaskQueueLibevent::ThreadMain() {
  {
    CurrentTaskQueueSetter set_current(this);
    while (is_active_) event_base_loop(event_base_, 0);
    // Tasks still waiting are destroyed unrun, with this queue still current
    // for their destructors.
    absl::InlinedVector<Task, 4> left;
    {
      vrtc::ovelo::MutexLock lock(&pending_lock_);
      left.swap(pending_);
    }
  }
  for (TimerEvent* timer : pending_timers_) delete timer;
  pending_timers_.clear();
}

void TaskQueueLibevent::Delete() {
  RTC_DCHECK(!IsCurrent());
  const char message = kQuit;
  while (write(wakeup_pipe_in_, &message, sizeof(message)) != sizeof(message)) {
    RTC_CHECK_EQ(EAGAIN, errno);
    struct timespec one_ms = {0, 1000000};
    nanosleep(&one_ms, nullptr);
  }
  thread_.Finalize();
  event_del(&wakeup_event_);
  // A reader gone from the pipe must not kill the process with SIGPIPE.
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &block, nullptr);
  close(wakeup_pipe_in_);
  close(wakeup_pipe_out_);
  wakeup_pipe_in_ = -1;
  wakeup_pipe_out_ = -1;
  event_base_free(event_base_);
  delete this;
}

void TaskQueueLibevent::PostTask(Task task, const PostTaskTraits& /*traits*/,
                                 const Location& /*location*/) {
  {
    vrtc::ovelo::MutexLock lock(&pending_lock_);
    const bool had_pending = !pending_.empty();
    pending_.push_back(std::move(task));
    // A wake-up byte is already on its way, or the thread has not drained
    // the list yet: it will see this task too.
    if (had_pending) return;
  }
  const char message = kRunTasks;
  RTC_CHECK(write(wakeup_pipe_in_, &message, sizeof(message)) == sizeof(message));
  g_wakeup_bytes_written.fetch_add(1, std::memory_order_relaxed);
}

void TaskQueueLibevent::PostDelayedTask(Task task, int64_t delay_us,
                                        const PostDelayedTaskTraits& /*traits*/,
                                        const Location& /*location*/) {
  if (IsCurrent()) {
    ArmTimer(std::move(task), delay_us);
    return;
  }
  // The timer is armed on the queue's thread; the time the forwarding task
  // waited is taken off the delay.
  const int64_t posted_us = rtc::ovelo::TimeMicros();
  PostTask([this, task = std::move(task), delay_us, posted_us]() mutable {
    int64_t remaining_us = delay_us;
    if (delay_us != kForever) {
      remaining_us = std::max<int64_t>(0, delay_us - (rtc::ovelo::TimeMicros() - posted_us));
    }
    ArmTimer(std::move(task), remaining_us);
  });
}

void TaskQueueLibevent::ArmTimer(Task task, int64_t delay_us) {
  auto* timer = new TimerEvent(this, std::move(task));
  EventAssign(&timer->ev, event_base_, -1, 0, &RunTimer, timer);
  pending_timers_.push_back(timer);
  // A task that waits for ever is kept (and destroyed with the queue) but
  // never armed.
  if (delay_us == kForever) return;
  struct timeval tv;
  tv.tv_sec = static_cast<time_t>(delay_us / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(delay_us % 1000000);
  event_add(&timer->ev, &tv);
}

void TaskQueueLibevent::OnWakeup(int socket, short /*flags*/, void* context) {
  auto* me = static_cast<TaskQueueLibevent*>(context);
  char buf;
  RTC_CHECK(sizeof(buf) == read(socket, &buf, sizeof(buf)));
  switch (buf) {
    case kQuit:
      me->is_active_ = false;
      event_base_loopbreak(me->event_base_);
      break;
    case kRunTasks: {
      absl::InlinedVector<Task, 4> tasks;
      {
        vrtc::ovelo::MutexLock lock(&me->pending_lock_);
        tasks.swap(me->pending_);
      }
      for (Task& task : tasks) {
        std::move(task)();
        // Destroyed before the next one runs.
        task = nullptr;
      }
      break;
    }
    default:
      break;
  }
}

void TaskQueueLibevent::RunTimer(int /*fd*/, short /*flags*/, void* context) {
  auto* timer = static_cast<TimerEvent*>(context);
  std::move(timer->task)();
  timer->queue->pending_timers_.remove(timer);
  delete timer;
}

class TaskQueueLibeventFactory final : public TaskQueueFactory {
 public:
  std::unique_ptr<TaskQueueBase, TaskQueueDeleter> CreateTaskQueue(
      absl::string_view name, Priority priority) const override {
    return std::unique_ptr<TaskQueueBase, TaskQueueDeleter>(
        new TaskQueueLibevent(name, task_queue_internal::ThreadPriorityFor(priority)));
  }
};

}  // namespace

std::unique_ptr<TaskQueueFactory> CreateTaskQueueLibeventFactory() {
  return std::make_unique<TaskQueueLibeventFactory>();
}

namespace task_queue_internal {
uint64_t LibeventWakeupBytesWritten() {
  return g_wakeup_bytes_written.load(std::memory_order_relaxed);
}
}  // namespace task_queue_internal

}  // namespace ovelo
}  // namespace vrtc
