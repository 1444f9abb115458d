/*
 * Stamps every event-log record with monotonic microseconds when constructed.
 */
#include "api/rtc_event_log/rtc_event.h"

#include "rtc_base/time_utils.h"

namespace vrtc {

RtcEvent::RtcEvent() : timestamp_us_(rtc::MonotonicMicros()) {}

}  // namespace vrtc
