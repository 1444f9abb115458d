// STUN transactions on a manual clock: the retransmission schedule and its
// time-out, response matching by class and id, and requests or trackers
// deleted from inside their own callbacks.
#include "p2p/base/stun_request.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/thread.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

// Counters filled by the RecordingRequest hooks and the fixture's send slot. timeout_time stays -1
// until OnRequestTimeout runs.
struct Events {
  std::vector<int64_t> send_times;
  int responses = 0;
  int error_responses = 0;
  int timeouts = 0;
  int64_t timeout_time = -1;
  int deleted = 0;
};

class RecordingRequest : public StunRequest {
 public:
  RecordingRequest(Events* events, const rtc::MonotonicClock* clock, int type = STUN_BINDING_REQUEST)
      : events_(events), clock_(clock), type_(type) {}
  // Counting deletions lets a test tell whether the tracker, a slot or a hook freed the request.
  ~RecordingRequest() override { ++events_->deleted; }

  // Once a type is set, BuildIfNeeded treats the message as built, so later sends leave it
  // unchanged.
  void BuildMessage(StunMessage* message) override { message->SetType(type_); }
  void OnResponse(StunMessage*) override {
    ++events_->responses;
    if (on_response) on_response();
  }
  void OnErrorResponse(StunMessage*) override { ++events_->error_responses; }
  void OnRequestTimeout() override {
    ++events_->timeouts;
    events_->timeout_time = clock_->NowMillis();
  }

  std::function<void()> on_response;

 private:
  Events* events_;
  const rtc::MonotonicClock* clock_;
  int type_;
};

// The fixture is a sigslot receiver so that OnPacket can be connected to SignalOutgoingPacket.
class StunRequestTest : public ::testing::Test, public sigslot::has_slots<> {
 public:
  void OnPacket(const void* data, size_t size, StunRequest* request) {
    packets_.emplace_back(static_cast<const char*>(data), size);
    events_.send_times.push_back(clock_.NowMillis());
    // This frees the request inside the signal, which exercises the alive check in OnMessage.
    if (delete_in_slot_) delete request;
  }

 protected:
  StunRequestTest() : thread_(rtc::Thread::Current()) {
    // The thread's queue and the tracker both read the manual clock, so posted delays and recorded
    // send times share one time line.
    thread_->SetClockForTesting(&clock_);
    tracker_ = std::make_unique<StunRequestTracker>(thread_);
    tracker_->SetClockForTesting(&clock_);
    tracker_->SignalOutgoingPacket.connect(this, &StunRequestTest::OnPacket);
  }
  ~StunRequestTest() override {
    // The tracker is destroyed first, so its requests are deleted while the thread still runs on
    // the manual clock.
    tracker_.reset();
    thread_->SetClockForTesting(nullptr);
  }

  // Moves the clock forward in 1 ms steps, running what becomes due.
  void AdvanceMs(int64_t ms) {
    // One-millisecond steps run each posted step at exactly its due time, so send times can be
    // compared with the schedule to the millisecond.
    for (int64_t i = 0; i < ms; ++i) {
      clock_.AdvanceMs(1);
      rtc::Message msg;
      while (thread_->Get(&msg, 0, false)) thread_->Dispatch(&msg);
    }
  }

  // Serializes a response that carries the request's id; only the type varies between callers.
  std::string Response(const StunRequest& request, int type) {
    StunMessage response;
    response.SetType(type);
    response.SetTransactionID(request.TransactionId());
    rtc::ByteBufferWriter writer;
    response.Write(&writer);
    return std::string(writer.Data(), writer.Length());
  }

  // The clock starts at 5000 ms, and tests subtract 5000 to get offsets from the first send.
  rtc::ManualMonotonicClock clock_{5000};
  rtc::Thread* thread_;
  std::unique_ptr<StunRequestTracker> tracker_;
  std::vector<std::string> packets_;
  Events events_;
  bool delete_in_slot_ = false;
};

TEST_F(StunRequestTest, UnansweredRequestIsSentNineTimesAndTimesOut) {
  tracker_->SendNow(new RecordingRequest(&events_, &clock_));
  ASSERT_EQ(events_.send_times.size(), 1u);  // before SendNow returned
  // 40000 ms passes the time-out step at 39750 ms.
  AdvanceMs(40000);
  std::vector<int64_t> offsets;
  for (int64_t t : events_.send_times) offsets.push_back(t - 5000);
  EXPECT_EQ(offsets, (std::vector<int64_t>{0, 250, 750, 1750, 3750, 7750, 15750, 23750, 31750}));
  EXPECT_EQ(events_.timeouts, 1);
  EXPECT_EQ(events_.timeout_time - 5000, 39750);
  EXPECT_EQ(events_.deleted, 1);
  EXPECT_TRUE(tracker_->empty());
}

