/*
 * Queues the outcomes of session-description operations and of legacy stats requests as messages
 * on the signaling thread, and delivers them from OnMessage. OnMessage takes each posted record,
 * calls its observer, then deletes the record, which releases the observer reference. Ids without
 * a record run the matching entry of `steps_` if one is set. The destructor clears this handler's
 * pending messages. SetRemoteDescriptionObserverAdapter turns a remote-description completion into
 * one of these posts while keeping its owner and observer alive.
 */
#include "pc/peer_connection_message_handler.h"

#include <memory>
#include <utility>

#include "rtc_base/checks.h"
#include "rtc_base/location.h"

namespace vrtc {

PeerConnectionMessageHandler::PeerConnectionMessageHandler(rtc::Thread* signaling_thread, Steps steps)
    : signaling_thread_(signaling_thread), steps_(std::move(steps)) {}

// Clearing removes every queued message for this handler, so OnMessage never runs on a destroyed
// object. The dropped records release their observers without calling them.
PeerConnectionMessageHandler::~PeerConnectionMessageHandler() { signaling_thread_->Clear(this); }

void PeerConnectionMessageHandler::PostSetSessionDescriptionSuccess(SetSessionDescriptionObserver* observer) {
  signaling_thread_->Post(RTC_FROM_HERE, this, MSG_SET_SESSIONDESCRIPTION_SUCCESS,
                          new SetSessionDescriptionMsg(observer));
}

void PeerConnectionMessageHandler::PostSetSessionDescriptionFailure(SetSessionDescriptionObserver* observer,
                                                                    RTCError error) {
  // The record's reference keeps the observer alive until the message is handled or cleared.
  auto* msg = new SetSessionDescriptionMsg(observer);
  msg->error = std::move(error);
  signaling_thread_->Post(RTC_FROM_HERE, this, MSG_SET_SESSIONDESCRIPTION_FAILED, msg);
}

void PeerConnectionMessageHandler::PostCreateSessionDescriptionFailure(CreateSessionDescriptionObserver* observer,
                                                                       RTCError error) {
  auto* msg = new CreateSessionDescriptionMsg(observer);
  msg->error = std::move(error);
  signaling_thread_->Post(RTC_FROM_HERE, this, MSG_CREATE_SESSIONDESCRIPTION_FAILED, msg);
}

void PeerConnectionMessageHandler::PostGetStats(StatsObserver* observer, MediaStreamTrackInterface* track) {
  signaling_thread_->Post(RTC_FROM_HERE, this, MSG_GETSTATS, new GetStatsMsg(observer, track));
}

void PeerConnectionMessageHandler::Post(PeerConnectionMessageId id) {
  // Only ids from MSG_FREE_DATACHANNELS up, which carry no record, may come here; the check runs
  // only in debug builds.
  RTC_DCHECK_GE(id, MSG_FREE_DATACHANNELS);
  signaling_thread_->Post(RTC_FROM_HERE, this, id);
}

void PeerConnectionMessageHandler::OnMessage(rtc::Message* msg) {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  switch (msg->message_id) {
    case MSG_SET_SESSIONDESCRIPTION_SUCCESS: {
      // The record moves into a unique_ptr and `pdata` is nulled, so the message's own cleanup
      // cannot delete it again. The record, and its observer reference, is freed when the case
      // ends, after the callback.
      std::unique_ptr<SetSessionDescriptionMsg> param(static_cast<SetSessionDescriptionMsg*>(msg->pdata));
      msg->pdata = nullptr;
      param->observer->OnSuccess();
      break;
    }
    case MSG_SET_SESSIONDESCRIPTION_FAILED: {
      std::unique_ptr<SetSessionDescriptionMsg> param(static_cast<SetSessionDescriptionMsg*>(msg->pdata));
      msg->pdata = nullptr;
      param->observer->OnFailure(std::move(param->error));
      break;
    }
    case MSG_CREATE_SESSIONDESCRIPTION_FAILED: {
      std::unique_ptr<CreateSessionDescriptionMsg> param(static_cast<CreateSessionDescriptionMsg*>(msg->pdata));
      msg->pdata = nullptr;
      param->observer->OnFailure(std::move(param->error));
      break;
    }
    case MSG_GETSTATS: {
      std::unique_ptr<GetStatsMsg> param(static_cast<GetStatsMsg*>(msg->pdata));
      msg->pdata = nullptr;
      StatsReports reports;
      // Without a legacy_reports step the observer is still called, with an empty list.
      if (steps_.legacy_reports) reports = steps_.legacy_reports(param->track.get());
      param->observer->OnComplete(reports);
      break;
    }
    case MSG_FREE_DATACHANNELS:
      if (steps_.free_data_channels) steps_.free_data_channels();
      break;
    case MSG_REPORT_USAGE_PATTERN:
      if (steps_.report_usage_pattern) steps_.report_usage_pattern();
      break;
    case MSG_RTP_WATCHDOG_CHECK:
      if (steps_.rtp_watchdog_check) steps_.rtp_watchdog_check();
      break;
    case MSG_RTP_RECEIVE_TIMEOUT:
      if (steps_.rtp_receive_timeout) steps_.rtp_receive_timeout();
      break;
    case MSG_MEDIA_NETWORK_AVAILABLE:
    case MSG_MEDIA_NETWORK_UNAVAILABLE:
      // Both network ids share one step; the bool tells which one arrived.
      if (steps_.media_network_change) steps_.media_network_change(msg->message_id == MSG_MEDIA_NETWORK_AVAILABLE);
      break;
    default:
      break;
  }
}

SetRemoteDescriptionObserverAdapter::SetRemoteDescriptionObserverAdapter(
    rtc::scoped_refptr<rtc::RefCountInterface> owner, PeerConnectionMessageHandler* handler,
    rtc::scoped_refptr<SetSessionDescriptionObserver> wrapped)
    : owner_(std::move(owner)), handler_(handler), wrapped_(std::move(wrapped)) {}

// The wrapped observer is released first and the connection last.
SetRemoteDescriptionObserverAdapter::~SetRemoteDescriptionObserverAdapter() {
  // The wrapped observer first, then the connection that owns the loop.
  wrapped_ = nullptr;
  owner_ = nullptr;
}

// The outcome is posted rather than given to the observer directly, so it arrives on the signaling
// thread after this call returns. `handler_` is not owned.
void SetRemoteDescriptionObserverAdapter::OnSetRemoteDescriptionComplete(RTCError error) {
  if (error.ok()) {
    handler_->PostSetSessionDescriptionSuccess(wrapped_.get());
  } else {
    handler_->PostSetSessionDescriptionFailure(wrapped_.get(), std::move(error));
  }
}

}  // namespace vrtc
