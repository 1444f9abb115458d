// Where event-log records go. Each call holds one; the implementation in use
// is the null log, which drops every record unread: event logging is part of
// the interfaces but records nothing.
//
//   std::unique_ptr<vrtc::RtcEventLog> log = std::make_unique<vrtc::RtcEventLogNull>();
//   log->Log(std::make_unique<vrtc::RtcEventAudioPlayout>(ssrc));   // dropped
#ifndef API_RTC_EVENT_LOG_RTC_EVENT_LOG_H_
#define API_RTC_EVENT_LOG_RTC_EVENT_LOG_H_

#include <stdint.h>

#include <functional>
#include <memory>

#include "api/rtc_event_log/rtc_event.h"
#include "api/rtc_event_log_output.h"

namespace vrtc {

class RtcEventLog {
 public:
  enum class EncodingType { Legacy, NewFormat };

  virtual ~RtcEventLog() = default;

  // Starts writing records to `output` every `output_period_ms`; false when
  // logging cannot start.
  virtual bool StartLogging(std::unique_ptr<RtcEventLogOutput> output,
                            int64_t output_period_ms) = 0;

  virtual void StopLogging() = 0;
  // Stops, then runs `callback` once logging has stopped.
  virtual void StopLogging(std::function<void()> callback) {
    StopLogging();
    callback();
  }
  // Takes ownership of the record. May be called from any thread.
  virtual void Log(std::unique_ptr<RtcEvent> event) = 0;
};

// Records nothing.
class RtcEventLogNull final : public RtcEventLog {
 public:
  using RtcEventLog::StopLogging;
  bool StartLogging(std::unique_ptr<RtcEventLogOutput> /*output*/,
                    int64_t /*output_period_ms*/) override {
    return false;
  }
  void StopLogging() override {}
  void Log(std::unique_ptr<RtcEvent> /*event*/) override {}
};

}  // namespace vrtc

#endif  // API_RTC_EVENT_LOG_RTC_EVENT_LOG_H_
