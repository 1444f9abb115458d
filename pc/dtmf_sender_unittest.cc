/*
 * Tests DtmfSender against a fake provider, a recording observer and a manual scheduler that share
 * one fake clock, now_ms_. The fixture keeps a handle to the scheduler's queue. RunSteps moves the
 * clock to each step's due time and runs it, so tests can check which codes were played, when, and
 * in what order the observer heard them. A separate test checks the tone-to-code table against RFC
 * 4733.
 */
#include "pc/dtmf_sender.h"

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/thread.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using ::testing::ElementsAre;

// The injected clock: steps wait in a queue with their due time and run
// when the test advances time past it.
class ManualStepScheduler : public DtmfStepScheduler {
 public:
  struct Pending {
    int64_t due_ms;
    std::string call_site;
    std::function<void()> step;
  };
  // Each Schedule records the caller's function name in call_sites and queues the step at now plus
  // the delay.
  explicit ManualStepScheduler(int64_t* now_ms, std::vector<std::string>* call_sites)
      : now_ms_(now_ms), call_sites_(call_sites) {}
  void Schedule(const rtc::Location& posted_from, int delay_ms, std::function<void()> step) override {
    call_sites_->push_back(posted_from.function_name());
    pending_->push_back({*now_ms_ + delay_ms, posted_from.function_name(), std::move(step)});
  }
  void CancelAll() override { pending_->clear(); }
  std::shared_ptr<std::deque<Pending>> pending() { return pending_; }

 private:
  int64_t* now_ms_;
  std::vector<std::string>* call_sites_;
  // Shared so that the fixture can still see the queue after the scheduler has been moved into the
  // sender.
  std::shared_ptr<std::deque<Pending>> pending_ = std::make_shared<std::deque<Pending>>();
};

class FakeDtmfProvider : public DtmfProviderInterface {
 public:
  struct Played {
    int code;
    int duration_ms;
    int64_t at_ms;
  };
  explicit FakeDtmfProvider(const int64_t* now_ms) : now_ms_(now_ms) {}
  // Destroying the fake raises the destroyed signal, which is how the sender learns the provider
  // is gone.
  ~FakeDtmfProvider() override { destroyed_(); }
  bool CanInsertDtmf() override { return can_insert_; }
  // Each call is recorded with the current fake time, even when it then reports failure through
  // insert_result_.
  bool InsertDtmf(int code, int duration_ms) override {
    played_.push_back({code, duration_ms, *now_ms_});
    return insert_result_;
  }
  sigslot::signal<>* GetDestroyedSignal() override { return &destroyed_; }

  bool can_insert_ = true;
  bool insert_result_ = true;
  std::vector<Played> played_;

 private:
  const int64_t* now_ms_;
  sigslot::signal<> destroyed_;
};

class RecordingObserver : public DtmfSenderObserverInterface {
 public:
  void OnToneEvent(const std::string& tone, const std::string& buffer) override {
    events_.push_back(tone);
    buffers_.push_back(buffer);
  }
  void OnTone(const std::string& tone) override { tones_.push_back(tone); }
  std::vector<std::string> events_;
  std::vector<std::string> buffers_;
  std::vector<std::string> tones_;
};

class DtmfSenderTest : public ::testing::Test {
 protected:
  DtmfSenderTest() : provider_(std::make_unique<FakeDtmfProvider>(&now_ms_)) {
    auto scheduler = std::make_unique<ManualStepScheduler>(&now_ms_, &call_sites_);
    // Taken before the move, because the scheduler itself is then owned by the sender.
    pending_ = scheduler->pending();
    dtmf_ = DtmfSender::CreateWithScheduler(rtc::Thread::Current(), provider_.get(), std::move(scheduler));
    dtmf_->RegisterObserver(&observer_);
  }

  // Advances the clock to each due step in turn and runs it, until none is
  // left or `limit_ms` is reached.
  void RunSteps(int64_t limit_ms = 1000000) {
    // The sender keeps at most one step queued, so queue order is time order. Steps due after
    // limit_ms stay queued.
    while (!pending_->empty() && pending_->front().due_ms <= limit_ms) {
      ManualStepScheduler::Pending next = std::move(pending_->front());
      pending_->pop_front();
      now_ms_ = next.due_ms;
      next.step();
    }
  }

  int64_t now_ms_ = 0;
  std::vector<std::string> call_sites_;
  std::shared_ptr<std::deque<ManualStepScheduler::Pending>> pending_;
  // Members are destroyed in reverse order, so dtmf_ goes first and has disconnected before
  // provider_ raises its destroyed signal. observer_ also outlives the sender.
  std::unique_ptr<FakeDtmfProvider> provider_;
  RecordingObserver observer_;
  rtc::scoped_refptr<DtmfSender> dtmf_;
};

