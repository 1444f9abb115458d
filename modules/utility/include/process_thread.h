// vrtc::ProcessThread: a thread that runs registered vrtc::Module objects when
// they are due, and one-shot tasks in between.
//
// Calls create two per call object ("ModuleProcessThread", "PacerThread");
// RTP modules, the pacer and estimators register on them.
//
//   std::unique_ptr<vrtc::ProcessThread> thread =
//       vrtc::ProcessThread::Create("ModuleProcessThread");
//   thread->RegisterModule(&rtp_module, RTC_FROM_HERE);
//   thread->Start();
//   thread->PostTask(vrtc::ToQueuedTask([] { ... }));
//   thread->WakeUp(&rtp_module);      // ask for its interval again, soon
//   thread->Stop();
#ifndef MODULES_UTILITY_INCLUDE_PROCESS_THREAD_H_
#define MODULES_UTILITY_INCLUDE_PROCESS_THREAD_H_

#include <memory>

#include "api/task_queue/queued_task.h"
#include "rtc_base/location.h"

namespace vrtc {

class Module;

class ProcessThread {
 public:
  virtual ~ProcessThread() = default;

  // `thread_name` must outlive the returned object.
  static std::unique_ptr<ProcessThread> Create(const char* thread_name);

  // Starts the thread; modules learn of it through ProcessThreadAttached.
  virtual void Start() = 0;
  // Returns once the thread's current pass has finished and it has exited;
  // modules are then told they are detached. The thread can start again.
  virtual void Stop() = 0;

  // Makes the thread ask `module` for its interval again and run it on the
  // next pass. Any thread.
  virtual void WakeUp(Module* module) = 0;

  // Runs `task` once on the thread, after the modules of the pass that finds
  // it; it is deleted after running, whatever Run() returns. Any thread.
  virtual void PostTask(std::unique_ptr<QueuedTask> task) = 0;

  // Adds `module`; registering it twice adds it twice. Any thread.
  virtual void RegisterModule(Module* module, const rtc::Location& from) = 0;
  // Removes every registration of `module`. Any thread.
  virtual void DeRegisterModule(Module* module) = 0;
};

}  // namespace vrtc

#endif  // MODULES_UTILITY_INCLUDE_PROCESS_THREAD_H_
