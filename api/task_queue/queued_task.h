// vrtc::QueuedTask: one unit of work for a task queue.
//
// The queue runs a task once on its own thread. When Run() returns true the
// queue deletes the task; when it returns false the task has taken ownership
// of itself (typically by re-posting itself) and the queue only lets go of it.
//
//   class Tick : public vrtc::QueuedTask {
//     bool Run() override { DoWork(); return true; }
//   };
//   queue->PostTask(std::make_unique<Tick>());
#ifndef API_TASK_QUEUE_QUEUED_TASK_H_
#define API_TASK_QUEUE_QUEUED_TASK_H_

namespace vrtc {

class QueuedTask {
 public:
  virtual ~QueuedTask() = default;
  // True: delete me. False: I own myself now.
  virtual bool Run() = 0;
};

}  // namespace vrtc

#endif  // API_TASK_QUEUE_QUEUED_TASK_H_
