// The peer connection's message loop: results of creating and applying
// session descriptions and of legacy statistics requests are posted to the
// signaling thread and reach their observers there, after the operation that
// produced them has returned; the connection's own periodic steps (freeing
// closed data channels, the usage report, the RTP watchdog) come through the
// same loop. Also the adapter that lets the remote-description path report
// through an old-style observer.
//
//   vrtc::PeerConnectionMessageHandler::Steps steps;
//   steps.legacy_reports = [&](vrtc::MediaStreamTrackInterface* track) { return collector.Reports(track); };
//   vrtc::PeerConnectionMessageHandler loop(signaling_thread, std::move(steps));
//   loop.PostSetSessionDescriptionFailure(observer, vrtc::RTCError(vrtc::RTCErrorType::INVALID_PARAMETER, "no mid"));
//   // observer->OnFailure(...) runs later on signaling_thread.
#ifndef PC_PEER_CONNECTION_MESSAGE_HANDLER_H_
#define PC_PEER_CONNECTION_MESSAGE_HANDLER_H_

#include <stdint.h>

#include <functional>

#include "api/jsep.h"
#include "api/media_stream_interface.h"
#include "api/peer_connection_interface.h"
#include "api/rtc_error.h"
#include "api/scoped_refptr.h"
#include "api/stats_types.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/thread.h"

namespace vrtc {

// The ids of the peer connection's own messages.
enum PeerConnectionMessageId : uint32_t {
  MSG_SET_SESSIONDESCRIPTION_SUCCESS = 0,
  MSG_SET_SESSIONDESCRIPTION_FAILED = 1,
  MSG_CREATE_SESSIONDESCRIPTION_FAILED = 2,
  MSG_GETSTATS = 3,
  MSG_FREE_DATACHANNELS = 4,
  MSG_REPORT_USAGE_PATTERN = 5,
  MSG_RTP_WATCHDOG_CHECK = 6,
  MSG_RTP_RECEIVE_TIMEOUT = 7,
  // The call's media network turned usable again, or unusable.
  MSG_MEDIA_NETWORK_AVAILABLE = 8,
  MSG_MEDIA_NETWORK_UNAVAILABLE = 9,
};

struct SetSessionDescriptionMsg : public rtc::MessageData {
  explicit SetSessionDescriptionMsg(SetSessionDescriptionObserver* observer) : observer(observer) {}
  rtc::scoped_refptr<SetSessionDescriptionObserver> observer;
  RTCError error;
};

struct CreateSessionDescriptionMsg : public rtc::MessageData {
  explicit CreateSessionDescriptionMsg(CreateSessionDescriptionObserver* observer) : observer(observer) {}
  rtc::scoped_refptr<CreateSessionDescriptionObserver> observer;
  RTCError error;
};

struct GetStatsMsg : public rtc::MessageData {
  GetStatsMsg(StatsObserver* observer, MediaStreamTrackInterface* track) : observer(observer), track(track) {}
  rtc::scoped_refptr<StatsObserver> observer;
  rtc::scoped_refptr<MediaStreamTrackInterface> track;  // may be null
};

class PeerConnectionMessageHandler : public rtc::MessageHandler {
 public:
  // What the connection does for its own messages; an empty step is skipped.
  struct Steps {
    // The legacy reports of `track` (null: all); they must stay valid until
    // the observer returns.
    std::function<StatsReports(MediaStreamTrackInterface* track)> legacy_reports;
    std::function<void()> free_data_channels;
    std::function<void()> report_usage_pattern;
    std::function<void()> rtp_watchdog_check;
    std::function<void()> rtp_receive_timeout;
    std::function<void(bool available)> media_network_change;
  };

  PeerConnectionMessageHandler(rtc::Thread* signaling_thread, Steps steps);
  // Drops the messages still queued; their observers are released unheard.
  ~PeerConnectionMessageHandler() override;

  void PostSetSessionDescriptionSuccess(SetSessionDescriptionObserver* observer);
  void PostSetSessionDescriptionFailure(SetSessionDescriptionObserver* observer, RTCError error);
  void PostCreateSessionDescriptionFailure(CreateSessionDescriptionObserver* observer, RTCError error);
  void PostGetStats(StatsObserver* observer, MediaStreamTrackInterface* track);
  // Ids 4 to 9, which carry no record.
  void Post(PeerConnectionMessageId id);

  // Runs on the signaling thread; other ids are ignored.
  void OnMessage(rtc::Message* msg) override;

 private:
  rtc::Thread* const signaling_thread_;
  const Steps steps_;
};

// Reports the outcome of the remote-description path through an old-style
// observer, by way of the message loop. Holds `owner` (the connection) until
// the adapter goes.
class SetRemoteDescriptionObserverAdapter : public SetRemoteDescriptionObserverInterface {
 public:
  SetRemoteDescriptionObserverAdapter(rtc::scoped_refptr<rtc::RefCountInterface> owner,
                                      PeerConnectionMessageHandler* handler,
                                      rtc::scoped_refptr<SetSessionDescriptionObserver> wrapped);
  ~SetRemoteDescriptionObserverAdapter() override;

  void OnSetRemoteDescriptionComplete(RTCError error) override;

 private:
  rtc::scoped_refptr<rtc::RefCountInterface> owner_;
  PeerConnectionMessageHandler* const handler_;
  rtc::scoped_refptr<SetSessionDescriptionObserver> wrapped_;
};

}  // namespace vrtc

#endif  // PC_PEER_CONNECTION_MESSAGE_HANDLER_H_