TEST_F(StunRequestTest, DelayedStartAndOrigin) {
  tracker_->SetOrigin("https://example.test");
  tracker_->SendDelayed(new RecordingRequest(&events_, &clock_), 100);
  EXPECT_TRUE(events_.send_times.empty());
  // With a 100 ms delay, nothing is sent after 99 ms and the first send comes at 100 ms.
  AdvanceMs(99);
  EXPECT_TRUE(events_.send_times.empty());
  AdvanceMs(1);
  ASSERT_EQ(events_.send_times.size(), 1u);
  StunMessage sent;
  rtc::ByteBufferReader reader(packets_[0].data(), packets_[0].size());
  ASSERT_TRUE(sent.Read(&reader));
  ASSERT_NE(sent.GetByteString(STUN_ATTR_ORIGIN), nullptr);
  EXPECT_EQ(sent.GetByteString(STUN_ATTR_ORIGIN)->GetString(), "https://example.test");

  // A message that already has a type keeps it and gets no origin.
  auto* prebuilt = new RecordingRequest(&events_, &clock_, STUN_BINDING_INDICATION);
  // This nonzero type makes BuildIfNeeded skip both the origin and BuildMessage, so the type given
  // to the constructor never reaches the message.
  prebuilt->mutable_msg()->SetType(TURN_ALLOCATE_REQUEST);
  tracker_->SendNow(prebuilt);
  StunMessage second;
  rtc::ByteBufferReader second_reader(packets_.back().data(), packets_.back().size());
  ASSERT_TRUE(second.Read(&second_reader));
  EXPECT_EQ(second.type(), TURN_ALLOCATE_REQUEST);
  EXPECT_EQ(second.GetByteString(STUN_ATTR_ORIGIN), nullptr);
  EXPECT_EQ(prebuilt->TransactionId().size(), kStunTransactionIdLength);
}

TEST_F(StunRequestTest, ResponsesMatchByIdAndClass) {
  auto* request = new RecordingRequest(&events_, &clock_);
  tracker_->SendNow(request);
  test::ScopedLogCapture log(rtc::LS_WARNING);

  // For this binding request the expected success type is 257 (0x0101). 0x0113 is neither that nor
  // the error type, so nothing is matched and the request stays.
  const std::string wrong_class = Response(*request, TURN_ALLOCATE_ERROR_RESPONSE);  // 0x0113
  EXPECT_FALSE(tracker_->MatchResponseBytes(wrong_class.data(), wrong_class.size()));
  EXPECT_TRUE(log.Contains("Received response with wrong type: 275 (expecting 257)"));
  EXPECT_EQ(tracker_->size(), 1u);

  std::string unknown = Response(*request, STUN_BINDING_RESPONSE);
  // Byte 19 is the last byte of the id, so the id matches no request. The 19-byte read below is
  // shorter than a header.
  unknown[19] ^= 1;
  EXPECT_FALSE(tracker_->MatchResponseBytes(unknown.data(), unknown.size()));
  EXPECT_FALSE(tracker_->MatchResponseBytes(unknown.data(), 19));

  // A known id with a broken body.
  std::string broken = Response(*request, STUN_BINDING_RESPONSE);
  // Byte 3 is the low byte of the header length. A value of 8 announces attribute bytes the buffer
  // does not have.
  broken[3] = 8;  // claims an attribute that is not there
  EXPECT_FALSE(tracker_->MatchResponseBytes(broken.data(), broken.size()));
  EXPECT_TRUE(log.Contains("Failed to read STUN response "));
  EXPECT_EQ(tracker_->size(), 1u);

  const std::string error = Response(*request, STUN_BINDING_ERROR_RESPONSE);
  EXPECT_TRUE(tracker_->MatchResponseBytes(error.data(), error.size()));
  EXPECT_EQ(events_.error_responses, 1);
  EXPECT_EQ(events_.deleted, 1);
  EXPECT_TRUE(tracker_->empty());

  auto* second = new RecordingRequest(&events_, &clock_);
  tracker_->SendNow(second);
  const std::string success = Response(*second, STUN_BINDING_RESPONSE);
  EXPECT_TRUE(tracker_->MatchResponseBytes(success.data(), success.size()));
  EXPECT_EQ(events_.responses, 1);
  // The success deleted the second request, so there is one send per request and no time-out.
  AdvanceMs(40000);  // nothing left to send or time out
  EXPECT_EQ(events_.send_times.size(), 2u);
  EXPECT_EQ(events_.timeouts, 0);
}

TEST_F(StunRequestTest, DeletionFromCallbacks) {
  // The send slot deletes the request: no further transmission.
  delete_in_slot_ = true;
  tracker_->SendNow(new RecordingRequest(&events_, &clock_));
  EXPECT_EQ(events_.deleted, 1);
  EXPECT_TRUE(tracker_->empty());
  delete_in_slot_ = false;
  AdvanceMs(1000);
  EXPECT_EQ(events_.send_times.size(), 1u);

  // The response hook deletes the tracker, which deletes the request.
  auto* request = new RecordingRequest(&events_, &clock_);
  tracker_->SendNow(request);
  // The hook destroys the tracker in the middle of MatchResponse. The raw pointer keeps the call
  // target after tracker_ is reset, and MatchResponse then only reads its alive copy, which is now
  // false.
  request->on_response = [this] { tracker_.reset(); };
  StunMessage response;
  response.SetType(STUN_BINDING_RESPONSE);
  response.SetTransactionID(request->TransactionId());
  StunRequestTracker* tracker = tracker_.get();
  EXPECT_TRUE(tracker->MatchResponse(&response));
  EXPECT_EQ(events_.deleted, 2);

  // Deleting a tracker deletes its requests without hooks.
  tracker_ = std::make_unique<StunRequestTracker>(thread_);
  tracker_->SetClockForTesting(&clock_);
  tracker_->SignalOutgoingPacket.connect(static_cast<StunRequestTest*>(this), &StunRequestTest::OnPacket);
  tracker_->SendNow(new RecordingRequest(&events_, &clock_));
  tracker_->SendNow(new RecordingRequest(&events_, &clock_));
  tracker_.reset();
  // Two more deletions, both made by the tracker's destructor.
  EXPECT_EQ(events_.deleted, 4);
  AdvanceMs(40000);
  // No time-out hook ran in 40000 ms, and the only response counted is the earlier one.
  EXPECT_EQ(events_.timeouts, 0);
  EXPECT_EQ(events_.responses, 1);
}

}  // namespace
}  // namespace rtcmedia
