/*
 * Tests that MethodCall and ConstMethodCall run a Counter method on the Counter's owner thread and
 * hand its result, including move-only values, back to a blocked caller. Each ProxyTest starts a
 * fresh owner thread in SetUp, and its Add helper is the marshalled call most tests use. Counter
 * records on each Add whether it ran on its owner, which is how tests see where a call ran.
 * Further cases cover calls from the owner thread itself, concurrent callers, the
 * probable-deadlock warning, and calls to a quitting or never-started thread, which must return a
 * default result instead of hanging.
 */
#include "api/proxy.h"

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/internal/event_warn_delay.h"
#include "rtc_base/logging.h"
#include "rtc_base/null_socket_server.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

// An object that belongs to one thread, as peer-connection objects do.
class Counter {
 public:
  explicit Counter(rtc::Thread* owner) : owner_(owner) {}

  int Add(int amount) {
    // Overwritten on every Add, including those made through SlowAdd, so ran_on_owner() reports
    // only the latest call.
    ran_on_owner_ = owner_->IsCurrent();
    value_ += amount;
    return value_;
  }
  int Get() const { return value_; }
  void Reset() { value_ = 0; }
  std::unique_ptr<std::string> Describe(std::unique_ptr<std::string> prefix) {
    // Dereferences prefix, so callers must pass a non-null string; the result is the prefix
    // followed by the current value.
    return std::make_unique<std::string>(*prefix + std::to_string(value_));
  }
  int SlowAdd(int amount, int sleep_ms) {
    rtc::Thread::SleepMs(sleep_ms);
    return Add(amount);
  }
  bool ran_on_owner() const { return ran_on_owner_; }

 private:
  rtc::Thread* const owner_;
  int value_ = 0;
  bool ran_on_owner_ = false;
};

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_ = rtc::Thread::Create();
    owner_->SetName("signaling_thread", nullptr);
    ASSERT_TRUE(owner_->Start());
    counter_ = std::make_unique<Counter>(owner_.get());
  }
  void TearDown() override { owner_->Stop(); }

  int Add(int amount) {
    MethodCall<Counter, int, int> call(counter_.get(), &Counter::Add,
                                       std::move(amount));
    return call.Marshal(RTC_FROM_HERE, owner_.get());
  }

  std::unique_ptr<rtc::Thread> owner_;
  std::unique_ptr<Counter> counter_;
};

TEST_F(ProxyTest, CallRunsOnTheTargetThreadAndReturnsItsResult) {
  EXPECT_EQ(Add(5), 5);
  EXPECT_TRUE(counter_->ran_on_owner());
  // State persists across marshalled calls: 5 from the first call plus 2 gives 7.
  EXPECT_EQ(Add(2), 7);

  ConstMethodCall<Counter, int> get(counter_.get(), &Counter::Get);
  EXPECT_EQ(get.Marshal(RTC_FROM_HERE, owner_.get()), 7);

  MethodCall<Counter, void> reset(counter_.get(), &Counter::Reset);
  reset.Marshal(RTC_FROM_HERE, owner_.get());
  // Add(0) reads 0 only if Reset had finished on the owner thread before its Marshal returned.
  EXPECT_EQ(Add(0), 0);
}

TEST_F(ProxyTest, CallerBlocksUntilTheMethodHasRun) {
  int amount = 3;
  int sleep_ms = 100;
  MethodCall<Counter, int, int, int> call(counter_.get(), &Counter::SlowAdd,
                                          std::move(amount), std::move(sleep_ms));
  const int64_t start = rtc::MonotonicMillis();
  EXPECT_EQ(call.Marshal(RTC_FROM_HERE, owner_.get()), 3);
  // At least 100 ms elapsed shows that Marshal waited for the 100 ms sleep on the owner thread
  // instead of returning once the call was posted.
  EXPECT_GE(rtc::MonotonicMillis() - start, 100);
  EXPECT_TRUE(counter_->ran_on_owner());
}

TEST_F(ProxyTest, MoveOnlyArgumentsAndResultsPassThrough) {
  Add(42);
  std::unique_ptr<std::string> prefix = std::make_unique<std::string>("value=");
  MethodCall<Counter, std::unique_ptr<std::string>, std::unique_ptr<std::string>>
      call(counter_.get(), &Counter::Describe, std::move(prefix));
  std::unique_ptr<std::string> text = call.Marshal(RTC_FROM_HERE, owner_.get());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(*text, "value=42");
}

TEST_F(ProxyTest, CallOnTheTargetThreadItselfRunsInline) {
  // Made inside a message on the owner thread: a post would wait behind the
  // running message for ever, so only an inline call can finish.
  bool finished = false;
  // Invoke blocks the test thread while the lambda runs on the owner, so the Add below is issued
  // from the target thread itself.
  int result = owner_->Invoke<int>(RTC_FROM_HERE, [&] {
    int value = Add(11);
    finished = true;
    return value;
  });
  EXPECT_TRUE(finished);
  EXPECT_EQ(result, 11);
  EXPECT_TRUE(counter_->ran_on_owner());
}

