// vrtc::ovelo::RtcEventLog: where the engine's components hand the events
// they record (the Opus encoder's network adaptation decisions). Whoever
// enables recording owns the log; components borrow it.
//
//   class MyLog : public vrtc::ovelo::RtcEventLog {
//     void Log(std::unique_ptr<vrtc::ovelo::RtcEvent> event) override { ... }
//   };
#ifndef SDK_OVELO_API_RTC_EVENT_LOG_RTC_EVENT_LOG_H_
#define SDK_OVELO_API_RTC_EVENT_LOG_RTC_EVENT_LOG_H_

#include <memory>

#include "api/rtc_event_log/rtc_event.h"

namespace vrtc {
namespace ovelo {

class RtcEventLog {
 public:
  virtual ~RtcEventLog() = default;
  virtual void Log(std::unique_ptr<RtcEvent> event) = 0;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_API_RTC_EVENT_LOG_RTC_EVENT_LOG_H_
