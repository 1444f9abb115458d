#include "rtc_base/event.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/internal/event_warn_delay.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/time_utils.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"

namespace rtc {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class EventTest : public ::testing::Test {
 protected:
  void TearDown() override {
    event_internal::SetDeadlockWarnDelayMsForTesting(event_internal::kDefaultDeadlockWarnDelayMs);
  }
  test::ScopedLogCapture log_{LS_INFO};
};

TEST_F(EventTest, DefaultIsAutoResetAndNotSet) {
  Event event;
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(0)) << "the successful wait cleared it";
}

TEST_F(EventTest, InitialStateAndResetMode) {
  Event auto_set(/*manual_reset=*/false, /*initially_signaled=*/true);
  EXPECT_TRUE(auto_set.Wait(0));
  EXPECT_FALSE(auto_set.Wait(0));

  Event manual(/*manual_reset=*/true, /*initially_signaled=*/true);
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0)) << "a manual-reset event stays set";
  manual.Reset();
  EXPECT_FALSE(manual.Wait(0));

  Event manual_unset(/*manual_reset=*/true, /*initially_signaled=*/false);
  EXPECT_FALSE(manual_unset.Wait(0));
}

TEST_F(EventTest, TimedWaitGivesUpAfterItsTime) {
  Event event;
  const int64_t start_ms = MonotonicMillis();
  EXPECT_FALSE(event.Wait(60));
  const int64_t elapsed_ms = MonotonicMillis() - start_ms;
  EXPECT_GE(elapsed_ms, 60);
  // Only catches a time taken in the wrong unit (60 s); how much later than
  // 60 ms a loaded machine wakes the thread is not this test's business.
  EXPECT_LT(elapsed_ms, 30 * 1000);
  EXPECT_THAT(log_.texts(LS_WARNING), IsEmpty()) << "bounded waits never warn";
}

TEST_F(EventTest, SetFromAnotherThreadEndsTimedWait) {
  Event event;
  std::thread setter([&event] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    event.Set();
  });
  EXPECT_TRUE(event.Wait(5000));
  setter.join();
}

TEST_F(EventTest, ManualResetReleasesAllWaiters) {
  Event event(/*manual_reset=*/true, /*initially_signaled=*/false);
  std::atomic<int> started{0};
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      ++started;
      if (event.Wait(10000)) ++released;
    });
  }
  ASSERT_TRUE(test::WaitUntil([&] { return started == 4; }));
  event.Set();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(released, 4);
  EXPECT_TRUE(event.Wait(0));
}

TEST_F(EventTest, AutoResetReleasesOneWaiterPerSet) {
  Event event;
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (event.Wait(10000)) ++released;
    });
  }
  for (int round = 1; round <= 3; ++round) {
    event.Set();
    ASSERT_TRUE(test::WaitUntil([&] { return released == round; }));
    // The others saw the event cleared by the winner and went on waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(released, round);
  }
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_FALSE(event.Wait(0));
}

TEST_F(EventTest, UnboundedWaitWarnsOnceWithStackThenKeepsWaiting) {
  event_internal::SetDeadlockWarnDelayMsForTesting(50);
  Event event;
  std::thread setter([&] {
    // Set only after the warning, and late enough that a second warning
    // would have been written by now if the wait repeated it.
    EXPECT_TRUE(test::WaitUntil([&] { return log_.Count("Probable deadlock:", LS_WARNING) > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    event.Set();
  });
  EXPECT_TRUE(event.Wait(Event::kForever));
  setter.join();

  const std::vector<std::string> warnings = log_.texts(LS_WARNING);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_THAT(warnings[0], EndsWith("): Probable deadlock:\n"));
  // The waiting thread's own stack, innermost first, through the wait.
  EXPECT_THAT(warnings[1], HasSubstr("#00 pc "));
  EXPECT_THAT(warnings[1], HasSubstr(" _ZN3rtc5Event15WaitWithWarningEii\n"));
}

TEST_F(EventTest, WarningDeadlinesAgainstGiveUp) {
  struct Case {
    int give_up_ms;
    int warn_ms;
    bool warns;
  };
  for (const Case& c : {Case{40, Event::kForever, false}, Case{40, 120, false},
                        Case{120, 40, true}, Case{60, 60, true}}) {
    Event event;
    EXPECT_FALSE(event.WaitWithWarning(c.give_up_ms, c.warn_ms));
    EXPECT_EQ(log_.Count("Probable deadlock:", LS_WARNING), c.warns ? 1u : 0u)
        << c.give_up_ms << "/" << c.warn_ms;
    log_.Clear();
  }
}

TEST_F(EventTest, WarningNeedsWarningSeverity) {
  SetLogSeverityThreshold(LS_ERROR);
  Event event;
  EXPECT_FALSE(event.WaitWithWarning(60, 10));
  EXPECT_THAT(log_.texts(LS_WARNING), IsEmpty());
}

TEST_F(EventTest, WarnedWaitStillSucceedsWhenSetLater) {
  Event event;
  std::thread setter([&] {
    EXPECT_TRUE(test::WaitUntil([&] { return log_.Count("Probable deadlock:", LS_WARNING) > 0; }));
    event.Set();
  });
  EXPECT_TRUE(event.WaitWithWarning(5000, 20));
  setter.join();
  EXPECT_FALSE(event.Wait(0)) << "auto reset after a warned wait too";
}

TEST_F(EventTest, SharedByReferenceCountAcrossThreads) {
  // The waiter keeps the event alive by its own reference, so the creator may
  // drop its reference before the waiter has returned.
  scoped_refptr<RefCountedObject<Event>> event =
      make_ref_counted<Event>(/*manual_reset=*/true, /*initially_signaled=*/false);
  std::atomic<bool> released{false};
  std::thread waiter([shared = event, &released] { released = shared->Wait(10000); });
  event->Set();
  event = nullptr;
  waiter.join();
  EXPECT_TRUE(released);
}

}  // namespace
}  // namespace rtc
