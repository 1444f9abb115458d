#include "rtc_base/task_queue_libevent.h"

#include <errno.h>
#include <event2/event.h>
#include <event2/event_compat.h>
#include <event2/event_struct.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include "absl/strings/string_view.h"
#include "api/task_queue/queued_task.h"
#include "api/task_queue/task_queue_base.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/platform_thread.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "rtc_base/time_utils.h"

namespace vrtc {
namespace {

// One-byte messages on the wake-up pipe.
constexpr char kQuit = 1;
constexpr char kRunTasks = 2;

using Priority = TaskQueueFactory::Priority;

void SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  RTC_CHECK(flags != -1);
  if ((flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Binds an event to a base; libevent keeps the callback and argument.
void EventAssign(struct event* ev, struct event_base* base, int fd, short events,
                 void (*callback)(int, short, void*), void* arg) {
  event_set(ev, fd, events, callback, arg);
  RTC_CHECK(0 == event_base_set(base, ev));
}

rtc::ThreadPriority TaskQueuePriorityToThreadPriority(Priority priority) {
  switch (priority) {
    case Priority::HIGH:
      return rtc::kRealtimePriority;
    case Priority::LOW:
      return rtc::kLowPriority;
    case Priority::NORMAL:
      return rtc::kNormalPriority;
  }
  return rtc::kNormalPriority;
}

class TaskQueueLibevent final : public TaskQueueBase {
 public:
  TaskQueueLibevent(absl::string_view queue_name, rtc::ThreadPriority priority);

  void Delete() override;
  void PostTask(std::unique_ptr<QueuedTask> task) override;
  void PostDelayedTask(std::unique_ptr<QueuedTask> task, uint32_t milliseconds) override;

 private:
  class SetTimerTask;
  struct TimerEvent;

  ~TaskQueueLibevent() override = default;

  static void ThreadMain(void* context);
  static void OnWakeup(int socket, short flags, void* context);
  static void RunTimer(int fd, short flags, void* context);

  // Writes one wake-up byte; false only on a failure other than a full pipe.
  bool WriteWakeup(char message);

  bool is_active_ = true;
  int wakeup_pipe_in_ = -1;
  int wakeup_pipe_out_ = -1;
  event_base* event_base_;
  event wakeup_event_;
  rtc::PlatformThread thread_;
  rtc::RecursiveLock pending_lock_;
  // Tasks posted for immediate running, first in first out.
  std::deque<std::unique_ptr<QueuedTask>> pending_;
  // True from the post that found no wake-up outstanding until the queue
  // thread takes the pending tasks: while set, posts write no further byte,
  // so the pipe holds at most one run message and can never fill up.
  bool wakeup_outstanding_ = false;
  // Set by Delete(): no pending task runs any more.
  bool quit_requested_ = false;
  // Touched only on the queue's own thread.
  std::list<TimerEvent*> pending_timers_;
};

struct TaskQueueLibevent::TimerEvent {
  TimerEvent(TaskQueueLibevent* task_queue, std::unique_ptr<QueuedTask> task)
      : task_queue(task_queue), task(std::move(task)) {}
  ~TimerEvent() { event_del(&ev); }

  event ev;
  TaskQueueLibevent* task_queue;
  std::unique_ptr<QueuedTask> task;
};

// Carries a delayed post from another thread onto the queue's thread, where
// timers live, and takes the time the hop took off the delay.
class TaskQueueLibevent::SetTimerTask : public QueuedTask {
 public:
  SetTimerTask(std::unique_ptr<QueuedTask> task, uint32_t milliseconds)
      : task_(std::move(task)),
        milliseconds_(milliseconds),
        posted_(static_cast<uint32_t>(rtc::MonotonicMillis())) {}

 private:
  bool Run() override {
    const uint32_t elapsed = static_cast<uint32_t>(rtc::MonotonicMillis()) - posted_;
    const uint32_t remaining = milliseconds_ < elapsed ? 0 : milliseconds_ - elapsed;
    TaskQueueBase::Current()->PostDelayedTask(std::move(task_), remaining);
    return true;
  }

  std::unique_ptr<QueuedTask> task_;
  const uint32_t milliseconds_;
  const uint32_t posted_;
};

TaskQueueLibevent::TaskQueueLibevent(absl::string_view queue_name,
                                     rtc::ThreadPriority priority)
    : event_base_(event_base_new()), thread_(&ThreadMain, this, queue_name, priority) {
  RTC_CHECK(event_base_ != nullptr);
  int fds[2];
  RTC_CHECK(pipe(fds) == 0);
  SetNonBlocking(fds[0]);
  SetNonBlocking(fds[1]);
  wakeup_pipe_out_ = fds[0];
  wakeup_pipe_in_ = fds[1];

  EventAssign(&wakeup_event_, event_base_, wakeup_pipe_out_, EV_READ | EV_PERSIST, OnWakeup,
              this);
  event_add(&wakeup_event_, nullptr);
  thread_.Start();
}

void TaskQueueLibevent::Delete() {
  RTC_DCHECK(!IsCurrent());
  {
    rtc::RecursiveLockScope lock(&pending_lock_);
    quit_requested_ = true;
  }
  char message = kQuit;
  while (write(wakeup_pipe_in_, &message, sizeof(message)) != sizeof(message)) {
    RTC_CHECK_EQ(EAGAIN, errno);
    struct timespec ts = {0, 1000000};
    nanosleep(&ts, nullptr);
  }

  thread_.Stop();

  event_del(&wakeup_event_);

  // Writing to a pipe whose reader is gone raises SIGPIPE; keep the calling
  // thread from being killed by a late writer while the ends are closed.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  close(wakeup_pipe_in_);
  close(wakeup_pipe_out_);
  wakeup_pipe_in_ = -1;
  wakeup_pipe_out_ = -1;

  event_base_free(event_base_);
  delete this;
}

bool TaskQueueLibevent::WriteWakeup(char message) {
  while (true) {
    const ssize_t written = write(wakeup_pipe_in_, &message, sizeof(message));
    if (written == sizeof(message)) return true;
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EAGAIN) {
      // Cannot happen while at most one run message is outstanding, but a
      // full pipe is no reason to lose a task: wait for the reader.
      struct timespec ts = {0, 1000000};
      nanosleep(&ts, nullptr);
      continue;
    }
    return false;
  }
}

void TaskQueueLibevent::PostTask(std::unique_ptr<QueuedTask> task) {
  QueuedTask* const task_id = task.get();
  bool write_wakeup = false;
  {
    rtc::RecursiveLockScope lock(&pending_lock_);
    pending_.push_back(std::move(task));
    if (!wakeup_outstanding_) {
      wakeup_outstanding_ = true;
      write_wakeup = true;
    }
  }
  if (!write_wakeup || WriteWakeup(kRunTasks)) return;

  // The pipe is broken: nothing will ever take this task.
  RTC_LOG(LS_WARNING) << "Failed to queue task.";
  rtc::RecursiveLockScope lock(&pending_lock_);
  wakeup_outstanding_ = false;
  for (auto it = pending_.begin(); it != pending_.end();) {
    it = it->get() == task_id ? pending_.erase(it) : std::next(it);
  }
}

void TaskQueueLibevent::PostDelayedTask(std::unique_ptr<QueuedTask> task,
                                        uint32_t milliseconds) {
  if (IsCurrent()) {
    TimerEvent* timer = new TimerEvent(this, std::move(task));
    EventAssign(&timer->ev, event_base_, -1, 0, &TaskQueueLibevent::RunTimer, timer);
    pending_timers_.push_back(timer);
    timeval tv = {static_cast<time_t>(milliseconds / 1000),
                  static_cast<suseconds_t>((milliseconds % 1000) * 1000)};
    event_add(&timer->ev, &tv);
  } else {
    PostTask(std::make_unique<SetTimerTask>(std::move(task), milliseconds));
  }
}

void TaskQueueLibevent::ThreadMain(void* context) {
  TaskQueueLibevent* me = static_cast<TaskQueueLibevent*>(context);
  {
    CurrentTaskQueueSetter set_current(me);
    while (me->is_active_) event_base_loop(me->event_base_, 0);
  }
  for (TimerEvent* timer : me->pending_timers_) delete timer;
  me->pending_timers_.clear();
}

void TaskQueueLibevent::OnWakeup(int socket, short /*flags*/, void* context) {
  TaskQueueLibevent* me = static_cast<TaskQueueLibevent*>(context);
  RTC_DCHECK(me->wakeup_pipe_out_ == socket);
  char buf;
  RTC_CHECK(sizeof(buf) == read(socket, &buf, sizeof(buf)));
  switch (buf) {
    case kQuit:
      me->is_active_ = false;
      event_base_loopbreak(me->event_base_);
      break;
    case kRunTasks: {
      // Take the tasks posted so far; later posts write a new byte. Tasks run
      // one by one without the lock, and none once the queue is being
      // deleted (those left are deleted with the queue).
      std::deque<std::unique_ptr<QueuedTask>> batch;
      {
        rtc::RecursiveLockScope lock(&me->pending_lock_);
        me->wakeup_outstanding_ = false;
        if (me->quit_requested_) break;
        batch.swap(me->pending_);
      }
      while (!batch.empty()) {
        std::unique_ptr<QueuedTask> task = std::move(batch.front());
        batch.pop_front();
        if (!task->Run()) task.release();
        if (batch.empty()) break;
        rtc::RecursiveLockScope lock(&me->pending_lock_);
        if (me->quit_requested_) {
          // Hand the rest back, ahead of anything posted meanwhile, so the
          // destruction deletes them in one place.
          while (!batch.empty()) {
            me->pending_.push_front(std::move(batch.back()));
            batch.pop_back();
          }
        }
      }
      break;
    }
    default:
      RTC_DCHECK(false) << "unknown wake-up message " << static_cast<int>(buf);
      break;
  }
}

void TaskQueueLibevent::RunTimer(int /*fd*/, short /*flags*/, void* context) {
  TimerEvent* timer = static_cast<TimerEvent*>(context);
  if (!timer->task->Run()) timer->task.release();
  timer->task_queue->pending_timers_.remove(timer);
  delete timer;
}

class TaskQueueLibeventFactory final : public TaskQueueFactory {
 public:
  std::unique_ptr<TaskQueueBase, TaskQueueDeleter> CreateTaskQueue(
      absl::string_view name, Priority priority) const override {
    return std::unique_ptr<TaskQueueBase, TaskQueueDeleter>(
        new TaskQueueLibevent(name, TaskQueuePriorityToThreadPriority(priority)));
  }
};

}  // namespace

std::unique_ptr<TaskQueueFactory> CreateTaskQueueLibeventFactory() {
  return std::make_unique<TaskQueueLibeventFactory>();
}

}  // namespace vrtc
