/*
 * Drives simulated task queues and process threads from one SimulatedClock. Each queue and process
 * thread registers itself with the controller as a Runner. RunUntilIdle keeps asking every runner
 * to run what is due at the current instant until a full pass runs nothing. AdvanceTime moves the
 * clock straight to the earliest time any runner reports, running work at each step until the end
 * time. A global atomic pointer gives repeating tasks the clock, which is why only one controller
 * may exist at a time.
 */
#include "test/time_controller.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <utility>

#include "modules/include/module.h"
#include "rtc_base/checks.h"
#include "rtc_base/task_utils/repeating_task.h"

namespace test {
namespace {

using time_controller_internal::Runner;

// A controller that steps through this many runs at one instant is spinning:
// some work re-posts itself with no delay for ever.
constexpr int kMaxRunsPerInstant = 1000000;

// Set by the controller's constructor and cleared by its destructor; the compare-exchange there
// makes a second live controller fail.
std::atomic<SimulatedClock*> clock_for_repeating_tasks{nullptr};

// A plain function, since it is passed as a function pointer; it may be called only while a
// controller is alive, because the pointer is null otherwise.
int64_t SimulatedMicros() { return clock_for_repeating_tasks.load()->NowUs(); }

class SimulatedTaskQueue final : public vrtc::TaskQueueBase, public Runner {
 public:
  SimulatedTaskQueue(SimulatedTimeController* controller, SimulatedClock* clock)
      : controller_(controller), clock_(clock) {
    controller_->Register(this);
  }

  void Delete() override {
    // A queue deleted from inside one of its own tasks would be freed while RunReady is still
    // looping over it.
    RTC_CHECK(!IsCurrent()) << "a task queue cannot delete itself";
    controller_->Unregister(this);
    // The destructor is private, so Delete, reached through TaskQueueDeleter, is the only way a
    // queue is destroyed.
    delete this;
  }

  void PostTask(std::unique_ptr<vrtc::QueuedTask> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_.push_back(std::move(task));
  }

  void PostDelayedTask(std::unique_ptr<vrtc::QueuedTask> task, uint32_t milliseconds) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The due time comes from the simulated clock when the task is posted: posted at 100000000 us
    // with 20 ms, the task is due at 100020000.
    const int64_t due_us = clock_->NowUs() + int64_t{milliseconds} * 1000;
    // The sequence number breaks ties, so tasks due at the same microsecond run in the order they
    // were posted.
    delayed_.emplace(std::make_pair(due_us, next_sequence_++), std::move(task));
  }

  int64_t NextRunUs() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ready_.empty()) return clock_->NowUs();
    // -1 means nothing is pending; the map's first key is the earliest due time.
    return delayed_.empty() ? -1 : delayed_.begin()->first.first;
  }

  bool RunReady(int64_t now_us) override {
    bool ran = false;
    while (true) {
      std::unique_ptr<vrtc::QueuedTask> task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Delayed tasks that fell due join the immediate ones in due order.
        while (!delayed_.empty() && delayed_.begin()->first.first <= now_us) {
          ready_.push_back(std::move(delayed_.begin()->second));
          delayed_.erase(delayed_.begin());
        }
        // The lock is held only while a task is taken, so a running task may post to this queue;
        // what it posts runs later in this same call.
        if (ready_.empty()) return ran;
        task = std::move(ready_.front());
        ready_.pop_front();
      }
      ran = true;
      // While the task runs, IsCurrent() and TaskQueueBase::Current() report this queue.
      CurrentTaskQueueSetter current(this);
      // A task returning false has passed itself on (a repeating task).
      if (!task->Run()) task.release();
    }
  }

 private:
  ~SimulatedTaskQueue() override = default;

  SimulatedTimeController* const controller_;
  SimulatedClock* const clock_;
  std::mutex mutex_;
  std::deque<std::unique_ptr<vrtc::QueuedTask>> ready_;
  std::map<std::pair<int64_t, uint64_t>, std::unique_ptr<vrtc::QueuedTask>> delayed_;
  uint64_t next_sequence_ = 0;
};

class SimulatedTaskQueueFactory final : public vrtc::TaskQueueFactory {
 public:
  SimulatedTaskQueueFactory(SimulatedTimeController* controller, SimulatedClock* clock)
      : controller_(controller), clock_(clock) {}
  std::unique_ptr<vrtc::TaskQueueBase, vrtc::TaskQueueDeleter> CreateTaskQueue(
      absl::string_view, Priority) const override {
    // The name and priority are ignored; every queue runs on the controller's single clock.
    return std::unique_ptr<vrtc::TaskQueueBase, vrtc::TaskQueueDeleter>(
        new SimulatedTaskQueue(controller_, clock_));
  }

