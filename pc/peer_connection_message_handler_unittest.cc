/*
 * Tests the message loop on its own signaling thread. Results posted from inside an operation
 * reach their observers only later, on that thread, and each record releases its observer after
 * the call. Own steps run once per message, and ids with no step or an unknown id are skipped. The
 * adapter forwards both outcomes and holds its owner, and destroying the loop drops queued
 * results. Observers write into a shared Heard, using atomics because the signaling thread writes
 * while the test thread reads.
 */
#include "pc/peer_connection_message_handler.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

constexpr int kWaitMs = 10000;

// True when the test holds the only reference.
template <typename T>
bool OnlyReference(const rtc::scoped_refptr<T>& object) {
  // Reaching HasOneRef needs the RefCountedObject cast; it is valid only for objects created as
  // RefCountedObject<T>, as every object in these tests is.
  return static_cast<rtc::RefCountedObject<T>*>(object.get())->HasOneRef();
}

// Everything an observer heard, with the thread it heard it on.
struct Heard {
  std::atomic<int> successes{0};
  std::atomic<int> failures{0};
  std::atomic<rtc::Thread*> thread{nullptr};
  // Not atomic: it is written before the counter is incremented and read only after the test has
  // seen that counter change.
  RTCError last_error;
};

class RecordingSetObserver : public SetSessionDescriptionObserver {
 public:
  explicit RecordingSetObserver(Heard* heard) : heard_(heard) {}
  void OnSuccess() override {
    heard_->thread = rtc::Thread::Current();
    ++heard_->successes;
  }
  void OnFailure(RTCError error) override {
    heard_->thread = rtc::Thread::Current();
    heard_->last_error = std::move(error);
    ++heard_->failures;
  }
  using SetSessionDescriptionObserver::OnFailure;

 private:
  Heard* const heard_;
};

class RecordingCreateObserver : public CreateSessionDescriptionObserver {
 public:
  explicit RecordingCreateObserver(Heard* heard) : heard_(heard) {}
  void OnSuccess(SessionDescriptionInterface* desc) override {
    delete desc;
    ++heard_->successes;
  }
  void OnFailure(RTCError error) override {
    heard_->thread = rtc::Thread::Current();
    heard_->last_error = std::move(error);
    ++heard_->failures;
  }

 private:
  Heard* const heard_;
};

class RecordingStatsObserver : public StatsObserver {
 public:
  void OnComplete(const StatsReports& reports) override {
    count = reports.size();
    ++calls;
  }
  std::atomic<size_t> count{0};
  std::atomic<int> calls{0};
};

class PeerConnectionMessageHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signaling_ = rtc::Thread::Create();
    ASSERT_TRUE(signaling_->Start());
  }
  std::unique_ptr<rtc::Thread> signaling_;
};

TEST_F(PeerConnectionMessageHandlerTest, ResultsReachObserversOnTheSignalingThreadAfterThePostReturned) {
  PeerConnectionMessageHandler loop(signaling_.get(), {});
  Heard heard;
  rtc::scoped_refptr<RecordingSetObserver> set_observer(new rtc::RefCountedObject<RecordingSetObserver>(&heard));
  // The post is made from a task on the signaling thread, so delivery cannot start until that task
  // returns; the count is still zero inside it.
  signaling_->Invoke<void>(RTC_FROM_HERE, [&] {
    loop.PostSetSessionDescriptionFailure(set_observer.get(),
                                          RTCError(RTCErrorType::INVALID_PARAMETER, "Failed to set remote offer"));
    // Still inside the operation: nobody was told yet.
    EXPECT_EQ(heard.failures.load(), 0);
  });
  ASSERT_TRUE(test::WaitUntil([&] { return heard.failures.load() == 1; }, kWaitMs));
  EXPECT_EQ(heard.thread.load(), signaling_.get());
  EXPECT_EQ(heard.last_error.type(), RTCErrorType::INVALID_PARAMETER);
  EXPECT_STREQ(heard.last_error.message(), "Failed to set remote offer");

  loop.PostSetSessionDescriptionSuccess(set_observer.get());
  ASSERT_TRUE(test::WaitUntil([&] { return heard.successes.load() == 1; }, kWaitMs));

  Heard created;
  rtc::scoped_refptr<RecordingCreateObserver> create_observer(
      new rtc::RefCountedObject<RecordingCreateObserver>(&created));
  loop.PostCreateSessionDescriptionFailure(create_observer.get(),
                                           RTCError(RTCErrorType::INTERNAL_ERROR, "no transport"));
  ASSERT_TRUE(test::WaitUntil([&] { return created.failures.load() == 1; }, kWaitMs));
  EXPECT_STREQ(created.last_error.message(), "no transport");
  EXPECT_EQ(created.thread.load(), signaling_.get());
  // The record released the observer after the call.
  signaling_->Invoke<void>(RTC_FROM_HERE, [] {});
  EXPECT_TRUE(OnlyReference(set_observer));
  EXPECT_TRUE(OnlyReference(create_observer));
}

