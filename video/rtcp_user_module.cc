/*
 * Keeps layer-change requests pending until the media server acknowledges them.
 * ChangeConsumerLayer sends a request at once and queues it under the next 16-bit sequence number;
 * OnRtcpUserRequestAck removes it. The process thread polls TimeUntilNextProcess and calls
 * Process, which resends due entries and drops those older than kTimeoutMs. One mutex guards the
 * queue, the counter and the resend timer, and the sender is called with it held.
 */
#include "video/rtcp_user_module.h"

#include <algorithm>
#include <limits>

#include "modules/utility/include/process_thread.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

// Namespace-scope definitions give the static constants storage if they are odr-used before C++17.
constexpr int64_t RtcpUserModule::kResendIntervalMs;
constexpr int64_t RtcpUserModule::kMinResendSpacingMs;
constexpr int64_t RtcpUserModule::kTimeoutMs;

RtcpUserModule::RtcpUserModule(ProcessThread* process_thread, Clock* clock,
                               RtcpUserRequestSender* sender)
    : process_thread_(process_thread),
      clock_(clock),
      sender_(sender),
      resend_timer_last_run_ms_(clock->NowMs()) {}

RtcpUserModule::~RtcpUserModule() = default;

void RtcpUserModule::ChangeConsumerLayer(int32_t layer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    RTC_LOG(LS_INFO) << "Change Consumer layer " << layer << " seq " << next_seq_;
    // The sender only schedules an RTCP message, so calling it under the
    // lock keeps the send order equal to the sequence order.
    sender_->SendUserRequestLayer(layer, next_seq_);
    const int64_t now_ms = clock_->NowMs();
    // Newest first: in Process, an entry sent within kMinResendSpacingMs stops the walk. A request
    // just made at the front therefore holds back resends of older ones until the next round.
    pending_.push_front(PendingRequest{layer, next_seq_, now_ms, now_ms});
    // Wraps from 65535 to 0.
    ++next_seq_;
  }
  // Called outside the lock, so the process thread asks TimeUntilNextProcess again now that the
  // queue holds an entry.
  if (process_thread_ != nullptr) process_thread_->WakeUp(this);
}

void RtcpUserModule::OnRtcpUserRequestAck(uint32_t ssrc, uint32_t sequence_number,
                                          uint32_t ack_sequence) {
  if (logged_acks_.Count()) {
    RTC_LOG(LS_ERROR) << "OnRtcpUserRequestAck ssrc " << ssrc << " seq " << sequence_number
                      << " ackSeq " << ack_sequence << " cnt:" << logged_acks_.count();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // The 16-bit seq is compared with the 32-bit number, so a number above 65535 matches nothing;
  // ssrc and ack_sequence are only logged.
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const PendingRequest& request) {
    return request.seq == sequence_number;
  });
  if (it != pending_.end()) pending_.erase(it);
}

int64_t RtcpUserModule::TimeUntilNextProcess() {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty queue tells the process thread there is nothing to schedule.
  if (pending_.empty()) return std::numeric_limits<int64_t>::max();
  const int64_t due_ms = resend_timer_last_run_ms_ + kResendIntervalMs;
  // Overdue gives 0, never a negative wait.
  return std::max<int64_t>(0, due_ms - clock_->NowMs());
}

void RtcpUserModule::Process() {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now_ms = clock_->NowMs();
  // Checked again because Process can be called without asking TimeUntilNextProcess first.
  if (pending_.empty() || now_ms < resend_timer_last_run_ms_ + kResendIntervalMs) return;
  resend_timer_last_run_ms_ = now_ms;
  for (auto it = pending_.begin(); it != pending_.end();) {
    // With rounds a second apart, a request first sent at t is resent at t+1000 to t+4000 and
    // dropped at t+5000 without a fifth resend.
    if (it->first_sent_ms <= now_ms - kTimeoutMs) {
      RTC_LOG(LS_ERROR) << "send timeout, layer " << it->layer << " seq " << it->seq;
      it = pending_.erase(it);
      continue;
    }
    // A request sent (or re-sent) within the spacing ends this round; the
    // ones behind it get their turn at the next tick.
    if (it->last_sent_ms > now_ms - kMinResendSpacingMs) break;
    it->last_sent_ms = now_ms;
    // Layer -1 went out first as a layer request; its resends go as pause-or-resume with flag
    // true.
    if (it->layer == -1) {
      sender_->SendUserPauseOrResume(true, it->seq);
    } else {
      sender_->SendUserRequestLayer(it->layer, it->seq);
    }
    ++it;
  }
}

size_t RtcpUserModule::pending_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.size();
}

}  // namespace vrtc
