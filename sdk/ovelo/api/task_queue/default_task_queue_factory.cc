/*
 * Picks the task-queue factory from one field trial, read through the caller's view or, when the
 * caller passes none, the process-wide text.
 */
#include "api/task_queue/default_task_queue_factory.h"

#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {

std::unique_ptr<TaskQueueFactory> CreateDefaultTaskQueueFactory(
    const FieldTrialsView* field_trials) {
  FieldTrialBasedConfig process_trials;
  const FieldTrialsView& trials = field_trials ? *field_trials : process_trials;
  // Only a value beginning "Enabled" picks the standard-library queue; any other value falls
  // through to libevent.
  if (trials.IsEnabled("VRTC-TaskQueue-ReplaceLibeventWithStdlib")) {
    RTC_LOG(LS_INFO) << "VRTC-TaskQueue-ReplaceLibeventWithStdlib: "
                     << "using TaskQueueStdlibFactory.";
    return CreateTaskQueueStdlibFactory();
  }
  RTC_LOG(LS_INFO) << "VRTC-TaskQueue-ReplaceLibeventWithStdlib: "
                   << "using TaskQueueLibeventFactory.";
  return CreateTaskQueueLibeventFactory();
}

}  // namespace ovelo
}  // namespace vrtc