// The tone-to-event table of RFC 4733 §3.2 (Table 3), written out
// independently: DTMF digits 0-9 are events 0-9, * is 10, # is 11, A-D are
// 12-15; "," is this API's two-second pause.
TEST(DtmfCodeTest, MatchesRfc4733EventTable) {
  const struct {
    char tone;
    int event;
  } kRfc4733[] = {{'0', 0},  {'1', 1},  {'2', 2},  {'3', 3},  {'4', 4},  {'5', 5},  {'6', 6},
                  {'7', 7},  {'8', 8},  {'9', 9},  {'*', 10}, {'#', 11}, {'A', 12}, {'B', 13},
                  {'C', 14}, {'D', 15}, {'a', 12}, {'b', 13}, {'c', 14}, {'d', 15}, {',', -1}};
  for (const auto& entry : kRfc4733) {
    // Starts at 99 so that a success that never writes the code would still fail.
    int code = 99;
    EXPECT_TRUE(GetDtmfCode(entry.tone, &code)) << entry.tone;
    EXPECT_EQ(code, entry.event) << entry.tone;
  }
  // 'E' lies just past 'D'. The string's terminator is not iterated, so '\0' is checked separately
  // below.
  for (char invalid : std::string("xE e.;!-+ \t")) {
    int code = 99;
    EXPECT_FALSE(GetDtmfCode(invalid, &code)) << "'" << invalid << "'";
  }
  int code = 99;
  EXPECT_FALSE(GetDtmfCode('\0', &code));
}

TEST_F(DtmfSenderTest, DurationAndGapLimits) {
  const struct {
    int duration;
    int gap;
    bool accepted;
  } kCases[] = {{39, 50, false}, {6001, 50, false}, {100, 29, false},
                {40, 30, true},  {6000, 30, true},  {100, 50, true}};
  for (const auto& c : kCases) {
    test::ScopedLogCapture log(rtc::LS_ERROR);
    EXPECT_EQ(dtmf_->InsertDtmf("1", c.duration, c.gap), c.accepted) << c.duration << "/" << c.gap;
    EXPECT_EQ(log.Contains("InsertDtmf is called with invalid duration or tones gap. The duration cannot be more "
                           "than 6000ms or less than 40ms. The gap between tones must be at least 30ms."),
              !c.accepted);
  }
  // A refused call keeps the last accepted values.
  EXPECT_EQ(dtmf_->duration(), 100);
  // The last case accepted was 100/50.
  EXPECT_EQ(dtmf_->inter_tone_gap(), 50);
  EXPECT_FALSE(dtmf_->InsertDtmf("2", 39, 50));
  // Still "1" from the last accepted call, because no step has run and the refused call stored
  // nothing.
  EXPECT_EQ(dtmf_->tones(), "1");
  EXPECT_EQ(dtmf_->duration(), 100);
}

TEST_F(DtmfSenderTest, DefaultsBeforeTheFirstInsert) {
  EXPECT_EQ(dtmf_->duration(), 100);
  EXPECT_EQ(dtmf_->inter_tone_gap(), 50);
  EXPECT_EQ(dtmf_->tones(), "");
}

TEST_F(DtmfSenderTest, PlaysTonesPausesAtCommaAndReportsEachTone) {
  ASSERT_TRUE(dtmf_->InsertDtmf("1a,#", 100, 70));
  RunSteps();
  ASSERT_EQ(provider_->played_.size(), 3u);
  EXPECT_EQ(provider_->played_[0].code, 1);
  EXPECT_EQ(provider_->played_[1].code, 12);
  EXPECT_EQ(provider_->played_[2].code, 11);
  // First step 1 ms after the call, then duration + gap, then the pause.
  EXPECT_EQ(provider_->played_[0].at_ms, 1);
  // Steps: "1" at 1, "a" 170 ms later at 171, "," at 341 waits 2000 ms, "#" at 2341, and the final
  // empty report at 2511. That is one InsertDtmf schedule and four DoInsertDtmf schedules.
  EXPECT_EQ(provider_->played_[1].at_ms, 1 + 170);
  EXPECT_EQ(provider_->played_[2].at_ms, 1 + 170 + 170 + 2000);
  for (const auto& played : provider_->played_) EXPECT_EQ(played.duration_ms, 100);
  EXPECT_THAT(observer_.events_, ElementsAre("1", "a", ",", "#", ""));
  // Each buffer is what remains after the tone reported; the final "" pair is the end of the
  // sequence.
  EXPECT_THAT(observer_.buffers_, ElementsAre("a,#", ",#", "#", "", ""));
  EXPECT_THAT(observer_.tones_, ElementsAre("1", "a", ",", "#", ""));
  EXPECT_EQ(dtmf_->tones(), "");
  EXPECT_THAT(call_sites_, ElementsAre("InsertDtmf", "DoInsertDtmf", "DoInsertDtmf", "DoInsertDtmf", "DoInsertDtmf"));
}

