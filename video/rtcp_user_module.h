// Reliable layer-change requests to the media server. A request goes out at
// once, stays pending under a 16-bit sequence number, is sent again about
// once a second while no acknowledgement arrives, and is given up after five
// seconds.
//
//   vrtc::RtcpUserModule user_module(process_thread, clock, &receiver);
//   process_thread->RegisterModule(&user_module, RTC_FROM_HERE);
//   user_module.ChangeConsumerLayer(1);
//   ...  // on the server's acknowledgement:
//   user_module.OnRtcpUserRequestAck(ssrc, acked_seq, ack_seq);
#ifndef VIDEO_RTCP_USER_MODULE_H_
#define VIDEO_RTCP_USER_MODULE_H_

#include <stdint.h>

#include <list>
#include <mutex>

#include "modules/include/module.h"
#include "rtc_base/one_in_n_counter.h"
#include "video/rtcp_user_request_sender.h"

namespace vrtc {

class Clock;
class ProcessThread;

class RtcpUserModule : public Module {
 public:
  static constexpr int64_t kResendIntervalMs = 1000;
  // An entry sent again less than this long ago waits for the next round.
  static constexpr int64_t kMinResendSpacingMs = 700;
  static constexpr int64_t kTimeoutMs = 5000;

  // `process_thread` may be null (nothing is woken); all borrowed.
  RtcpUserModule(ProcessThread* process_thread, Clock* clock, RtcpUserRequestSender* sender);
  ~RtcpUserModule() override;
  RtcpUserModule(const RtcpUserModule&) = delete;
  RtcpUserModule& operator=(const RtcpUserModule&) = delete;

  // Layer -1 asks the server to pause or resume: its resends go out as
  // pause-or-resume requests with flag 1.
  void ChangeConsumerLayer(int32_t layer);
  // Removes the pending request with `sequence_number`; an unknown number
  // changes nothing.
  void OnRtcpUserRequestAck(uint32_t ssrc, uint32_t sequence_number, uint32_t ack_sequence);

  int64_t TimeUntilNextProcess() override;
  void Process() override;

  size_t pending_count() const;

 private:
  struct PendingRequest {
    int32_t layer = 0;
    uint16_t seq = 0;
    int64_t first_sent_ms = 0;
    int64_t last_sent_ms = 0;
  };

  ProcessThread* const process_thread_;
  Clock* const clock_;
  RtcpUserRequestSender* const sender_;
  int64_t resend_timer_last_run_ms_;

  mutable std::mutex mutex_;
  uint16_t next_seq_ = 0;
  std::list<PendingRequest> pending_;  // newest first
  // The peer acknowledges at will: one line in a hundred.
  rtc::OneInNCounter logged_acks_{100};
};

}  // namespace vrtc

#endif  // VIDEO_RTCP_USER_MODULE_H_
