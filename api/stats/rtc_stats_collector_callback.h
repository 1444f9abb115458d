// The callback through which a peer connection delivers one statistics
// report per GetStats call.
//
//   class Collector : public vrtc::RTCStatsCollectorCallback { ... };
//   pc->GetStats(new rtc::RefCountedObject<Collector>());
#ifndef API_STATS_RTC_STATS_COLLECTOR_CALLBACK_H_
#define API_STATS_RTC_STATS_COLLECTOR_CALLBACK_H_

#include "api/scoped_refptr.h"
#include "api/stats/rtc_stats_report.h"
#include "rtc_base/ref_count.h"

namespace vrtc {

// The reference count sits in a virtual base so that an implementation may
// also derive from other reference-counted interfaces.
class RTCStatsCollectorCallback : public virtual rtc::RefCountInterface {
 public:
  ~RTCStatsCollectorCallback() override = default;
  virtual void OnStatsDelivered(const rtc::scoped_refptr<const RTCStatsReport>& report) = 0;
};

}  // namespace vrtc

#endif  // API_STATS_RTC_STATS_COLLECTOR_CALLBACK_H_
