/*
 * Runs STUN client transactions. StunRequestTracker keeps the outstanding requests in a map keyed
 * by transaction id. Each StunRequest is its own message handler: its send step serializes the
 * message, passes the bytes to SignalOutgoingPacket, and reposts itself on the tracker's thread
 * with a growing delay. MatchResponseBytes finds a request by id, parses the bytes into a message
 * of the request's class, and calls OnResponse or OnErrorResponse. Slots and hooks may delete the
 * request or the tracker, so every caller copies the alive flag before calling out and checks it
 * afterwards.
 */
#include "p2p/base/stun_request.h"

#include <algorithm>
#include <vector>

#include "rtc_base/byte_buffer.h"
#include "rtc_base/checks.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/string_encode.h"
#include "rtc_base/thread.h"

namespace rtcmedia {

// ---------------------------------------------------------------------------
// StunRequestTracker

StunRequestTracker::StunRequestTracker(rtc::Thread* thread) : thread_(thread) {}

// Each request's tracker_ is cleared before the delete, so its destructor does not call Detach on
// this dying tracker. No hook runs.
StunRequestTracker::~StunRequestTracker() {
  while (!requests_.empty()) {
    StunRequest* request = requests_.begin()->second;
    requests_.erase(requests_.begin());
    request->tracker_ = nullptr;
    delete request;
  }
}

void StunRequestTracker::SetClockForTesting(const rtc::MonotonicClock* clock) {
  clock_ = clock != nullptr ? clock : rtc::MonotonicClock::System();
}

void StunRequestTracker::SendNow(StunRequest* request) { SendDelayed(request, 0); }

// Building happens first because the map lookup needs the final transaction id. A request sent
// again through here keeps its message, because building only happens while the type is still 0.
void StunRequestTracker::SendDelayed(StunRequest* request, int delay_ms) {
  request->BuildIfNeeded(this);
  auto it = requests_.find(request->TransactionId());
  if (it != requests_.end() && it->second != request) {
    // Replaced: the tracker owned the old request, so it goes (no hooks).
    StunRequest* old = it->second;
    requests_.erase(it);
    old->tracker_ = nullptr;
    delete old;
  }
  requests_[request->TransactionId()] = request;
  // A positive delay leaves the first step to the thread's queue. Otherwise the step runs here, so
  // the first packet is signaled before SendDelayed returns, and the caller must be on the
  // tracker's thread.
  if (delay_ms > 0) {
    thread_->PostDelayed(RTC_FROM_HERE, delay_ms, request, kStunRequestMessageSend);
  } else {
    RTC_DCHECK(thread_->IsCurrent());
    rtc::Message msg;
    msg.phandler = request;
    msg.message_id = kStunRequestMessageSend;
    request->OnMessage(&msg);
  }
}

// The identity check stops a request from erasing a different request that is registered under the
// same id. Clearing the thread drops its queued send steps.
void StunRequestTracker::Detach(StunRequest* request) {
  auto it = requests_.find(request->TransactionId());
  if (it == requests_.end() || it->second != request) return;
  requests_.erase(it);
  thread_->Clear(request);
}

void StunRequestTracker::DeleteAll() {
  // The pointers are copied first because each destructor calls Detach, which erases from
  // requests_ and would break a loop over the map.
  std::vector<StunRequest*> requests;
  for (auto& entry : requests_) requests.push_back(entry.second);
  for (StunRequest* request : requests) delete request;
  requests_.clear();
}

StunRequest* StunRequestTracker::FindRequest(const std::string& transaction_id) const {
  auto it = requests_.find(transaction_id);
  return it == requests_.end() ? nullptr : it->second;
}

bool StunRequestTracker::MatchResponse(StunMessage* response) {
  auto it = requests_.find(response->transaction_id());
  if (it == requests_.end()) return false;
  StunRequest* request = it->second;

  // For a request of type 0x0001, success is 0x0101 (257) and error is 0x0111 (273). A request
  // type that already has either class bit is never matched.
  const int request_type = request->type();
  const bool is_response_type = (request_type & 0x110) != 0;
  const int success_type = request_type | 0x100;
  const int error_type = request_type | 0x110;
  // The copied flag outlives the request, so it can still be read if the hook deleted the request.
  std::shared_ptr<bool> alive = request->alive_;
  if (!is_response_type && response->type() == success_type) {
    request->OnResponse(response);
  } else if (!is_response_type && response->type() == error_type) {
    request->OnErrorResponse(response);
  } else {
    RTC_LOG(LS_ERROR) << "Received response with wrong type: " << response->type()
                      << " (expecting " << success_type << ")";
    return false;
  }
  // The hook may have deleted the request (or its tracker, which deletes it).
  if (*alive) delete request;
  return true;
}

bool StunRequestTracker::MatchResponseBytes(const char* data, size_t size) {
  // The id follows the 2-byte type, the 2-byte length and the magic cookie, so a buffer shorter
  // than a header cannot hold it.
  if (size < kStunHeaderSize) return false;
  const std::string id(data + kStunMagicCookieLength + 4, kStunTransactionIdLength);
  auto it = requests_.find(id);
  if (it == requests_.end()) return false;
  // CreateNew keeps the request's class, so the response is read with the same attribute table as
  // the request.
  std::unique_ptr<StunMessage> response = it->second->msg()->CreateNew();
  rtc::ByteBufferReader buf(data, size);
  if (!response->Read(&buf)) {
    RTC_LOG(LS_WARNING) << "Failed to read STUN response " << rtc::HexEncode(id);
    return false;
  }
  return MatchResponse(response.get());
}

// ---------------------------------------------------------------------------
// StunRequest

namespace {

// 12 characters of the 64-character base64 alphabet.
std::string NewTransactionId() { return rtc::CreateRandomString(kStunTransactionIdLength); }

}  // namespace

StunRequest::StunRequest() : msg_(new StunMessage()) {
  msg_->SetTransactionID(NewTransactionId());
}

StunRequest::StunRequest(StunMessage* message) : msg_(message) {
  msg_->SetTransactionID(NewTransactionId());
}

StunRequest::~StunRequest() {
  *alive_ = false;
  if (tracker_ != nullptr) {
    tracker_->Detach(this);
    tracker_->thread()->Clear(this);
  }
}

// The tracker and the origin are set on every send. Only a message whose type is still 0 gets the
// origin attribute and then BuildMessage, so a prebuilt or already-sent message is left unchanged.
void StunRequest::BuildIfNeeded(StunRequestTracker* tracker) {
  tracker_ = tracker;
  origin_ = tracker->origin();
  if (msg_->type() != 0) return;
  if (!origin_.empty()) {
    msg_->AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_ORIGIN, origin_));
  }
  BuildMessage(msg_.get());
}

