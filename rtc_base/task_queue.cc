#include "rtc_base/task_queue.h"

#include "rtc_base/logging.h"

namespace rtc {

TaskQueue::TaskQueue(std::unique_ptr<vrtc::TaskQueueBase, vrtc::TaskQueueDeleter> task_queue)
    : impl_(task_queue.release()) {
  RTC_LOG(LS_INFO) << static_cast<const void*>(this) << " TaskQue New";
}

TaskQueue::~TaskQueue() {
  RTC_LOG(LS_INFO) << static_cast<const void*>(this) << " TaskQue Delete";
  // Delete() waits for a running task, so tasks never see a dead queue.
  impl_->Delete();
}

void TaskQueue::PostTask(std::unique_ptr<vrtc::QueuedTask> task) {
  impl_->PostTask(std::move(task));
}

void TaskQueue::PostDelayedTask(std::unique_ptr<vrtc::QueuedTask> task,
                                uint32_t milliseconds) {
  impl_->PostDelayedTask(std::move(task), milliseconds);
}

}  // namespace rtc
