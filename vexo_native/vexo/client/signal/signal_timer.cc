/*
 * Runs an action once on a set rtc::Thread after a delay. The posted task and the timer share one
 * locked State, so Stop or destruction on another thread keeps the action from starting and waits
 * for one already running.
 */
#include "vexo_native/vexo/client/signal/signal_timer.h"

#include <utility>

namespace vexo {
namespace client {
namespace signal {

Timer::Timer(int32_t delay_ms, std::function<void()> action)
    : delay_ms_(delay_ms), state_(std::make_shared<State>()) {
  state_->action = std::move(action);
}

Timer::~Timer() { Stop(); }

void Timer::Stop() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->stopped = true;
  state_->action = nullptr;  // releases what the action captured
}

void Timer::Start() {
  // Without set_thread nothing is posted and the action never runs.
  if (thread_ == nullptr) return;
  std::shared_ptr<State> state = state_;
  thread_->PostDelayedTask(
      RTC_FROM_HERE,
      [state] {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (!state->stopped && state->action) {
          state->stopped = true;  // one shot
          state->action();
        }
      },
      delay_ms_ < 0 ? 0 : delay_ms_);
}

}  // namespace signal
}  // namespace client
}  // namespace vexo
