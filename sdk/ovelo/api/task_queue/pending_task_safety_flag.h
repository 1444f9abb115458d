// Keeps tasks an object posted from running after the object is gone.
//
//   class Observer {
//     void OnChange() {
//       queue_->PostTask(vrtc::ovelo::SafeTask(safety_, [this] { Report(); }));
//     }
//     ~Observer() { safety_->SetNotAlive(); }
//     std::shared_ptr<vrtc::ovelo::TaskSafetyFlag> safety_ =
//         vrtc::ovelo::TaskSafetyFlag::Create();
//   };
//
// Each task holds a reference to the flag, which is freed with the last one;
// a task still queued when the owner marked the flag becomes empty.
#ifndef SDK_OVELO_API_TASK_QUEUE_PENDING_TASK_SAFETY_FLAG_H_
#define SDK_OVELO_API_TASK_QUEUE_PENDING_TASK_SAFETY_FLAG_H_

#include <atomic>
#include <memory>
#include <utility>

#include "api/task_queue/task_queue_base.h"

namespace vrtc {
namespace ovelo {

class TaskSafetyFlag {
 public:
  static std::shared_ptr<TaskSafetyFlag> Create() { return std::make_shared<TaskSafetyFlag>(); }

  bool alive() const { return alive_.load(std::memory_order_acquire); }
  void SetNotAlive() { alive_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> alive_{true};
};

// `body` wrapped to run only while `flag` is alive.
template <typename Closure>
Task SafeTask(std::shared_ptr<TaskSafetyFlag> flag, Closure&& body) {
  return [flag = std::move(flag), body = std::forward<Closure>(body)]() mutable {
    if (flag->alive()) std::move(body)();
  };
}

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_API_TASK_QUEUE_PENDING_TASK_SAFETY_FLAG_H_