TEST_F(ProxyTest, ManyCallersAreServedOneAtATime) {
  constexpr int kCallers = 4;
  constexpr int kCallsEach = 200;
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([this] {
      // Counter::Add has no locking, so the total of 4 × 200 = 800 holds only if the owner thread
      // runs the calls one at a time.
      for (int j = 0; j < kCallsEach; ++j) Add(1);
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(Add(0), kCallers * kCallsEach);
}

TEST_F(ProxyTest, SlowTargetIsReportedAsProbableDeadlockAndStillAnswers) {
  // A 30 ms warning delay against a 300 ms call: expecting exactly one warning means the waiter
  // warns once, not every 30 ms.
  rtc::event_internal::SetDeadlockWarnDelayMsForTesting(30);
  size_t warnings = 0;
  {
    test::ScopedLogCapture log(rtc::LS_WARNING);
    int amount = 4;
    int sleep_ms = 300;
    MethodCall<Counter, int, int, int> call(counter_.get(), &Counter::SlowAdd, std::move(amount),
                                            std::move(sleep_ms));
    EXPECT_EQ(call.Marshal(RTC_FROM_HERE, owner_.get()), 4);
    warnings = log.Count("Probable deadlock:");
  }
  rtc::event_internal::SetDeadlockWarnDelayMsForTesting(
      rtc::event_internal::kDefaultDeadlockWarnDelayMs);
  EXPECT_EQ(warnings, 1u);
}

// Runs `call` on a thread of its own. A proxy call that never returns leaves a
// thread blocked on this test's stack for good, so it ends the binary with a
// message rather than hanging the run.
void CallWithDeadline(const std::function<void()>& call) {
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    call();
    // Atomic because it is set on the caller thread and polled on this one.
    returned = true;
  });
  if (!test::WaitUntil([&] { return returned.load(); })) {
    fprintf(stderr, "FAILED: a proxy call hung its caller\n");
    abort();
  }
  caller.join();
}

TEST_F(ProxyTest, CallToAQuittingThreadIsRefusedWithTheDefaultResult) {
  EXPECT_EQ(Add(5), 5);
  // The thread is quitting from here on; the call above shows the fixture worked before it.
  owner_->Quit();
  test::ScopedLogCapture log(rtc::LS_ERROR);

  // Start values differ from the defaults, so the expectations show that the refused calls
  // returned an int 0 and a null unique_ptr.
  int sum = -1;
  std::unique_ptr<std::string> text = std::make_unique<std::string>("stale");
  CallWithDeadline([&] {
    sum = Add(3);
    std::unique_ptr<std::string> prefix = std::make_unique<std::string>("value=");
    MethodCall<Counter, std::unique_ptr<std::string>, std::unique_ptr<std::string>> describe(
        counter_.get(), &Counter::Describe, std::move(prefix));
    text = describe.Marshal(RTC_FROM_HERE, owner_.get());
  });
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(counter_->Get(), 5) << "the method ran after all";
  EXPECT_EQ(log.Count("refused: its thread is quitting"), 2u);
}

// Counts finished wake-ups: a post has returned once it has woken the
// thread, so the test may destroy the thread without racing the poster.
class WakeUpCountingServer : public rtc::NullSocketServer {
 public:
  explicit WakeUpCountingServer(std::atomic<int>* wake_ups) : wake_ups_(wake_ups) {}
  void WakeUp() override {
    rtc::NullSocketServer::WakeUp();
    // Counted after the base wake-up returns, so a count of 1 means the post has completely
    // finished waking the thread.
    ++*wake_ups_;
  }

 private:
  std::atomic<int>* const wake_ups_;
};

TEST(ProxyDroppedCallTest, CallWhoseMessageIsDroppedUnrunReleasesItsCaller) {
  enum class Drop { kThreadDestroyed, kQueueCleared };
  for (Drop drop : {Drop::kThreadDestroyed, Drop::kQueueCleared}) {
    SCOPED_TRACE(drop == Drop::kThreadDestroyed ? "thread destroyed" : "queue cleared");
    // Never started: the posted call waits in its queue until dropped.
    std::atomic<int> wake_ups{0};
    // Built on the counting server so the dropper can tell when the post is done.
    auto target = std::make_unique<rtc::Thread>(std::make_unique<WakeUpCountingServer>(&wake_ups));
    Counter counter(target.get());
    test::ScopedLogCapture log(rtc::LS_ERROR);
    std::atomic<bool> posted{false};
    int sum = -1;
    CallWithDeadline([&] {
      std::thread dropper([&] {
        // One wake-up means the call has been posted; a size() of 1 then confirms it is the only
        // queued message.
        ASSERT_TRUE(test::WaitUntil([&] { return wake_ups.load() == 1; }))
            << "the call was never posted";
        ASSERT_EQ(target->size(), 1u);
        posted = true;
        if (drop == Drop::kThreadDestroyed) {
          // Destroying the thread while Marshal still waits drops the queued message; the other
          // case drops it with Clear and keeps the thread.
          target.reset();
        } else {
          target->Clear(nullptr);
        }
      });
      int amount = 3;
      MethodCall<Counter, int, int> call(&counter, &Counter::Add, std::move(amount));
      // Blocks until the dropper discards the message, then returns the default 0.
      sum = call.Marshal(RTC_FROM_HERE, target.get());
      dropper.join();
    });
    EXPECT_TRUE(posted.load());
    EXPECT_EQ(sum, 0);
    EXPECT_EQ(counter.Get(), 0) << "the method ran after all";
    EXPECT_EQ(log.Count("dropped unrun: its thread stopped"), 1u);
  }
}

}  // namespace
}  // namespace vrtc