TEST_F(PeerConnectionMessageHandlerTest, TextFailureBecomesAnInternalError) {
  Heard heard;
  rtc::scoped_refptr<RecordingSetObserver> observer(new rtc::RefCountedObject<RecordingSetObserver>(&heard));
  // The string overload turns text into INTERNAL_ERROR with the same message.
  observer->OnFailure(std::string("Session error code: ERROR_CONTENT."));
  EXPECT_EQ(heard.last_error.type(), RTCErrorType::INTERNAL_ERROR);
  EXPECT_STREQ(heard.last_error.message(), "Session error code: ERROR_CONTENT.");
}

TEST_F(PeerConnectionMessageHandlerTest, LegacyStatsAndOwnStepsRunOncePerMessage) {
  std::atomic<int> watchdog{0};
  std::atomic<int> frees{0};
  std::atomic<rtc::Thread*> stats_thread{nullptr};
  PeerConnectionMessageHandler::Steps steps;
  // `report` lives on the test's stack; the step hands out a pointer to it, which stays valid
  // because the test outlives every delivery.
  StatsReport report(StatsReport::NewTypedId(StatsReport::kStatsReportTypeSession, "pc"));
  steps.legacy_reports = [&](MediaStreamTrackInterface* track) {
    stats_thread = rtc::Thread::Current();
    EXPECT_EQ(track, nullptr);
    return StatsReports{&report};
  };
  steps.rtp_watchdog_check = [&] { ++watchdog; };
  steps.free_data_channels = [&] { ++frees; };
  PeerConnectionMessageHandler loop(signaling_.get(), std::move(steps));
  rtc::scoped_refptr<RecordingStatsObserver> stats(new rtc::RefCountedObject<RecordingStatsObserver>());
  loop.PostGetStats(stats.get(), nullptr);
  loop.Post(MSG_RTP_WATCHDOG_CHECK);
  loop.Post(MSG_FREE_DATACHANNELS);
  loop.Post(MSG_REPORT_USAGE_PATTERN);  // no step given: skipped
  signaling_->Post(RTC_FROM_HERE, &loop, 99);  // unknown: ignored
  // Messages run in post order on one thread, so once the free step (posted after the stats and
  // watchdog messages) has run, both earlier ones have run too.
  ASSERT_TRUE(test::WaitUntil([&] { return frees.load() == 1; }, kWaitMs));
  EXPECT_EQ(stats->calls.load(), 1);
  EXPECT_EQ(stats->count.load(), 1u);
  EXPECT_EQ(stats_thread.load(), signaling_.get());
  EXPECT_EQ(watchdog.load(), 1);
  // The two messages posted after the last counted one may still be running
  // on the signalling thread; the handler must outlive them.
  signaling_->Invoke<void>(RTC_FROM_HERE, [] {});
}

TEST_F(PeerConnectionMessageHandlerTest, RemoteDescriptionAdapterReportsThroughTheOldObserver) {
  PeerConnectionMessageHandler loop(signaling_.get(), {});
  Heard heard;
  rtc::scoped_refptr<RecordingSetObserver> observer(new rtc::RefCountedObject<RecordingSetObserver>(&heard));
  class Owner : public rtc::RefCountInterface {};
  rtc::scoped_refptr<Owner> owner(new rtc::RefCountedObject<Owner>());
  rtc::scoped_refptr<SetRemoteDescriptionObserverInterface> adapter(
      new rtc::RefCountedObject<SetRemoteDescriptionObserverAdapter>(owner, &loop, observer));
  // The adapter holds a reference to its owner.
  EXPECT_FALSE(OnlyReference(owner)) << "kept alive";

  // Both outcomes are posted from the test thread; the observer hears them on the signaling
  // thread.
  adapter->OnSetRemoteDescriptionComplete(RTCError::OK());
  adapter->OnSetRemoteDescriptionComplete(RTCError(RTCErrorType::INVALID_STATE, "closed"));
  ASSERT_TRUE(test::WaitUntil([&] { return heard.successes.load() == 1 && heard.failures.load() == 1; }, kWaitMs));
  EXPECT_EQ(heard.last_error.type(), RTCErrorType::INVALID_STATE);
  EXPECT_STREQ(heard.last_error.message(), "closed");
  // Dropping the adapter's last reference releases its owner.
  adapter = nullptr;
  EXPECT_TRUE(OnlyReference(owner));
}

TEST_F(PeerConnectionMessageHandlerTest, DestroyingTheLoopDropsQueuedResultsAndReleasesTheirObservers) {
  Heard heard;
  rtc::scoped_refptr<RecordingSetObserver> observer(new rtc::RefCountedObject<RecordingSetObserver>(&heard));
  // The loop is created and destroyed within one task on the signaling thread, so the posted
  // message is still queued when the destructor clears it.
  signaling_->Invoke<void>(RTC_FROM_HERE, [&] {
    PeerConnectionMessageHandler loop(signaling_.get(), {});
    loop.PostSetSessionDescriptionSuccess(observer.get());
  });
  // Flushing the thread shows that nothing runs later: the observer is never called and its
  // reference is released.
  signaling_->Invoke<void>(RTC_FROM_HERE, [] {});
  EXPECT_EQ(heard.successes.load(), 0);
  EXPECT_TRUE(OnlyReference(observer));
}

}  // namespace
}  // namespace vrtc
