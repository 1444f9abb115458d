// The regathering controller's timers on the test thread's queue, driven by
// a manual clock, against a session that records what it was asked.
#include "p2p/base/regathering_controller.h"

#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/port_allocator.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/thread.h"

namespace vrtc {
namespace {

// A session stub that stamps each regather request with the manual clock's time and lets a test
// choose what IsCleared reports; every port operation does nothing.
class RecordingSession : public rtcmedia::PortAllocatorSession {
 public:
  explicit RecordingSession(const rtc::MonotonicClock* clock)
      : PortAllocatorSession("audio", 1, "ufrag", "password-password-pass", 0), clock_(clock) {}

  void SetCandidateFilter(uint32_t) override {}
  void StartGettingPorts() override {}
  void StopGettingPorts() override {}
  // Gathering is reported as the opposite of cleared, so setting cleared to false makes the
  // controller skip its rounds.
  bool IsGettingPorts() override { return !cleared; }
  void UpdateNetworksOnce() override {}
  void ClearGettingPorts() override {}
  bool IsCleared() const override { return cleared; }
  std::vector<rtcmedia::PortInterface*> ReadyPorts() const override { return {}; }
  std::vector<rtcmedia::Candidate> ReadyCandidates() const override { return {}; }
  bool CandidatesAllocationDone() const override { return true; }
  void RegatherOnFailedNetworks() override { failed_times.push_back(clock_->NowMillis()); }
  void RegatherOnAllNetworks() override { all_times.push_back(clock_->NowMillis()); }

  bool cleared = true;
  std::vector<int64_t> failed_times;
  std::vector<int64_t> all_times;

 private:
  const rtc::MonotonicClock* const clock_;
};

class RegatheringControllerTest : public ::testing::Test {
 protected:
  // Delayed tasks on the current thread are timed by the manual clock, so they fall due only when
  // AdvanceMs moves it.
  RegatheringControllerTest() : thread_(rtc::Thread::Current()), session_(&clock_) {
    thread_->SetClockForTesting(&clock_);
  }
  ~RegatheringControllerTest() override {
    // The controller goes first so its invokers withdraw their tasks; Clear then drops anything
    // left in the queue before the clock is detached.
    controller_.reset();
    thread_->Clear(nullptr);
    thread_->SetClockForTesting(nullptr);
  }

  void Make(const BasicRegatheringController::Config& config) {
    // The transport is null because the controller only stores it.
    controller_ = std::make_unique<BasicRegatheringController>(config, nullptr, thread_);
    controller_->AttachSession(&session_);
  }

  // Moves the clock forward 1 ms at a time, running what falls due.
  void AdvanceMs(int64_t ms) {
    // One-millisecond steps with a zero-wait Get run each task in the millisecond it falls due,
    // including rounds that earlier rounds scheduled.
    for (int64_t i = 0; i < ms; ++i) {
      clock_.AdvanceMs(1);
      rtc::Message msg;
      while (thread_->Get(&msg, 0, false)) thread_->Dispatch(&msg);
    }
  }

  // Converts a recorded timestamp to milliseconds since the clock's start.
  int64_t Since(int64_t t) const { return t - kStartMs; }

