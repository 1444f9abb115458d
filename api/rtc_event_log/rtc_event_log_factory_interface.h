// vrtc::RtcEventLogFactoryInterface: makes the event log of every peer
// connection a peer-connection factory creates.
//
// Only the owning base exists so far: the subsystem that implements it adds
// its operations.
//
//   vrtc::PeerConnectionFactoryDependencies dependencies;
//   dependencies.event_log_source = std::move(event_log_factory);
#ifndef API_RTC_EVENT_LOG_RTC_EVENT_LOG_FACTORY_INTERFACE_H_
#define API_RTC_EVENT_LOG_RTC_EVENT_LOG_FACTORY_INTERFACE_H_

namespace vrtc {

// Owned through this base, so deleting a derived factory here is safe.
class RtcEventLogFactoryInterface {
 public:
  virtual ~RtcEventLogFactoryInterface() = default;
};

}  // namespace vrtc

#endif  // API_RTC_EVENT_LOG_RTC_EVENT_LOG_FACTORY_INTERFACE_H_
