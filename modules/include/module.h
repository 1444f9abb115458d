// vrtc::Module: periodic work that a module process thread runs.
//
// Each module tells the thread how long until it wants Process() again; the
// thread sleeps until the earliest module is due.
//
//   class RtcpTimer : public vrtc::Module {
//     int64_t TimeUntilNextProcess() override { return next_ms_ - Now(); }
//     void Process() override { SendRtcp(); next_ms_ = Now() + 1000; }
//   };
//   process_thread->RegisterModule(&timer, RTC_FROM_HERE);
#ifndef MODULES_INCLUDE_MODULE_H_
#define MODULES_INCLUDE_MODULE_H_

#include <stdint.h>

namespace vrtc {

class ProcessThread;

class Module {
 public:
  // Milliseconds until the module wants Process(); negative means overdue.
  // Called on the process thread with its lock held.
  virtual int64_t TimeUntilNextProcess() = 0;

  // The periodic work, on the process thread with its lock held.
  virtual void Process() = 0;

  // The thread the module is now attached to, or null when detached. Called
  // when the module is registered with or removed from a running thread, and
  // when that thread starts or stops.
  virtual void ProcessThreadAttached(ProcessThread* /*process_thread*/) {}

 protected:
  virtual ~Module() = default;
};

}  // namespace vrtc

#endif  // MODULES_INCLUDE_MODULE_H_
