// vrtc::RtcEventLogFactory: the event-log factory every peer-connection
// factory gets. Event logging is part of the interfaces but records nothing:
// every log it makes is the null log.
//
//   vrtc::RtcEventLogFactory factory(task_queue_factory);
//   std::unique_ptr<vrtc::RtcEventLog> log =
//       factory.CreateRtcEventLog(vrtc::RtcEventLog::EncodingType::Legacy);
//   log->StartLogging(std::move(output), 5000);  // false
#ifndef API_RTC_EVENT_LOG_RTC_EVENT_LOG_FACTORY_H_
#define API_RTC_EVENT_LOG_RTC_EVENT_LOG_FACTORY_H_

#include <memory>

#include "api/rtc_event_log/rtc_event_log.h"
#include "api/rtc_event_log/rtc_event_log_factory_interface.h"
#include "api/task_queue/task_queue_factory.h"

namespace vrtc {

class RtcEventLogFactory : public RtcEventLogFactoryInterface {
 public:
  // `task_queue_factory` is not owned and must outlive this factory.
  explicit RtcEventLogFactory(TaskQueueFactory* task_queue_factory)
      : task_queue_factory_(task_queue_factory) {}
  ~RtcEventLogFactory() override = default;

  std::unique_ptr<RtcEventLog> CreateRtcEventLog(
      RtcEventLog::EncodingType /*encoding_type*/) override {
    return std::make_unique<RtcEventLogNull>();
  }

  TaskQueueFactory* task_queue_factory() const { return task_queue_factory_; }

 private:
  TaskQueueFactory* const task_queue_factory_;
};

}  // namespace vrtc

#endif  // API_RTC_EVENT_LOG_RTC_EVENT_LOG_FACTORY_H_
