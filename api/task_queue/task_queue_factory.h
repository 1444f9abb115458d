// vrtc::TaskQueueFactory: makes named task queues at a priority.
//
//   std::unique_ptr<vrtc::TaskQueueFactory> factory =
//       vrtc::CreateDefaultTaskQueueFactory();
//   auto queue = factory->CreateTaskQueue("DecodingQueue",
//                                         vrtc::TaskQueueFactory::Priority::HIGH);
#ifndef API_TASK_QUEUE_TASK_QUEUE_FACTORY_H_
#define API_TASK_QUEUE_TASK_QUEUE_FACTORY_H_

#include <memory>

#include "absl/strings/string_view.h"
#include "api/task_queue/task_queue_base.h"

namespace vrtc {

class TaskQueueFactory {
 public:
  enum class Priority { NORMAL = 0, HIGH, LOW };

  virtual ~TaskQueueFactory() = default;
  // `name` names the queue's thread (the OS keeps its first 15 bytes).
  virtual std::unique_ptr<TaskQueueBase, TaskQueueDeleter> CreateTaskQueue(
      absl::string_view name, Priority priority) const = 0;
};

}  // namespace vrtc

#endif  // API_TASK_QUEUE_TASK_QUEUE_FACTORY_H_
