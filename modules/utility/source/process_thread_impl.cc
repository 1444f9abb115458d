#include "modules/utility/source/process_thread_impl.h"

#include <limits>
#include <utility>

#include "rtc_base/checks.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/trace_event.h"

namespace vrtc {

namespace {

// The next due time from an interval: overdue modules are due now; an idle
// module answering the largest interval is due never (no overflow).
int64_t GetNextCallbackTime(Module* module, int64_t time_now) {
  const int64_t interval = module->TimeUntilNextProcess();
  if (interval < 0) return time_now;
  if (interval > std::numeric_limits<int64_t>::max() - time_now) {
    return std::numeric_limits<int64_t>::max();
  }
  return time_now + interval;
}

}  // namespace

std::unique_ptr<ProcessThread> ProcessThread::Create(const char* thread_name) {
  return std::make_unique<ProcessThreadImpl>(thread_name);
}

ProcessThreadImpl::ProcessThreadImpl(const char* thread_name)
    : wake_up_(false, false), thread_name_(thread_name) {}

ProcessThreadImpl::~ProcessThreadImpl() {
  RTC_DCHECK(!thread_) << "Stop() the process thread before destroying it";
  // Tasks that never ran are deleted with the queue.
}

void ProcessThreadImpl::Start() {
  if (thread_) return;
  {
    rtc::RecursiveLockScope lock(&lock_);
    for (ModuleCallback& m : modules_) m.module->ProcessThreadAttached(this);
  }
  thread_ = std::make_unique<rtc::PlatformThread>(&ProcessThreadImpl::Run, this, thread_name_,
                                                  rtc::kNormalPriority);
  thread_->Start();
}

void ProcessThreadImpl::Stop() {
  if (!thread_) return;
  RTC_DCHECK(!rtc::IsThreadRefEqual(thread_->GetThreadRef(), rtc::CurrentThreadRef()))
      << "the process thread cannot stop itself";
  {
    rtc::RecursiveLockScope lock(&lock_);
    stop_ = true;
  }
  wake_up_.Set();
  thread_->Stop();
  {
    rtc::RecursiveLockScope lock(&lock_);
    stop_ = false;
  }
  thread_.reset();
  rtc::RecursiveLockScope lock(&lock_);
  for (ModuleCallback& m : modules_) m.module->ProcessThreadAttached(nullptr);
}

void ProcessThreadImpl::WakeUp(Module* module) {
  {
    rtc::RecursiveLockScope lock(&lock_);
    for (ModuleCallback& m : modules_) {
      if (m.module == module) m.next_callback = -1;
    }
  }
  wake_up_.Set();
}

void ProcessThreadImpl::PostTask(std::unique_ptr<QueuedTask> task) {
  {
    rtc::RecursiveLockScope lock(&lock_);
    queue_.push(std::move(task));
  }
  wake_up_.Set();
}

void ProcessThreadImpl::RegisterModule(Module* module, const rtc::Location& from) {
  RTC_DCHECK(module);
  // Told first, so the module knows its thread before it can be called.
  if (thread_) module->ProcessThreadAttached(this);
  {
    rtc::RecursiveLockScope lock(&lock_);
    modules_.emplace_back(module, from);
  }
  // The new module's interval is asked on the next pass.
  wake_up_.Set();
}

void ProcessThreadImpl::DeRegisterModule(Module* module) {
  RTC_DCHECK(module);
  {
    rtc::RecursiveLockScope lock(&lock_);
    if (walking_modules_) {
      for (ModuleCallback& m : modules_) {
        if (m.module == module) m.module = nullptr;
      }
    } else {
      modules_.remove_if([module](const ModuleCallback& m) { return m.module == module; });
    }
  }
  module->ProcessThreadAttached(nullptr);
}

void ProcessThreadImpl::Run(void* obj) {
  ProcessThreadImpl* impl = static_cast<ProcessThreadImpl*>(obj);
  while (impl->Process()) {
  }
}

bool ProcessThreadImpl::Process() {
  TRACE_EVENT1("vrtc", "ProcessThreadImpl", "name", thread_name_);
  int64_t now = rtc::MonotonicMillis();
  int64_t next_checkpoint = now + kMaxWaitMs;

  {
    rtc::RecursiveLockScope lock(&lock_);
    if (stop_) return false;

    walking_modules_ = true;
    for (ModuleCallback& m : modules_) {
      if (m.module == nullptr) continue;
      // A fresh registration: ask for its interval first.
      if (m.next_callback == 0) m.next_callback = GetNextCallbackTime(m.module, now);

      if (m.next_callback <= now || m.next_callback == -1) {
        {
          TRACE_EVENT2("vrtc", "ModuleProcess", "function", m.location.function_name(),
                       "file", m.location.file_and_line());
          m.module->Process();
        }
        // The module may have deregistered itself from inside Process().
        if (m.module == nullptr) continue;
        // Process() may have taken a while; measure from after it.
        const int64_t new_now = rtc::MonotonicMillis();
        m.next_callback = GetNextCallbackTime(m.module, new_now);
      }

      if (m.next_callback < next_checkpoint) next_checkpoint = m.next_callback;
    }
    walking_modules_ = false;
    modules_.remove_if([](const ModuleCallback& m) { return m.module == nullptr; });

    while (!queue_.empty()) {
      std::unique_ptr<QueuedTask> task = std::move(queue_.front());
      queue_.pop();
      lock_.Leave();
      // Deleted after running, whatever Run() says.
      task->Run();
      task.reset();
      lock_.Enter();
    }
  }

  const int64_t time_to_wait = next_checkpoint - rtc::MonotonicMillis();
  if (time_to_wait > 0) wake_up_.Wait(static_cast<int>(time_to_wait));

  return true;
}

}  // namespace vrtc
