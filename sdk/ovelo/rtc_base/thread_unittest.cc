/*
 * Tests for the message thread: the order in which posted, delayed and self-posted tasks run, how
 * delays are rounded against a fake clock, logging of slow dispatches, blocking calls made inline
 * or dropped, OS thread names, what happens to queued tasks when the thread is destroyed, and the
 * warning given on a disallowed join. Most tests start a real worker thread and use BlockingCall
 * as a barrier, since it returns only after everything queued before it has run.
 */
#include "rtc_base/thread.h"

#include <pthread.h>

#include <atomic>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/android/log.h"
#include "rtc_base/event.h"
#include "rtc_base/logging.h"

namespace rtc {
namespace ovelo {
namespace {

// Every wait in these tests gives up in the end.
constexpr int64_t kThreadTestTimeoutUs = 10 * 1000 * 1000;


// Atomic because the worker thread reads the fake clock while the test thread moves it forward.
std::atomic<int64_t> g_fake_now_ms{1000};
int64_t FakeNowMs() { return g_fake_now_ms.load(); }

// Installs the fake clock for one test.
class ScopedFakeClock {
 public:
  // The thread reads this clock until the destructor puts back the real one, so each instance must
  // be scoped to one test.
  ScopedFakeClock() { thread_internal::SetClockForTesting(&FakeNowMs); }
  ~ScopedFakeClock() { thread_internal::SetClockForTesting(nullptr); }
};

TEST(OveloThreadTest, SelfPostedTaskRunsAfterThoseQueued) {
  auto thread = Thread::Create();
  ASSERT_TRUE(thread->Start());
  // A running thread refuses a second Start.
  EXPECT_FALSE(thread->Start());
  std::vector<std::string> order;
  Event release;
  // Holding the worker here makes sure "a" and "b" are both queued before "a" runs and posts its
  // own task.
  thread->PostTask([&] { release.Wait(kThreadTestTimeoutUs); });
  thread->PostTask([&] {
    order.push_back("a");
    Thread* self = ThreadManager::Instance()->CurrentThread();
    self->PostTask([&] { order.push_back("posted by a"); });
  });
  thread->PostTask([&] { order.push_back("b"); });
  release.Set();
  // The first call may be queued before or after the task "a" posts, depending on timing. The
  // second is queued after it for certain, so once it returns "posted by a" has run.
  thread->BlockingCall([] {});
  thread->BlockingCall([] {});
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "posted by a"}));
  thread->Stop();
}

TEST(OveloThreadTest, DelaysRoundUpToWholeMillisecondsAndKeepPostingOrder) {
  ScopedFakeClock clock;
  g_fake_now_ms = 1000;
  // Not started: the test runs the loop itself.
  auto thread = Thread::Create();
  // -1 means nothing is queued.
  EXPECT_EQ(thread->GetDelay(), -1);
  const struct {
    int64_t delay_us;
    int expected_delay_ms;
  } kCases[] = {{1, 1}, {999, 1}, {1000, 1}, {1001, 2}, {0, 0}};
  for (const auto& c : kCases) {
    auto probe = Thread::Create();
    probe->PostDelayedTask([] {}, c.delay_us);
    EXPECT_EQ(probe->GetDelay(), c.expected_delay_ms) << c.delay_us << " µs";
  }
  std::vector<int> order;
  // These five all share one deadline, 5 ms after 1000, so they must run in the order they were
  // posted.
  for (int i = 0; i < 5; ++i) thread->PostDelayedTask([&order, i] { order.push_back(i); }, 5000);
  thread->PostDelayedTask([&order] { order.push_back(-1); }, 1000);
  // The earliest deadline is the 1 ms task.
  EXPECT_EQ(thread->GetDelay(), 1);
  g_fake_now_ms += 5;
  EXPECT_EQ(thread->GetDelay(), 0);
  // At 1005 ms both deadlines have passed. The 1 ms task runs first, and then the five tied tasks
  // run in posting order.
  thread->ProcessMessages(0);
  EXPECT_EQ(order, (std::vector<int>{-1, 0, 1, 2, 3, 4}));
  thread->PostTask([] {});
  EXPECT_EQ(thread->GetDelay(), 0);
}

TEST(OveloThreadTest, SlowDispatchIsLoggedAndRaisesTheThreshold) {
  ScopedFakeClock clock;
  platform::ScopedAndroidLogCapture capture;
  SetLogSeverityThreshold(LS_INFO);
  auto thread = Thread::Create();
  thread->SetName("adm_worker_thread", nullptr);
  ASSERT_TRUE(thread->Start());
  const struct {
    int64_t task_ms;
    bool logged;
  } kSteps[] = {{49, false}, {60, true}, {55, false}, {61, true}, {61, false}, {80, true}};
  for (const auto& step : kSteps) {
    capture.Clear();
    // Advancing the fake clock inside the task makes the thread measure exactly task_ms for this
    // dispatch.
    thread->BlockingCall([&] { g_fake_now_ms += step.task_ms; });
    const auto entries = capture.entries();
    const std::string expected = "Message to adm_worker_thread took " +
                                 std::to_string(step.task_ms) + "ms to dispatch.\n";
    if (step.logged) {
      ASSERT_EQ(entries.size(), 1u) << step.task_ms;
      EXPECT_EQ(entries[0].priority, ANDROID_LOG_INFO);
      EXPECT_NE(entries[0].text.find(expected), std::string::npos) << entries[0].text;
    } else {
      EXPECT_TRUE(entries.empty()) << step.task_ms << " ms: " << entries[0].text;
    }
  }
  thread->Stop();
  SetLogSeverityThreshold(LS_NONE);
}

