// The base of the audio engine library's event-log events: each records
// when it was made, at millisecond resolution.
//
//   class RtcEventAudioNetworkAdaptation : public vrtc::ovelo::RtcEvent {
//     Type GetType() const override { return Type::AudioNetworkAdaptation; }
//   };
#ifndef SDK_OVELO_API_RTC_EVENT_LOG_RTC_EVENT_H_
#define SDK_OVELO_API_RTC_EVENT_LOG_RTC_EVENT_H_

#include <stdint.h>

#include "rtc_base/time_utils.h"

namespace vrtc {
namespace ovelo {

class RtcEvent {
 public:
  enum class Type { AudioNetworkAdaptation };

  virtual ~RtcEvent() = default;
  virtual Type GetType() const = 0;

  // Creation time in µs, a whole number of milliseconds.
  int64_t timestamp_us() const { return timestamp_us_; }

 protected:
  RtcEvent() : timestamp_us_(rtc::ovelo::TimeMillis() * 1000) {}

 private:
  const int64_t timestamp_us_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_API_RTC_EVENT_LOG_RTC_EVENT_H_