  static constexpr int64_t kStartMs = 100000;
  rtc::ManualMonotonicClock clock_{kStartMs};
  rtc::Thread* const thread_;
  RecordingSession session_;
  std::unique_ptr<BasicRegatheringController> controller_;
};

TEST_F(RegatheringControllerTest, FailedNetworksEveryDefaultIntervalOnly) {
  Make(BasicRegatheringController::Config());
  controller_->BeginRegathering();
  EXPECT_TRUE(controller_->failed_networks_scheduled());
  EXPECT_FALSE(controller_->all_networks_scheduled());
  // Nothing may have fired by 299999 ms; the next 300001 ms reach 600000, so exactly the rounds at
  // 300000 and 600000 are recorded.
  AdvanceMs(299999);
  EXPECT_TRUE(session_.failed_times.empty());
  AdvanceMs(300001);
  ASSERT_EQ(session_.failed_times.size(), 2u);
  EXPECT_EQ(Since(session_.failed_times[0]), 300000);
  EXPECT_EQ(Since(session_.failed_times[1]), 600000);
  EXPECT_TRUE(session_.all_times.empty());
}

TEST_F(RegatheringControllerTest, RoundsSkipAGatheringSessionButKeepRepeating) {
  Make(BasicRegatheringController::Config(std::make_pair(500, 500), 1000));
  controller_->BeginRegathering();
  // During the first second the all-networks rounds at 500 and 1000 and the failed round at 1000
  // are skipped but rescheduled, giving 1500, 2000 and 2000 once cleared again.
  session_.cleared = false;
  AdvanceMs(1000);
  EXPECT_TRUE(session_.failed_times.empty());
  EXPECT_TRUE(session_.all_times.empty());
  session_.cleared = true;
  AdvanceMs(1000);
  ASSERT_EQ(session_.failed_times.size(), 1u);
  EXPECT_EQ(Since(session_.failed_times[0]), 2000);
  ASSERT_EQ(session_.all_times.size(), 2u);
  EXPECT_EQ(Since(session_.all_times[0]), 1500);
  EXPECT_EQ(Since(session_.all_times[1]), 2000);

  // Without a session nothing is asked, and nothing breaks.
  controller_->AttachSession(nullptr);
  // Rounds keep firing every 500 and 1000 ms here but ask nobody, so the count stays at 1.
  AdvanceMs(2000);
  EXPECT_EQ(session_.failed_times.size(), 1u);
}

TEST_F(RegatheringControllerTest, AllNetworksDelaysStayInsideTheRange) {
  Make(BasicRegatheringController::Config(std::make_pair(1000, 2000), 1000000));
  controller_->BeginRegathering();
  // With each delay at most 2000 ms, 40000 ms holds at least 20 rounds.
  AdvanceMs(40000);
  ASSERT_GE(session_.all_times.size(), 20u);
  int64_t previous = kStartMs;
  bool saw_different_delays = false;
  int64_t first_delay = -1;
  for (int64_t t : session_.all_times) {
    const int64_t delay = t - previous;
    EXPECT_GE(delay, 1000);
    EXPECT_LE(delay, 2000);
    if (first_delay < 0) first_delay = delay;
    if (delay != first_delay) saw_different_delays = true;
    previous = t;
  }
  // A new delay is drawn for every round.
  EXPECT_TRUE(saw_different_delays);
  EXPECT_TRUE(session_.failed_times.empty());
}

TEST_F(RegatheringControllerTest, SameConfigKeepsPendingTimers) {
  const BasicRegatheringController::Config config(std::make_pair(3000, 3000), 2000);
  Make(config);
  controller_->BeginRegathering();
  AdvanceMs(1500);
  // An identical config sets no flag, so rounds stay at 2000 and 3000 from the start instead of
  // restarting from 1500.
  controller_->ApplyRegatheringConfig(config);
  AdvanceMs(1500);
  ASSERT_EQ(session_.failed_times.size(), 1u);
  EXPECT_EQ(Since(session_.failed_times[0]), 2000);
  ASSERT_EQ(session_.all_times.size(), 1u);
  EXPECT_EQ(Since(session_.all_times[0]), 3000);
}

TEST_F(RegatheringControllerTest, ChangedIntervalReschedulesFromNow) {
  Make(BasicRegatheringController::Config(absl::nullopt, 2000));
  controller_->BeginRegathering();
  AdvanceMs(1500);
  // The interval changes at 1500 while the timer runs, so the round due at 2000 is dropped and a
  // new one is due at 1500 + 4000 = 5500.
  controller_->ApplyRegatheringConfig(BasicRegatheringController::Config(absl::nullopt, 4000));
  AdvanceMs(4000);
  ASSERT_EQ(session_.failed_times.size(), 1u);
  EXPECT_EQ(Since(session_.failed_times[0]), 5500);
}

TEST_F(RegatheringControllerTest, SettingARangeStartsAndRemovingItCancels) {
  // A failed-networks interval of 1000000 ms keeps that timer from firing during the test.
  Make(BasicRegatheringController::Config(absl::nullopt, 1000000));
  // Not begun: a new range starts the all-networks timer all the same.
  controller_->ApplyRegatheringConfig(
      BasicRegatheringController::Config(std::make_pair(700, 700), 1000000));
  EXPECT_TRUE(controller_->all_networks_scheduled());
  // The failed-networks timer was never started, so it is not restarted.
  EXPECT_FALSE(controller_->failed_networks_scheduled());
  AdvanceMs(700);
  ASSERT_EQ(session_.all_times.size(), 1u);
  EXPECT_EQ(Since(session_.all_times[0]), 700);

  // Removing the range withdraws the round that the first round rescheduled for 1400 ms.
  controller_->ApplyRegatheringConfig(BasicRegatheringController::Config(absl::nullopt, 1000000));
  EXPECT_FALSE(controller_->all_networks_scheduled());
  AdvanceMs(3000);
  EXPECT_EQ(session_.all_times.size(), 1u);
}

TEST_F(RegatheringControllerTest, DestructionCancelsPendingRounds) {
  Make(BasicRegatheringController::Config(std::make_pair(100, 100), 100));
  controller_->BeginRegathering();
  AdvanceMs(50);
  // Destruction at 50 ms comes before both 100 ms rounds, which its invokers withdraw.
  controller_.reset();
  AdvanceMs(500);
  EXPECT_TRUE(session_.failed_times.empty());
  EXPECT_TRUE(session_.all_times.empty());
}

}  // namespace
}  // namespace vrtc
