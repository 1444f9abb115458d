// Logs ICE candidate-pair configurations and connectivity-check events to the
// call's event log, and remembers each pair's description so the whole set
// can be written again (for example when a new log starts).
//
//   vrtc::IceEventLog ice_log;
//   ice_log.set_event_log(event_log);
//   ice_log.LogCandidatePairConfig(vrtc::IceCandidatePairConfigType::kAdded, id, description);
//   ice_log.LogCandidatePairEvent(vrtc::IceCandidatePairEventType::kCheckSent, id, txid);
#ifndef MODULES_RTP_RTCP_RTC_EVENT_LOG_ICE_EVENT_LOG_H_
#define MODULES_RTP_RTCP_RTC_EVENT_LOG_ICE_EVENT_LOG_H_

#include <stdint.h>

#include <unordered_map>

#include "api/rtc_event_log/rtc_event_log.h"
#include "modules/rtp_rtcp/rtc_event_log/media_events.h"

namespace vrtc {

class IceEventLog {
 public:
  IceEventLog();
  ~IceEventLog();

  // Not owned; may be null (then nothing is logged or remembered).
  void set_event_log(RtcEventLog* event_log) { event_log_ = event_log; }

  // Remembers the description under the id (replacing an earlier one) and
  // logs the configuration.
  void LogCandidatePairConfig(IceCandidatePairConfigType type, uint32_t candidate_pair_id,
                              const IceCandidatePairDescription& candidate_pair_desc);
  void LogCandidatePairEvent(IceCandidatePairEventType type, uint32_t candidate_pair_id,
                             uint32_t transaction_id);

  // Logs every remembered pair again as an "updated" configuration.
  void DumpCandidatePairDescriptionToMemoryAsConfigEvents() const;

 private:
  RtcEventLog* event_log_ = nullptr;
  std::unordered_map<uint32_t, IceCandidatePairDescription> candidate_pair_desc_by_id_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_RTC_EVENT_LOG_ICE_EVENT_LOG_H_