TEST_F(DtmfSenderTest, SkipsUnknownCharactersSilently) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  ASSERT_TRUE(dtmf_->InsertDtmf("x1", 100, 50));
  RunSteps();
  ASSERT_EQ(provider_->played_.size(), 1u);
  EXPECT_EQ(provider_->played_[0].code, 1);
  ASSERT_GE(observer_.buffers_.size(), 1u);
  EXPECT_EQ(observer_.events_[0], "1");
  // Empty because the skipped 'x' was removed along with the '1'.
  EXPECT_EQ(observer_.buffers_[0], "");
  EXPECT_TRUE(log.texts().empty());
}

TEST_F(DtmfSenderTest, EmptyTonesReportTheEndAtTheFirstStep) {
  ASSERT_TRUE(dtmf_->InsertDtmf("", 100, 50));
  RunSteps();
  EXPECT_TRUE(provider_->played_.empty());
  // No tone is found in the first step, so the only report is the end.
  EXPECT_THAT(observer_.events_, ElementsAre(""));
  EXPECT_THAT(observer_.tones_, ElementsAre(""));
}

TEST_F(DtmfSenderTest, NewInsertCancelsTheRunningSequence) {
  ASSERT_TRUE(dtmf_->InsertDtmf("123", 100, 50));
  // Runs the step due at 1; the step for "2" is then due at 151 and stays queued.
  RunSteps(/*limit_ms=*/1);  // plays "1" only
  ASSERT_EQ(provider_->played_.size(), 1u);
  ASSERT_TRUE(dtmf_->InsertDtmf("9", 200, 50));
  // The step for "2" was cancelled and only the new one, due at 2, is queued.
  EXPECT_EQ(pending_->size(), 1u);
  RunSteps();
  ASSERT_EQ(provider_->played_.size(), 2u);
  EXPECT_EQ(provider_->played_[1].code, 9);
  EXPECT_EQ(provider_->played_[1].duration_ms, 200);
}

TEST_F(DtmfSenderTest, RefusedWhenTheProviderCannotSend) {
  provider_->can_insert_ = false;
  test::ScopedLogCapture log(rtc::LS_ERROR);
  EXPECT_FALSE(dtmf_->CanInsertDtmf());
  EXPECT_FALSE(dtmf_->InsertDtmf("1", 100, 50));
  EXPECT_TRUE(log.Contains("InsertDtmf is called on DtmfSender that can't send DTMF."));
  // Refused before anything is scheduled.
  EXPECT_TRUE(pending_->empty());
}

TEST_F(DtmfSenderTest, ProviderFailureEndsTheChainKeepingTheFailedTone) {
  ASSERT_TRUE(dtmf_->InsertDtmf("12", 100, 50));
  provider_->insert_result_ = false;
  test::ScopedLogCapture log(rtc::LS_ERROR);
  RunSteps();
  EXPECT_TRUE(log.Contains("The DtmfProvider can no longer send DTMF."));
  // The failed step returned before erasing, so both tones remain, no next step is queued and no
  // observer event is sent.
  EXPECT_EQ(dtmf_->tones(), "12");
  EXPECT_TRUE(pending_->empty());
  EXPECT_TRUE(observer_.events_.empty());
}

TEST_F(DtmfSenderTest, ProviderGoneCancelsAndRefuses) {
  ASSERT_TRUE(dtmf_->InsertDtmf("12", 100, 50));
  RunSteps(/*limit_ms=*/1);
  {
    test::ScopedLogCapture log(rtc::LS_INFO);
    // Destroying the provider raises its signal; the queued step for "2" is cancelled and
    // provider_ is cleared.
    provider_.reset();
    EXPECT_TRUE(log.Contains("The Dtmf provider is deleted. Clear the sending queue."));
  }
  EXPECT_TRUE(pending_->empty());
  EXPECT_FALSE(dtmf_->CanInsertDtmf());
  EXPECT_FALSE(dtmf_->InsertDtmf("3", 100, 50));
}

// An observer that only listens to OnTone hears every tone once.
TEST_F(DtmfSenderTest, OnToneOnlyObserverHearsEachToneOnce) {
  class ToneOnly : public DtmfSenderObserverInterface {
   public:
    void OnTone(const std::string& tone) override { tones.push_back(tone); }
    std::vector<std::string> tones;
  } tone_only;
  // Replaces the fixture's observer, since the sender holds only one.
  dtmf_->RegisterObserver(&tone_only);
  ASSERT_TRUE(dtmf_->InsertDtmf("1#", 100, 50));
  RunSteps();
  EXPECT_THAT(tone_only.tones, ElementsAre("1", "#", ""));
}

TEST(DtmfSenderCreateTest, NullWithoutAThread) {
  // Create refuses before building a scheduler, whatever the provider is.
  EXPECT_EQ(DtmfSender::Create(nullptr, nullptr), nullptr);
}

}  // namespace
}  // namespace vrtc
