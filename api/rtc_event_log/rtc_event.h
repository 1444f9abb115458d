// The base of every event-log record: the time it was made and its type.
//
// Components make a record on the heap and hand it, owned, to the call's
// event log; the record's time is its creation time on the monotonic clock,
// not the time it is written out.
//
//   if (event_log_) event_log_->Log(std::make_unique<vrtc::RtcEventAlrState>(true));
#ifndef API_RTC_EVENT_LOG_RTC_EVENT_H_
#define API_RTC_EVENT_LOG_RTC_EVENT_H_

#include <stdint.h>

namespace vrtc {

class RtcEvent {
 public:
  // One numbering shared by every record kind.
  enum class Type : uint32_t {
    AlrStateEvent = 0,
    RouteChangeEvent = 1,
    RemoteEstimateEvent = 2,
    AudioNetworkAdaptation = 3,
    AudioPlayout = 4,
    AudioReceiveStreamConfig = 5,
    AudioSendStreamConfig = 6,
    BweUpdateDelayBased = 7,
    BweUpdateLossBased = 8,
    DtlsTransportState = 9,
    DtlsWritableState = 10,
    IceCandidatePairConfig = 11,
    IceCandidatePairEvent = 12,
    ProbeClusterCreated = 13,
    ProbeResultFailure = 14,
    ProbeResultSuccess = 15,
    RtcpPacketIncoming = 16,
    RtcpPacketOutgoing = 17,
    RtpPacketIncoming = 18,
    RtpPacketOutgoing = 19,
    VideoReceiveStreamConfig = 20,
    VideoSendStreamConfig = 21,
  };

  // Stamps the monotonic clock in microseconds.
  RtcEvent();
  virtual ~RtcEvent() = default;

  virtual Type GetType() const = 0;
  virtual bool IsConfigEvent() const = 0;

  int64_t timestamp_us() const { return timestamp_us_; }
  int64_t timestamp_ms() const { return (timestamp_us_ + 500) / 1000; }

 protected:
  RtcEvent(const RtcEvent& other) = default;
  RtcEvent& operator=(const RtcEvent&) = delete;

  const int64_t timestamp_us_;
};

}  // namespace vrtc

#endif  // API_RTC_EVENT_LOG_RTC_EVENT_H_
