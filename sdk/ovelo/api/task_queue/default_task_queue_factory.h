// The task-queue factory the audio engine library's components make.
//
//   auto factory = vrtc::ovelo::CreateDefaultTaskQueueFactory();
//
// The trial "VRTC-TaskQueue-ReplaceLibeventWithStdlib" picks the
// standard-library queue; without it (always, in this library, whose trial
// text is never set) the libevent queue is made.
#ifndef SDK_OVELO_API_TASK_QUEUE_DEFAULT_TASK_QUEUE_FACTORY_H_
#define SDK_OVELO_API_TASK_QUEUE_DEFAULT_TASK_QUEUE_FACTORY_H_

#include <memory>

#include "api/field_trials_view.h"
#include "api/task_queue/task_queue_factory.h"

namespace vrtc {
namespace ovelo {

// Reads the trial through `field_trials`, or the process-wide text when null.
std::unique_ptr<TaskQueueFactory> CreateDefaultTaskQueueFactory(
    const FieldTrialsView* field_trials = nullptr);

// A queue whose thread runs a libevent loop woken through a pipe.
std::unique_ptr<TaskQueueFactory> CreateTaskQueueLibeventFactory();

// A queue whose thread runs a plain loop woken through an event.
std::unique_ptr<TaskQueueFactory> CreateTaskQueueStdlibFactory();

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_API_TASK_QUEUE_DEFAULT_TASK_QUEUE_FACTORY_H_
