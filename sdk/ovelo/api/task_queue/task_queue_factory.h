// Makes the audio engine library's task queues.
//
//   std::unique_ptr<vrtc::ovelo::TaskQueueFactory> factory =
//       vrtc::ovelo::CreateDefaultTaskQueueFactory();
//   auto queue = factory->CreateTaskQueue("AudioDeviceBufferTimer",
//                                         vrtc::ovelo::TaskQueueFactory::Priority::HIGH);
//   queue->PostTask([] { ... });
//   queue.reset();   // Delete: joins the queue's thread, drops what is left
#ifndef SDK_OVELO_API_TASK_QUEUE_TASK_QUEUE_FACTORY_H_
#define SDK_OVELO_API_TASK_QUEUE_TASK_QUEUE_FACTORY_H_

#include <memory>

#include "absl/strings/string_view.h"
#include "api/task_queue/task_queue_base.h"

namespace vrtc {
namespace ovelo {

class TaskQueueFactory {
 public:
  // The queue thread's priority: normal, realtime and low respectively.
  enum class Priority { NORMAL = 0, HIGH = 1, LOW = 2 };

  virtual ~TaskQueueFactory() = default;
  virtual std::unique_ptr<TaskQueueBase, TaskQueueDeleter> CreateTaskQueue(
      absl::string_view name, Priority priority) const = 0;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_API_TASK_QUEUE_TASK_QUEUE_FACTORY_H_
