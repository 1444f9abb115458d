/*
 * Exercises AsyncInvoker on real threads: a closure runs on the thread it was posted to, and a
 * delayed one runs no earlier than its delay. Destroying the invoker waits for a running closure
 * but destroys pending ones unrun on every thread. Clear drops pending closures and leaves the
 * invoker usable. Posting from a closure while the invoker is being destroyed is refused with one
 * warning. Copies of LiveToken captured in closures show an unrun destruction as a live count
 * falling to zero.
 */
#include "rtc_base/async_invoker.h"

#include <atomic>
#include <memory>
#include <thread>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/event.h"
#include "rtc_base/thread.h"
#include "test/scoped_log_capture.h"
#include "rtc_base/time_utils.h"
#include "test/wait_until.h"

namespace rtc {
namespace {

// Only an upper bound for each wait, so a slow machine does not fail; a passing wait returns as
// soon as its event is set.
constexpr int kInvokerWaitMs = 5000;

// Counts its copies alive, to see closures destroyed unrun.
struct LiveToken {
  explicit LiveToken(std::atomic<int>* live) : live(live) { ++*live; }
  LiveToken(const LiveToken& other) : live(other.live) { ++*live; }
  ~LiveToken() { --*live; }
  std::atomic<int>* live;
};

TEST(AsyncInvokerTest, RunsClosuresOnTheTargetThread) {
  auto thread = Thread::Create();
  thread->Start();
  AsyncInvoker invoker;
  Event done;
  std::atomic<Thread*> ran_on{nullptr};
  invoker.AsyncInvoke<void>(RTC_FROM_HERE, thread.get(), [&] {
    ran_on = Thread::Current();
    done.Set();
  });
  ASSERT_TRUE(done.Wait(kInvokerWaitMs));
  EXPECT_EQ(ran_on.load(), thread.get());
}

TEST(AsyncInvokerTest, DelayedClosureWaitsItsDelay) {
  auto thread = Thread::Create();
  thread->Start();
  AsyncInvoker invoker;
  Event done;
  const int64_t start = MonotonicMillis();
  invoker.AsyncInvokeDelayed<void>(RTC_FROM_HERE, thread.get(), [&] { done.Set(); }, 40);
  ASSERT_TRUE(done.Wait(kInvokerWaitMs));
  // Measured from before the post, so any run at least 40 ms after posting passes.
  EXPECT_GE(MonotonicMillis() - start, 40);
}

TEST(AsyncInvokerTest, DestructionWaitsForARunningClosure) {
  auto thread = Thread::Create();
  thread->Start();
  auto invoker = std::make_unique<AsyncInvoker>();
  Event started;
  std::atomic<bool> finished{false};
  invoker->AsyncInvoke<void>(RTC_FROM_HERE, thread.get(), [&] {
    started.Set();
    // Keeps the closure busy after `started` is set, so the reset below happens while it still
    // runs and passes only if the destructor blocked until `finished` was set.
    Thread::SleepMs(100);
    finished = true;
  });
  ASSERT_TRUE(started.Wait(kInvokerWaitMs));
  invoker.reset();
  EXPECT_TRUE(finished.load());
}

TEST(AsyncInvokerTest, DestructionDiscardsPendingClosuresEverywhere) {
  auto first = Thread::Create();
  auto second = Thread::Create();
  first->Start();
  second->Start();
  std::atomic<int> live{0};
  std::atomic<int> ran{0};
  {
    AsyncInvoker invoker;
    LiveToken token(&live);
    invoker.AsyncInvokeDelayed<void>(RTC_FROM_HERE, first.get(), [token, &ran] { ++ran; }, 200);
    invoker.AsyncInvokeDelayed<void>(RTC_FROM_HERE, second.get(), [token, &ran] { ++ran; }, 200);
    // The local token plus one copy held by each of the two pending closures: 1 + 2 = 3.
    EXPECT_EQ(live.load(), 3);
  }
  // Both closures were destroyed with the invoker, unrun.
  EXPECT_EQ(live.load(), 0);
  // 300 ms exceeds the 200 ms delay, so a closure that survived would have run by now.
  Thread::SleepMs(300);
  EXPECT_EQ(ran.load(), 0);
}

TEST(AsyncInvokerTest, ClearDestroysPendingClosuresAndTheInvokerStaysUsable) {
  auto thread = Thread::Create();
  thread->Start();
  AsyncInvoker invoker;
  std::atomic<int> live{0};
  std::atomic<int> ran{0};
  {
    LiveToken token(&live);
    invoker.AsyncInvokeDelayed<void>(RTC_FROM_HERE, thread.get(), [token, &ran] { ++ran; }, 500);
  }
  // The local token is gone; the 1 left is the copy inside the pending closure.
  EXPECT_EQ(live.load(), 1);
  invoker.Clear();
  EXPECT_EQ(live.load(), 0);

  Event done;
  invoker.AsyncInvoke<void>(RTC_FROM_HERE, thread.get(), [&] { done.Set(); });
  EXPECT_TRUE(done.Wait(kInvokerWaitMs));
  EXPECT_EQ(ran.load(), 0);
}

TEST(AsyncInvokerTest, InvokeDuringDestructionIsRefusedWithAWarning) {
  ::test::ScopedLogCapture log(LS_WARNING);
  auto thread = Thread::Create();
  thread->Start();
  auto* invoker = new AsyncInvoker();
  Event started;
  std::atomic<int> live{0};
  std::atomic<int> marker_live{0};
  std::atomic<bool> marker_posted{false};
  std::atomic<bool> late_ran{false};
  invoker->AsyncInvoke<void>(RTC_FROM_HERE, thread.get(), [&] {
    started.Set();
    // The destructor clears the invoker's pending closures right after it
    // starts refusing new ones: once the marker is gone, it has begun.
    EXPECT_TRUE(test::WaitUntil([&] { return marker_posted.load() && marker_live.load() == 0; }))
        << "the invoker's destructor never started";
    LiveToken token(&live);
    invoker->AsyncInvoke<void>(RTC_FROM_HERE, thread.get(),
                               [token, &late_ran] { late_ran = true; });
  });
  ASSERT_TRUE(started.Wait(kInvokerWaitMs));
  {
    LiveToken marker(&marker_live);
    // A one-minute delay keeps the marker pending, so only the destructor's clearing can drop
    // marker_live to 0.
    invoker->AsyncInvokeDelayed<void>(
        RTC_FROM_HERE, thread.get(), [marker] {}, 60 * 1000);
  }
  marker_posted = true;
  // Blocks on the running first closure, which meanwhile sees the marker cleared and posts the
  // closure that is refused.
  delete invoker;
  thread->Stop();
  EXPECT_FALSE(late_ran.load());
  EXPECT_EQ(live.load(), 0);
  EXPECT_EQ(log.LinesWith("Tried to invoke while destroying the invoker.").size(), 1u);
}

}  // namespace
}  // namespace rtc