int64_t StunRequest::NowMs() const {
  return tracker_ != nullptr ? tracker_->clock()->NowMillis() : rtc::MonotonicClock::System()->NowMillis();
}

int StunRequest::ElapsedMs() const { return static_cast<int>(NowMs() - last_send_ms_); }

void StunRequest::OnMessage(rtc::Message* pmsg) {
  RTC_DCHECK(tracker_ != nullptr);
  RTC_DCHECK(pmsg->message_id == kStunRequestMessageSend);
  // The DCHECK above is absent in release builds, and this return keeps a detached request from
  // sending.
  if (tracker_ == nullptr) return;

  // This is the step after the last transmission. The hook reports the time-out, then the request
  // deletes itself unless the hook already did.
  if (timed_out_) {
    std::shared_ptr<bool> alive = alive_;
    OnRequestTimeout();
    if (*alive) delete this;
    return;
  }

  last_send_ms_ = NowMs();
  rtc::ByteBufferWriter buf;
  msg_->Write(&buf);
  std::shared_ptr<bool> alive = alive_;
  tracker_->SignalOutgoingPacket(buf.Data(), buf.Length(), this);
  // A slot may have deleted the request or its tracker.
  if (!*alive || tracker_ == nullptr) return;

  // OnTransmitted raises send_count_ before RetransmitDelayMs reads it, so the first repost waits
  // 250 ms, not 0.
  OnTransmitted();
  tracker_->thread()->PostDelayed(RTC_FROM_HERE, RetransmitDelayMs(), this,
                                  kStunRequestMessageSend);
}

bool StunRequest::IsSecondSocketRequest() const { return false; }
void StunRequest::BuildMessage(StunMessage* /*message*/) {}
void StunRequest::OnResponse(StunMessage* /*response*/) {}
void StunRequest::OnErrorResponse(StunMessage* /*response*/) {}
void StunRequest::OnRequestTimeout() {}

void StunRequest::OnTransmitted() {
  // The post-increment compares the old count. On the 9th transmission it is 8, and 8 >= 9 - 1, so
  // the next step reports the time-out instead of sending.
  if (send_count_++ >= kStunRequestMaxSends - 1) timed_out_ = true;
  RTC_LOG(LS_SENSITIVE) << "Sent STUN request " << send_count_
                        << "; resend delay = " << RetransmitDelayMs();
}

int StunRequest::RetransmitDelayMs() {
  if (send_count_ == 0) return 0;
  // Delays run 250, 500, 1000, 2000, 4000, then 8000. The shift stops at 6, and 250 << 6 = 16000
  // is already capped to 8000.
  const int shift = std::min(send_count_ - 1, 6);
  return std::min(kStunRequestInitialDelayMs << shift, kStunRequestMaxDelayMs);
}

}  // namespace rtcmedia