 private:
  SimulatedTimeController* const controller_;
  SimulatedClock* const clock_;
};

// Mirrors the real process thread: a module is asked for its interval when
// registered and after each Process; WakeUp makes it due at once.
class SimulatedProcessThread final : public vrtc::ProcessThread, public Runner {
 public:
  SimulatedProcessThread(SimulatedTimeController* controller, SimulatedClock* clock)
      : controller_(controller), clock_(clock) {
    controller_->Register(this);
  }
  ~SimulatedProcessThread() override { controller_->Unregister(this); }

  void Start() override {
    // The modules are copied out and the lock released before ProcessThreadAttached, so a module
    // may call back into this thread, for example WakeUp, without deadlock.
    std::vector<vrtc::Module*> modules;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A second Start does nothing.
      if (started_) return;
      started_ = true;
      for (const Entry& entry : modules_) modules.push_back(entry.module);
    }
    for (vrtc::Module* module : modules) module->ProcessThreadAttached(this);
  }

  void Stop() override {
    std::vector<vrtc::Module*> modules;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!started_) return;
      started_ = false;
      for (const Entry& entry : modules_) modules.push_back(entry.module);
    }
    for (vrtc::Module* module : modules) module->ProcessThreadAttached(nullptr);
  }

  void WakeUp(vrtc::Module* module) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& entry : modules_) {
      // A module that is not registered is ignored; a registered one becomes due on the next pass.
      if (entry.module == module) entry.next_us = clock_->NowUs();
    }
  }

  void PostTask(std::unique_ptr<vrtc::QueuedTask> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }

  void RegisterModule(vrtc::Module* module, const rtc::Location&) override {
    bool started;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      started = started_;
    }
    // The attach call happens outside the lock. The new entry starts at kAskInterval, so its
    // interval is asked for on the next NextRunUs.
    if (started) module->ProcessThreadAttached(this);
    std::lock_guard<std::mutex> lock(mutex_);
    modules_.push_back({module, kAskInterval});
  }

  void DeRegisterModule(vrtc::Module* module) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      modules_.erase(std::remove_if(modules_.begin(), modules_.end(),
                                    [module](const Entry& e) { return e.module == module; }),
                     modules_.end());
    }
    // The module is told it is detached whether or not it was found.
    module->ProcessThreadAttached(nullptr);
  }

  int64_t NextRunUs() override {
    std::vector<vrtc::Module*> to_ask;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A stopped thread reports nothing due, so AdvanceTime does not stop for it.
      if (!started_) return -1;
      if (!tasks_.empty()) return clock_->NowUs();
      for (const Entry& entry : modules_) {
        if (entry.next_us == kAskInterval) to_ask.push_back(entry.module);
      }
    }
    // TimeUntilNextProcess is called outside the lock. At 100000000 us, an answer of 5 ms sets
    // next_us to 100005000.
    for (vrtc::Module* module : to_ask) SetNextRun(module, module->TimeUntilNextProcess());
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t next = -1;
    for (const Entry& entry : modules_) {
      if (entry.next_us != kAskInterval && (next < 0 || entry.next_us < next)) next = entry.next_us;
    }
    return next;
  }

  bool RunReady(int64_t now_us) override {
    bool ran = false;
    while (true) {
      std::unique_ptr<vrtc::QueuedTask> task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // While stopped, posted tasks stay queued and run once the thread is started. Tasks run
        // before modules.
        if (!started_ || tasks_.empty()) break;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      ran = true;
      if (!task->Run()) task.release();
    }
    // Each due module once per pass; one that is due again at once runs on
    // the next pass at the same instant.
    std::vector<vrtc::Module*> due;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!started_) return ran;
      for (const Entry& entry : modules_) {
        if (entry.next_us != kAskInterval && entry.next_us <= now_us) due.push_back(entry.module);
      }
    }
    for (vrtc::Module* module : due) {
      // A module deregistered by an earlier Process in this same pass is skipped.
      if (!IsRegistered(module)) continue;  // a module processed before it left
      module->Process();
      ran = true;
      SetNextRun(module, module->TimeUntilNextProcess());
    }
    return ran;
  }

 private:
  struct Entry {
    vrtc::Module* module;
    int64_t next_us;
  };
  // Marks a module whose interval has not been asked for yet; real due times are never negative.
  static constexpr int64_t kAskInterval = -1;

  bool IsRegistered(vrtc::Module* module) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(modules_.begin(), modules_.end(),
                       [module](const Entry& e) { return e.module == module; });
  }

  void SetNextRun(vrtc::Module* module, int64_t wait_ms) {
    // A module that asks to run again at once waits one millisecond, as the
    // real thread's wait would at least let the clock tick.
    const int64_t next_us = clock_->NowUs() + std::max<int64_t>(wait_ms, 1) * 1000;
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& entry : modules_) {
      if (entry.module == module) entry.next_us = next_us;
    }
  }

  SimulatedTimeController* const controller_;
  SimulatedClock* const clock_;
  std::mutex mutex_;
  bool started_ = false;
  std::vector<Entry> modules_;
  std::deque<std::unique_ptr<vrtc::QueuedTask>> tasks_;
};

}  // namespace

