// test::SimulatedTimeController: task queues and module process threads that
// run on the test's own thread, only when the test moves the simulated clock.
// Code that takes a TaskQueueFactory and a ProcessThread (the send transport
// controller, the pacer, a receiver's feedback proxy) then runs a minute of
// simulated time in milliseconds of real time, with no sleeping and the same
// order of events on every machine.
//
//   test::SimulatedTimeController time(/*initial_ms=*/100000);
//   vrtc::RtpTransportControllerSend send(time.clock(), nullptr, nullptr, nullptr,
//       constraints, time.CreateProcessThread("PacerThread"), time.task_queue_factory());
//   send.OnNetworkAvailability(true);
//   time.AdvanceTimeMs(0);      // runs what is due now
//   time.AdvanceTimeMs(500);    // and everything falling due in the next 500 ms
//
// Tasks may be posted from any thread; they run only inside AdvanceTime, on
// the thread calling it, with their queue current. A process thread runs its
// modules and posted tasks only between Start() and Stop(). Repeating tasks
// that name no clock of their own follow the simulated clock while the
// controller lives, so only one controller may exist at a time.
#ifndef TEST_TIME_CONTROLLER_H_
#define TEST_TIME_CONTROLLER_H_

#include <stdint.h>

#include <memory>
#include <mutex>
#include <vector>

#include "api/task_queue/task_queue_factory.h"
#include "api/units/time_delta.h"
#include "modules/utility/include/process_thread.h"
#include "test/simulated_clock.h"

namespace test {

namespace time_controller_internal {
// Something holding work that falls due at simulated times.
class Runner {
 public:
  virtual ~Runner() = default;
  // The earliest time in microseconds at which work is due, or -1 for none.
  virtual int64_t NextRunUs() = 0;
  // Runs the work due at `now_us`; false when there was none.
  virtual bool RunReady(int64_t now_us) = 0;
};
}  // namespace time_controller_internal

class SimulatedTimeController {
 public:
  explicit SimulatedTimeController(int64_t initial_ms);
  ~SimulatedTimeController();
  SimulatedTimeController(const SimulatedTimeController&) = delete;
  SimulatedTimeController& operator=(const SimulatedTimeController&) = delete;

  SimulatedClock* clock() { return &clock_; }
  vrtc::TaskQueueFactory* task_queue_factory() { return factory_.get(); }
  std::unique_ptr<vrtc::ProcessThread> CreateProcessThread(const char* name);

  // Runs everything due now, then steps the clock from one due time to the
  // next within `duration`, running what falls due at each; the clock ends
  // exactly `duration` later. A zero duration runs only what is due now.
  void AdvanceTime(vrtc::TimeDelta duration);
  void AdvanceTimeMs(int64_t ms) { AdvanceTime(vrtc::TimeDelta::Millis(ms)); }

  // Used by the queues and process threads this controller made.
  void Register(time_controller_internal::Runner* runner);
  void Unregister(time_controller_internal::Runner* runner);

 private:
  // Runs what is due until a pass runs nothing; true if anything ran.
  bool RunUntilIdle();
  bool IsRegistered(time_controller_internal::Runner* runner);

  SimulatedClock clock_;
  std::unique_ptr<vrtc::TaskQueueFactory> factory_;
  std::mutex mutex_;
  std::vector<time_controller_internal::Runner*> runners_;
};

}  // namespace test

#endif  // TEST_TIME_CONTROLLER_H_