TEST(OveloThreadTest, BlockingCallFromItselfRunsInline) {
  auto thread = Thread::Create();
  ASSERT_TRUE(thread->Start());
  // The outer call runs on the thread, so the inner call runs inline and gives 7 + 1 = 8.
  const int result = thread->BlockingCall([&] {
    // Would deadlock if it were posted.
    return thread->BlockingCall([] { return 7; }) + 1;
  });
  EXPECT_EQ(result, 8);
  thread->Stop();
}

TEST(OveloThreadTest, QuittingThreadDropsPostsAndBlockingCalls) {
  auto thread = Thread::Create();
  ASSERT_TRUE(thread->Start());
  thread->Quit();
  EXPECT_TRUE(thread->IsQuitting());
  EXPECT_FALSE(thread->IsProcessingMessages());
  bool ran = false;
  int32_t result = -1;
  // On a quitting thread the call is dropped. The lambda never runs, and a call that returns a
  // value gives a value-initialized result, 0 for int.
  thread->BlockingCall([&] {
    ran = true;
    result = 0;
  });
  EXPECT_FALSE(ran);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(thread->BlockingCall([] { return 5; }), 0);
  thread->PostTask([&] { ran = true; });
  thread->Stop();
  EXPECT_FALSE(ran);
  // Restarted, it runs work again.
  ASSERT_TRUE(thread->Start());
  EXPECT_EQ(thread->BlockingCall([] { return 5; }), 5);
  thread->Stop();
}

TEST(OveloThreadTest, NamesItsOsThread) {
  auto thread = Thread::Create();
  EXPECT_EQ(thread->name().rfind("Thread 0x", 0), 0u) << thread->name();
  int object = 0;
  thread->SetName("adm", &object);
  // With an object given, the name is "adm" followed by " 0x" and the object's address. With null
  // it is just the name.
  EXPECT_EQ(thread->name().rfind("adm 0x", 0), 0u) << thread->name();
  thread->SetName("adm_status_callback_thread", nullptr);
  ASSERT_TRUE(thread->Start());
  const std::string os_name = thread->BlockingCall([] {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return std::string(name);
  });
  // pthread names hold 15 characters plus the terminating NUL, so the longer name is cut to its
  // first 15.
  EXPECT_EQ(os_name, "adm_status_call");
  thread->Stop();
}

TEST(OveloThreadTest, DestructionDropsWaitingTasksWithTheThreadCurrent) {
  std::atomic<int> destroyed_while_current{0};
  std::atomic<int> ran{0};
  struct Probe {
    Thread* thread;
    std::atomic<int>* counter;
    Probe(Thread* t, std::atomic<int>* c) : thread(t), counter(c) {}
    // The moved-from Probe gives up its counter, so only the copy held by the queued task counts
    // when it is destroyed.
    Probe(Probe&& other) : thread(other.thread), counter(other.counter) { other.counter = nullptr; }
    ~Probe() {
      if (counter && vrtc::ovelo::TaskQueueBase::Current() == thread) ++*counter;
    }
  };
  {
    auto thread = Thread::Create();
    thread->PostTask([&, probe = Probe(thread.get(), &destroyed_while_current)] { ++ran; });
    thread->PostDelayedTask(
        [&, probe = Probe(thread.get(), &destroyed_while_current)] { ++ran; }, 1000);
  }
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(destroyed_while_current.load(), 2);
}

TEST(OveloThreadTest, JoiningFromAThreadThatDisallowsBlockingCallsWarns) {
  platform::ScopedAndroidLogCapture capture;
  SetLogSeverityThreshold(LS_WARNING);
  auto outer = Thread::Create();
  outer->DisallowBlockingCalls();
  ASSERT_TRUE(outer->Start());
  auto inner = Thread::Create();
  ASSERT_TRUE(inner->Start());
  // Stopping inner joins it from outer, which has disallowed blocking calls, and that is expected
  // to log exactly one warning.
  outer->BlockingCall([&] { inner->Stop(); });
  outer->Stop();
  SetLogSeverityThreshold(LS_NONE);
  const auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].text.find(
                "Waiting for the thread to join, but blocking calls have been disallowed"),
            std::string::npos);
}

// Two threads answering each other's blocking calls, and a third calling
// both: a race here shows up under ThreadSanitizer.
TEST(OveloThreadTest, BlockingCallPingPong) {
  auto ping = Thread::Create();
  auto pong = Thread::Create();
  ASSERT_TRUE(ping->Start());
  ASSERT_TRUE(pong->Start());
  int64_t counter = 0;  // touched on whichever thread runs the call
  for (int i = 0; i < 500; ++i) {
    ping->BlockingCall([&] {
      ++counter;
      pong->BlockingCall([&] { ++counter; });
    });
  }
  // 500 rounds each add 2. Reading through pong orders the read after every write.
  EXPECT_EQ(pong->BlockingCall([&] { return counter; }), 1000);
  ping->Stop();
  pong->Stop();
}

}  // namespace
}  // namespace ovelo
}  // namespace rtc
