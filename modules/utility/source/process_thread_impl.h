// The vrtc::ProcessThread implementation over a platform thread and an event.
// Create instances through vrtc::ProcessThread::Create.
#ifndef MODULES_UTILITY_SOURCE_PROCESS_THREAD_IMPL_H_
#define MODULES_UTILITY_SOURCE_PROCESS_THREAD_IMPL_H_

#include <stdint.h>

#include <list>
#include <memory>
#include <queue>

#include "api/task_queue/queued_task.h"
#include "modules/include/module.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/event.h"
#include "rtc_base/location.h"
#include "rtc_base/platform_thread.h"
#include "rtc_base/synchronization/recursive_lock.h"

namespace vrtc {

class ProcessThreadImpl : public ProcessThread {
 public:
  // The longest sleep of a pass, whatever the modules say.
  static constexpr int64_t kMaxWaitMs = 60 * 1000;

  explicit ProcessThreadImpl(const char* thread_name);
  ~ProcessThreadImpl() override;

  void Start() override;
  void Stop() override;
  void WakeUp(Module* module) override;
  void PostTask(std::unique_ptr<QueuedTask> task) override;
  void RegisterModule(Module* module, const rtc::Location& from) override;
  void DeRegisterModule(Module* module) override;

 private:
  struct ModuleCallback {
    ModuleCallback(Module* module, const rtc::Location& location)
        : module(module), location(location) {}
    // Null once deregistered during a pass; the pass drops such records.
    Module* module;
    // Monotonic ms; 0: not computed yet, -1: run at once.
    int64_t next_callback = 0;
    const rtc::Location location;
  };

  static void Run(void* obj);
  // One pass over modules and tasks, then the wait; false once stopping.
  bool Process();

  rtc::RecursiveLock lock_;
  rtc::Event wake_up_;
  std::unique_ptr<rtc::PlatformThread> thread_;
  std::list<ModuleCallback> modules_;
  std::queue<std::unique_ptr<QueuedTask>> queue_;
  bool stop_ = false;
  // True while a pass walks the module list (process thread, lock held), so
  // a module that deregisters from inside Process() does not pull the record
  // out from under the walk.
  bool walking_modules_ = false;
  const char* const thread_name_;
};

}  // namespace vrtc

#endif  // MODULES_UTILITY_SOURCE_PROCESS_THREAD_IMPL_H_
