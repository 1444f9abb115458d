// vrtc::RtcEventLogFactoryInterface: makes the event log of every peer
// connection a peer-connection factory creates.
//
//   vrtc::PeerConnectionFactoryDependencies dependencies;
//   dependencies.event_log_source = std::move(event_log_factory);
//   std::unique_ptr<vrtc::RtcEventLog> log = factory->CreateRtcEventLog(
//       vrtc::RtcEventLog::EncodingType::Legacy);
#ifndef API_RTC_EVENT_LOG_RTC_EVENT_LOG_FACTORY_INTERFACE_H_
#define API_RTC_EVENT_LOG_RTC_EVENT_LOG_FACTORY_INTERFACE_H_

#include <memory>

#include "api/rtc_event_log/rtc_event_log.h"

namespace vrtc {

// Owned through this base, so deleting a derived factory here is safe.
class RtcEventLogFactoryInterface {
 public:
  virtual ~RtcEventLogFactoryInterface() = default;

  virtual std::unique_ptr<RtcEventLog> CreateRtcEventLog(
      RtcEventLog::EncodingType encoding_type) = 0;
};

}  // namespace vrtc

#endif  // API_RTC_EVENT_LOG_RTC_EVENT_LOG_FACTORY_INTERFACE_H_
