// STUN transactions: rtcmedia::StunRequest is one request message with a
// random transaction id, sent and retransmitted on its own schedule until a
// response arrives or it times out; rtcmedia::StunRequestTracker owns the
// outstanding requests of one port or connection, hands every transmission
// to its owner through SignalOutgoingPacket and routes responses back.
//
//   class BindingRequest : public rtcmedia::StunRequest {
//     void BuildMessage(rtcmedia::StunMessage* message) override {
//       message->SetType(rtcmedia::STUN_BINDING_REQUEST);
//     }
//     void OnResponse(rtcmedia::StunMessage* response) override { ... }
//     void OnRequestTimeout() override { ... }
//   };
//
//   rtcmedia::StunRequestTracker tracker(network_thread);
//   tracker.SignalOutgoingPacket.connect(this, &Port::OnSendStunPacket);
//   tracker.SendNow(new BindingRequest());     // the tracker owns it now
//   ...
//   tracker.MatchResponseBytes(data, size);    // on every packet read
//
// With the base schedule a request goes out 9 times (0, 250, 750, 1750,
// 3750, 7750, 15750, 23750 and 31750 ms) and times out at 39750 ms.
// Everything runs on the tracker's thread.
#ifndef P2P_BASE_STUN_REQUEST_H_
#define P2P_BASE_STUN_REQUEST_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>

#include "p2p/base/stun.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/sigslot.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace rtcmedia {

class StunRequest;

// Message id of a request's transmission step.
constexpr uint32_t kStunRequestMessageSend = 1;
// Transmissions of a request before it times out.
constexpr int kStunRequestMaxSends = 9;
constexpr int kStunRequestInitialDelayMs = 250;
constexpr int kStunRequestMaxDelayMs = 8000;

class StunRequestTracker {
 public:
  explicit StunRequestTracker(rtc::Thread* thread);
  // Deletes every outstanding request without running its hooks.
  ~StunRequestTracker();

  StunRequestTracker(const StunRequestTracker&) = delete;
  StunRequestTracker& operator=(const StunRequestTracker&) = delete;

  // (data, size, request): one transmission to write to the socket.
  sigslot::signal<const void*, size_t, StunRequest*> SignalOutgoingPacket;

  // Takes over `request`. A delay of 0 or less transmits before returning.
  void SendDelayed(StunRequest* request, int delay_ms);
  void SendNow(StunRequest* request);
  // Forgets `request` without deleting it and cancels its transmissions.
  void Detach(StunRequest* request);
  void DeleteAll();

  // Whether `response` answers an outstanding request; a success or error
  // response runs the request's hook and deletes it.
  bool MatchResponse(StunMessage* response);
  // The same for raw bytes, read into a message of the request's class.
  bool MatchResponseBytes(const char* data, size_t size);

  void SetOrigin(const std::string& origin) { origin_ = origin; }
  const std::string& origin() const { return origin_; }
  rtc::Thread* thread() const { return thread_; }
  bool empty() const { return requests_.empty(); }
  size_t size() const { return requests_.size(); }
  // The request with this transaction id, or null.
  StunRequest* FindRequest(const std::string& transaction_id) const;

  // Time source of the requests' send stamps; the thread's queue has its own.
  void SetClockForTesting(const rtc::MonotonicClock* clock);
  const rtc::MonotonicClock* clock() const { return clock_; }

 private:
  rtc::Thread* const thread_;
  std::map<std::string, StunRequest*> requests_;
  std::string origin_;
  const rtc::MonotonicClock* clock_ = rtc::MonotonicClock::System();
};

class StunRequest : public rtc::MessageHandler {
 public:
  // With a fresh, empty StunMessage.
  StunRequest();
  // Takes over `message` (a TURN, relay or ICE message).
  explicit StunRequest(StunMessage* message);
  // Detaches from the tracker and cancels pending transmissions.
  ~StunRequest() override;

  // One transmission step (message id 1).
  void OnMessage(rtc::Message* pmsg) override;
  // Answered false by every request class.
  virtual bool IsSecondSocketRequest() const;
  // Fills type and attributes of the message; run once, at start.
  virtual void BuildMessage(StunMessage* message);
  virtual void OnResponse(StunMessage* response);
  virtual void OnErrorResponse(StunMessage* response);
  // No response after the last transmission.
  virtual void OnRequestTimeout();
  // After each transmission: counts it and marks the request timed out once
  // the last one has gone out.
  virtual void OnTransmitted();
  // Delay before the next step: 0 before the first transmission, then
  // 250 << (sends - 1) ms, at most 8000.
  virtual int RetransmitDelayMs();

  const std::string& TransactionId() const { return msg_->transaction_id(); }
  uint32_t reduced_transaction_id() const { return msg_->reduced_transaction_id(); }
  int type() const { return msg_->type(); }
  const StunMessage* msg() const { return msg_.get(); }
  StunMessage* mutable_msg() { return msg_.get(); }
  const std::string& origin() const { return origin_; }
  int send_count() const { return send_count_; }
  bool timed_out() const { return timed_out_; }
  int64_t last_send_ms() const { return last_send_ms_; }
  // Milliseconds since the latest transmission.
  int ElapsedMs() const;

 protected:
  void set_timed_out() { timed_out_ = true; }
  int send_count_ = 0;

 private:
  friend class StunRequestTracker;

  // Sets the tracker and origin, adds the origin attribute to a message
  // that has no type yet, and runs BuildMessage.
  void BuildIfNeeded(StunRequestTracker* tracker);
  int64_t NowMs() const;

  bool timed_out_ = false;
  std::string origin_;
  StunRequestTracker* tracker_ = nullptr;
  std::unique_ptr<StunMessage> msg_;
  int64_t last_send_ms_ = 0;
  // Cleared by the destructor: callers that run outside code (slots, hooks)
  // check it before touching the request again.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace rtcmedia

#endif  // P2P_BASE_STUN_REQUEST_H_
