// A one-shot timer on an rtc::Thread: Start posts one delayed task; when it
// comes due the action runs on that thread unless the timer was stopped or
// destroyed first.
//
//   auto timer = std::make_unique<Timer>(5000, [this, id] { OnMessageTimeout(id); });
//   timer->set_thread(signal_thread);
//   timer->Start();
//   timer.reset();   // cancelled
//
// Stop and destruction may run on any thread, also while the due task is
// running on the timer's thread: they wait for a running action to finish,
// and no action starts afterwards. The action must therefore not destroy its
// own timer; it should only hand the work on (post a task).
#ifndef VEXO_CLIENT_SIGNAL_SIGNAL_TIMER_H_
#define VEXO_CLIENT_SIGNAL_SIGNAL_TIMER_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <mutex>

#include "rtc_base/thread.h"

namespace vexo {
namespace client {
namespace signal {

class Timer {
 public:
  Timer(int32_t delay_ms, std::function<void()> action);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void set_thread(rtc::Thread* thread) { thread_ = thread; }
  void Start();
  void Stop();

 private:
  // Shared with the posted task, so that the task never touches a destroyed
  // timer.
  struct State {
    std::mutex mutex;
    bool stopped = false;
    std::function<void()> action;
  };

  const int32_t delay_ms_;
  const std::shared_ptr<State> state_;
  rtc::Thread* thread_ = nullptr;
};

}  // namespace signal
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_SIGNAL_SIGNAL_TIMER_H_