SimulatedTimeController::SimulatedTimeController(int64_t initial_ms)
    : clock_(initial_ms),
      factory_(std::make_unique<SimulatedTaskQueueFactory>(this, &clock_)) {
  SimulatedClock* expected = nullptr;
  RTC_CHECK(clock_for_repeating_tasks.compare_exchange_strong(expected, &clock_))
      << "one simulated time controller at a time";
  // From here on, repeating tasks read the time through SimulatedMicros.
  vrtc::vrtc_repeating_task_impl::SetDefaultClockForTesting(&SimulatedMicros);
}

SimulatedTimeController::~SimulatedTimeController() {
  // The clock function is unhooked before the pointer is cleared, so SimulatedMicros is not
  // reached while the pointer is null.
  vrtc::vrtc_repeating_task_impl::SetDefaultClockForTesting(nullptr);
  clock_for_repeating_tasks.store(nullptr);
}

std::unique_ptr<vrtc::ProcessThread> SimulatedTimeController::CreateProcessThread(const char*) {
  return std::make_unique<SimulatedProcessThread>(this, &clock_);
}

void SimulatedTimeController::Register(Runner* runner) {
  std::lock_guard<std::mutex> lock(mutex_);
  runners_.push_back(runner);
}

void SimulatedTimeController::Unregister(Runner* runner) {
  std::lock_guard<std::mutex> lock(mutex_);
  runners_.erase(std::remove(runners_.begin(), runners_.end(), runner), runners_.end());
}

bool SimulatedTimeController::IsRegistered(Runner* runner) {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::find(runners_.begin(), runners_.end(), runner) != runners_.end();
}

bool SimulatedTimeController::RunUntilIdle() {
  bool ran_any = false;
  for (int runs = 0;; ++runs) {
    // The clock never moves inside this loop, so the limit counts passes at a single instant.
    RTC_CHECK_LT(runs, kMaxRunsPerInstant) << "work keeps re-posting itself with no delay";
    std::vector<Runner*> runners;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Runners are copied under the lock; any created during a pass run on the next pass.
      runners = runners_;
    }
    bool ran = false;
    for (Runner* runner : runners) {
      // A task may have deleted a queue made before it in this pass.
      if (IsRegistered(runner)) ran = runner->RunReady(clock_.NowUs()) || ran;
    }
    // The return value is true when any pass ran something.
    if (!ran) return ran_any;
    ran_any = true;
  }
}

void SimulatedTimeController::AdvanceTime(vrtc::TimeDelta duration) {
  // The end time is fixed before any work runs: at 100000000 us, 50 ms gives 100050000.
  const int64_t end_us = clock_.NowUs() + duration.us();
  RunUntilIdle();
  while (true) {
    std::vector<Runner*> runners;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      runners = runners_;
    }
    int64_t next_us = -1;
    for (Runner* runner : runners) {
      const int64_t due = runner->NextRunUs();
      if (due >= 0 && (next_us < 0 || due < next_us)) next_us = due;
    }
    // The loop stops when nothing is pending or the next due time is past the end.
    if (next_us < 0 || next_us > end_us) break;
    if (next_us > clock_.NowUs()) {
      // The clock jumps straight to the next due time; no time in between is visited.
      clock_.AdvanceUs(next_us - clock_.NowUs());
    } else if (!RunUntilIdle()) {
      // Due now, yet a pass finds nothing to run: work that cannot run says
      // so. (Work due now that does run was posted from a thread of its
      // own, such as a codec's, after the last pass.)
      RTC_CHECK(false) << "work due now that no pass runs";
    }
    RunUntilIdle();
  }
  // After the last due work, the clock lands exactly on end_us, and a final pass runs whatever is
  // due at that instant.
  if (end_us > clock_.NowUs()) clock_.AdvanceUs(end_us - clock_.NowUs());
  RunUntilIdle();
}

}  // namespace test
