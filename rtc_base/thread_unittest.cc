/*
 * Tests of rtc::Thread: posting order, Invoke results, closures, the special cases of Send (to
 * itself, to a quitting thread, cleared, or to a destroyed target), sends that nest or cross
 * between threads, adoption through ThreadManager, names, restarts, blocking-call warnings and
 * concurrent use. ThreadRecordingHandler logs each message's id and the thread it ran on under one
 * mutex, and its condition variable lets the test thread wait for a given number of runs. Every
 * wait, whether through that handler, an Event or test::WaitUntil, is bounded by kThreadWaitMs, so
 * a lost message fails the test instead of hanging it. Tests that read state written on a worker
 * do so only after Stop or an Invoke, which order those writes before the read.
 */
#include "rtc_base/thread.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/event.h"
#include "rtc_base/null_socket_server.h"
#include "test/scoped_log_capture.h"
#include "rtc_base/time_utils.h"
#include "test/wait_until.h"

namespace rtc {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Upper bound for every wait in these tests; a message that never runs turns into a failed
// assertion after five seconds.
constexpr int kThreadWaitMs = 5000;

// Records the thread each message ran on and signals every run.
class ThreadRecordingHandler : public MessageHandler {
 public:
  // Runs on the target thread, while the test thread may be blocked in WaitForRuns or reading
  // ids().
  void OnMessage(Message* msg) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ids_.push_back(msg->message_id);
      // Taken at run time, so a test can check which rtc::Thread really dispatched the message.
      threads_.push_back(Thread::Current());
    }
    delete msg->pdata;
    // Notified after the lock scope ends, so a woken waiter can take mutex_ at once.
    ran_.notify_all();
  }
  // Waits until `count` messages have run in all.
  bool WaitForRuns(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate makes the wait correct against spurious wake-ups and against runs that
    // finished before the wait began; false means the count was not reached within kThreadWaitMs.
    return ran_.wait_for(lock, std::chrono::milliseconds(kThreadWaitMs),
                         [&] { return ids_.size() >= count; });
  }
  // Returns a copy, so the caller can inspect it while workers keep appending under the lock.
  std::vector<uint32_t> ids() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_;
  }
  std::vector<Thread*> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> ids_;
  std::vector<Thread*> threads_;
  std::condition_variable ran_;
};

// Reads the OS-level name of the calling thread, so it must run on the thread in question, as it
// does through Invoke at 732.
std::string OsThreadName() {
  char name[32] = {0};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

TEST(ThreadTest, PostedMessagesRunOnTheThreadInOrder) {
  auto thread = Thread::Create();
  ASSERT_TRUE(thread->Start());
  ThreadRecordingHandler handler;
  for (uint32_t id = 1; id <= 3; ++id) thread->Post(RTC_FROM_HERE, &handler, id);
  ASSERT_TRUE(handler.WaitForRuns(3));
  thread->Stop();
  EXPECT_THAT(handler.ids(), ElementsAre(1, 2, 3));
  // Every run must have happened on the worker and not on the posting thread.
  for (Thread* ran_on : handler.threads()) EXPECT_EQ(ran_on, thread.get());
}

TEST(ThreadTest, InvokeReturnsValuesAndRunsOnTheThread) {
  auto thread = Thread::Create();
  thread->Start();
  // Each Invoke blocks until the closure has run on the worker and hands back its return value.
  EXPECT_EQ(thread->Invoke<int>(RTC_FROM_HERE, [] { return 42; }), 42);
  Thread* ran_on = thread->Invoke<Thread*>(RTC_FROM_HERE, [] { return Thread::Current(); });
  EXPECT_EQ(ran_on, thread.get());
  EXPECT_TRUE(thread->Invoke<bool>(RTC_FROM_HERE, [&] { return thread->IsCurrent(); }));
  // A result type without a default constructor, moved out.
  auto owned = thread->Invoke<std::unique_ptr<std::string>>(
      RTC_FROM_HERE, [] { return std::make_unique<std::string>("moved"); });
  EXPECT_EQ(*owned, "moved");
  int side_effect = 0;
  // Picks the void specialization of FunctorMessageHandler, which keeps no result.
  thread->Invoke<void>(RTC_FROM_HERE, [&] { side_effect = 7; });
  EXPECT_EQ(side_effect, 7);
}

TEST(ThreadTest, InvokeOfABoundMemberFunction) {
  struct Doubler {
    int Twice(int value) { return 2 * value; }
  } doubler;
  auto thread = Thread::Create();
  thread->Start();
  // The functor holds &doubler and 21 and calls doubler.Twice(21) on the worker: 2 * 21 = 42.
  int result = thread->Invoke<int>(
      RTC_FROM_HERE,
      MethodFunctor<Doubler, int (Doubler::*)(int), int, int>(&Doubler::Twice, &doubler, 21));
  EXPECT_EQ(result, 42);
}

TEST(ThreadTest, PostTaskAndPostDelayedTaskRunClosures) {
  auto thread = Thread::Create();
  thread->Start();
  Event done;
  std::vector<int> order;
  const int64_t start = MonotonicMillis();
  // Posted before the immediate task yet due 30 ms later, so the immediate task runs first and the
  // order is 1, 2.
  thread->PostDelayedTask(RTC_FROM_HERE, [&] {
    order.push_back(2);
    done.Set();
  }, 30);
  thread->PostTask(RTC_FROM_HERE, [&] { order.push_back(1); });
  ASSERT_TRUE(done.Wait(kThreadWaitMs));
  EXPECT_GE(MonotonicMillis() - start, 30);
  thread->Stop();
  // The vector is written only on the worker; Stop joins it before this read.
  EXPECT_THAT(order, ElementsAre(1, 2));
}

TEST(ThreadTest, SendToSelfRunsInline) {
  auto thread = Thread::Create();
  thread->Start();
  ThreadRecordingHandler handler;
  // Inside Invoke the calling thread is the target itself, so this Send runs the handler inline
  // and the id is recorded before Send returns.
  bool ran_before_return = thread->Invoke<bool>(RTC_FROM_HERE, [&] {
    thread->Send(RTC_FROM_HERE, &handler, 5);
    return handler.ids().size() == 1u;
  });
  EXPECT_TRUE(ran_before_return);
}

TEST(ThreadTest, SendToAQuittingThreadReturnsAtOnceAndRunsNothing) {
  auto thread = Thread::Create();
  // Quit before Start: the thread is quitting and has no OS thread to serve sends.
  thread->Quit();
  ThreadRecordingHandler handler;
  // The thread never runs, so returning at all shows the send did not wait.
  thread->Send(RTC_FROM_HERE, &handler, 1);
  EXPECT_THAT(handler.ids(), IsEmpty());
}

TEST(ThreadTest, ClearedSendReleasesTheSenderWithoutRunning) {
  auto target = Thread::Create();
  target->Start();
  // Keep the target busy so the send waits in its list.
  Event blocker_running, release_blocker;
  // Keeps the target's loop busy, so the later send stays in the send list where Clear can reach
  // it.
  target->PostTask(RTC_FROM_HERE, [&] {
    blocker_running.Set();
    release_blocker.Wait(kThreadWaitMs);
  });
  ASSERT_TRUE(blocker_running.Wait(kThreadWaitMs));

  ThreadRecordingHandler handler;
  std::atomic<bool> send_returned{false};
  auto sender = Thread::Create();
  sender->Start();
  sender->PostTask(RTC_FROM_HERE, [&] {
    target->Send(RTC_FROM_HERE, &handler, 9);
    send_returned = true;
  });
  // Polls until the sender's Send has put its record into the target's send list.
  ASSERT_TRUE(test::WaitUntil([&] { return target->PendingSendCount() != 0; }))
      << "the send never reached the target";
  ASSERT_EQ(target->PendingSendCount(), 1u);
  MessageList removed;
  // Removes the pending send, hands its message back in `removed` and wakes the sender without
  // running the handler.
  target->Clear(&handler, 9, &removed);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed.front().message_id, 9u);
  // The sender handles its messages one at a time, so this round trip returning means the earlier
  // task, and with it the Send, has finished.
  sender->Invoke<void>(RTC_FROM_HERE, [] {});  // the sender's task has finished
  EXPECT_TRUE(send_returned.load());
  // Lets the blocker end so that Stop can join the target.
  release_blocker.Set();
  target->Stop();
  sender->Stop();
  EXPECT_THAT(handler.ids(), IsEmpty());
}

TEST(ThreadTest, NestedBackSendsBetweenTwoThreadsDoNotDeadLock) {
  auto first = Thread::Create();
  auto second = Thread::Create();
  first->Start();
  second->Start();
  // first -> second -> first -> second, each waiting for the next.
  int result = first->Invoke<int>(RTC_FROM_HERE, [&] {
    return second->Invoke<int>(RTC_FROM_HERE, [&] {
      return first->Invoke<int>(RTC_FROM_HERE, [&] {
        return second->Invoke<int>(RTC_FROM_HERE, [] { return 1; }) + 1;
      }) + 1;
    }) + 1;
  });
  EXPECT_EQ(result, 4);
}

TEST(ThreadTest, CrossedSendsBetweenTwoThreadsAreServedWhileWaiting) {
  auto a = Thread::Create();
  auto b = Thread::Create();
  a->Start();
  b->Start();
  // Both threads send to each other at the same moment; each serves the
  // other's send while waiting for its own.
  std::atomic<int> arrived{0};
  // Both tasks meet here before either sends, so the two sends are in flight at the same time;
  // without this, one Invoke could finish before the other began.
  auto rendezvous = [&arrived] {
    ++arrived;
    EXPECT_TRUE(test::WaitUntil([&arrived] { return arrived.load() >= 2; }))
        << "the other thread never arrived";
  };
  Event a_done, b_done;
  int a_got = 0, b_got = 0;
  a->PostTask(RTC_FROM_HERE, [&] {
    rendezvous();
    a_got = b->Invoke<int>(RTC_FROM_HERE, [] { return 2; });
    a_done.Set();
  });
  b->PostTask(RTC_FROM_HERE, [&] {
    rendezvous();
    b_got = a->Invoke<int>(RTC_FROM_HERE, [] { return 1; });
    b_done.Set();
  });
  ASSERT_TRUE(a_done.Wait(kThreadWaitMs));
  ASSERT_TRUE(b_done.Wait(kThreadWaitMs));
  EXPECT_EQ(a_got, 2);
  EXPECT_EQ(b_got, 1);
}

TEST(ThreadTest, SendFromAPlainOsThreadUsesATemporaryThreadObject) {
  auto target = Thread::Create();
  target->Start();
  std::thread plain([&] {
    // A std::thread has no rtc::Thread; the Invoke below must still block and wait, and afterwards
    // the thread is left without one again.
    EXPECT_EQ(ThreadManager::Instance()->CurrentThread(), nullptr);
    EXPECT_EQ(target->Invoke<int>(RTC_FROM_HERE, [] { return 3; }), 3);
    // The temporary thread object is gone again.
    EXPECT_EQ(ThreadManager::Instance()->CurrentThread(), nullptr);
  });
  plain.join();
}

TEST(ThreadTest, DestroyedHandlerReceivesNothing) {
  auto first = Thread::Create();
  auto second = Thread::Create();
  first->Start();
  second->Start();
  std::atomic<int> received{0};
  struct CountingHandler : MessageHandler {
    explicit CountingHandler(std::atomic<int>* received) : received(received) {}
    void OnMessage(Message*) override { ++*received; }
    std::atomic<int>* received;
  };
  {
    // The handler is destroyed at the end of this scope, before any of the 50 and 80 ms delays
    // expire, and the test expects its pending messages on both threads never to be delivered.
    CountingHandler doomed(&received);
    first->PostDelayed(RTC_FROM_HERE, 50, &doomed, 1);
    second->PostDelayed(RTC_FROM_HERE, 50, &doomed, 2);
    second->PostDelayed(RTC_FROM_HERE, 80, &doomed, 3);
  }
  // 150 ms outlasts the latest due time of 80 ms, so any message that survived would have run by
  // now.
  Thread::SleepMs(150);
  first->Stop();
  second->Stop();
  EXPECT_EQ(received.load(), 0);
}

TEST(ThreadTest, DefaultAndChosenNames) {
  // Built directly and never started; its default name is "Thread 0x" followed by the object's own
  // address.
  Thread thread(std::make_unique<NullSocketServer>());
  char address[32];
  snprintf(address, sizeof(address), "%p", static_cast<void*>(&thread));
  EXPECT_EQ(thread.name(), std::string("Thread 0x") + address);

  int object = 0;
  // A non-null object appends " 0x" and its address; passing nullptr, as at 724, appends nothing.
  thread.SetName("SignalThread", &object);
  snprintf(address, sizeof(address), "%p", static_cast<void*>(&object));
  EXPECT_EQ(thread.name(), std::string("SignalThread 0x") + address);
  EXPECT_TRUE(thread.SetName("worker_thread", nullptr));
  EXPECT_EQ(thread.name(), "worker_thread");
}

TEST(ThreadTest, OsSeesTheFirst15BytesOfTheNameFromStart) {
  auto thread = Thread::Create();
  // 14 bytes, within the 15 the OS keeps, so the OS name matches in full.
  thread->SetName("network_thread", nullptr);
  thread->Start();
  EXPECT_EQ(thread->Invoke<std::string>(RTC_FROM_HERE, &OsThreadName), "network_thread");
  thread->Stop();

  // 19 bytes set between Stop and a new Start; the OS keeps only the first 15, "ModuleProcessTh".
  thread->SetName("ModuleProcessThread", nullptr);
  thread->Start();
  EXPECT_EQ(thread->Invoke<std::string>(RTC_FROM_HERE, &OsThreadName), "ModuleProcessTh");
  // Renaming a running thread changes only the object's name.
  thread->SetName("renamed", nullptr);
  EXPECT_EQ(thread->Invoke<std::string>(RTC_FROM_HERE, &OsThreadName), "ModuleProcessTh");
  EXPECT_EQ(thread->name(), "renamed");
}

TEST(ThreadTest, StartTwiceFailsAndRestartAfterStopWorks) {
  auto thread = Thread::Create();
  EXPECT_FALSE(thread->IsRunning());
  EXPECT_TRUE(thread->Start());
  EXPECT_TRUE(thread->IsRunning());
  // Fails because the thread is running already; after Stop, a second Start succeeds and the
  // thread serves Invoke again.
  EXPECT_FALSE(thread->Start());
  thread->Stop();
  EXPECT_FALSE(thread->IsRunning());
  EXPECT_TRUE(thread->Start());
  EXPECT_EQ(thread->Invoke<int>(RTC_FROM_HERE, [] { return 5; }), 5);
}

TEST(ThreadTest, CurrentAdoptionAndUnwrap) {
  // The test's own thread is the main thread: adopted on first use.
  Thread* main_thread = Thread::Current();
  ASSERT_NE(main_thread, nullptr);
  EXPECT_TRUE(main_thread->IsCurrent());
  // Adopted OS threads are not owned; only threads started by Start are.
  EXPECT_FALSE(main_thread->IsOwned());
  EXPECT_TRUE(ThreadManager::Instance()->IsMainThread());

  std::thread plain([] {
    ThreadManager* manager = ThreadManager::Instance();
    EXPECT_FALSE(manager->IsMainThread());
    EXPECT_EQ(Thread::Current(), nullptr);
    Thread* adopted = manager->WrapCurrentThread();
    ASSERT_NE(adopted, nullptr);
    EXPECT_EQ(Thread::Current(), adopted);
    EXPECT_FALSE(adopted->IsOwned());
    // A second wrap returns the same adopted object instead of making another.
    EXPECT_EQ(manager->WrapCurrentThread(), adopted);
    // Deletes the adopted object, after which Current is null again.
    manager->UnwrapCurrentThread();
    EXPECT_EQ(Thread::Current(), nullptr);
  });
  plain.join();
}

TEST(ThreadTest, WrappedThreadServesSendsFromItsOwnLoop) {
  // An adopted OS thread runs its own loop; another thread sends to it.
  std::atomic<Thread*> adopted{nullptr};
  std::thread plain([&] {
    Thread* self = ThreadManager::Instance()->WrapCurrentThread();
    adopted = self;
    // Blocks in the adopted thread's own loop, which serves the Invoke below, until Quit at 796.
    self->Run();  // until Quit
    ThreadManager::Instance()->UnwrapCurrentThread();
  });
  ASSERT_TRUE(test::WaitUntil([&] { return adopted.load() != nullptr; }))
      << "the plain thread was never wrapped";
  auto sender = Thread::Create();
  sender->Start();
  // The Invoke is issued from a started rtc::Thread, so the waiting side runs a message loop of
  // its own.
  int got = sender->Invoke<int>(RTC_FROM_HERE, [&] {
    return adopted.load()->Invoke<int>(RTC_FROM_HERE, [] { return 11; });
  });
  EXPECT_EQ(got, 11);
  adopted.load()->Quit();
  plain.join();
}

TEST(ThreadTest, JoinWithBlockingCallsDisallowedWarnsAndStillJoins) {
  ::test::ScopedLogCapture log(LS_WARNING);
  auto worker = Thread::Create();
  worker->Start();
  {
    Thread::ScopedDisallowBlockingCalls no_blocking;
    // Stop joins inside the scope, which logs exactly one warning; the join still happens, as
    // IsRunning shows.
    worker->Stop();
  }
  EXPECT_FALSE(worker->IsRunning());
  EXPECT_EQ(log.LinesWith("Waiting for the thread to join, but blocking calls have been disallowed")
                .size(),
            1u);
  // The flag is restored on scope exit.
  log.Clear();
  // Out of the scope the flag is back to allowed, so this join logs nothing.
  worker->Start();
  worker->Stop();
  EXPECT_THAT(log.LinesWith("Waiting for the thread to join"), IsEmpty());
}

TEST(ThreadTest, SleepMsSleeps) {
  const int64_t start = MonotonicMillis();
  // True means the sleep was not cut short.
  EXPECT_TRUE(Thread::SleepMs(20));
  EXPECT_GE(MonotonicMillis() - start, 20);
}

TEST(ThreadTest, DestroyingAThreadReleasesAPendingSender) {
  // Never started, so nothing serves its send list; only its destruction can release the sender.
  auto target = std::make_unique<Thread>(std::make_unique<NullSocketServer>());
  // Never started: the send waits in its list until the target dies.
  ThreadRecordingHandler handler;
  std::atomic<bool> returned{false};
  auto sender = Thread::Create();
  sender->Start();
  sender->PostTask(RTC_FROM_HERE, [&] {
    target->Send(RTC_FROM_HERE, &handler, 1);
    returned = true;
  });
  ASSERT_TRUE(test::WaitUntil([&] { return target->PendingSendCount() != 0; }))
      << "the send never reached the target";
  ASSERT_EQ(target->PendingSendCount(), 1u);
  // The destructor wakes the blocked sender without running the handler; sender->Stop then joins,
  // so `returned` is read after the task ended.
  target.reset();
  sender->Stop();
  EXPECT_TRUE(returned.load());
  EXPECT_THAT(handler.ids(), IsEmpty());
}

TEST(ThreadTest, ProcessingMessagesState) {
  auto thread = Thread::Create();
  // Not started yet, but it counts as processing because it is not quitting.
  EXPECT_TRUE(thread->IsProcessingMessages());  // owned, not quitting
  thread->Quit();
  EXPECT_FALSE(thread->IsProcessingMessages());
}

// Posts and sends from several threads at once; ThreadSanitizer checks the
// locking of queue, send list and registry.
TEST(ThreadTest, ConcurrentPostsSendsAndClears) {
  auto target = Thread::Create();
  target->Start();
  std::atomic<int> ran{0};
  struct Counter : MessageHandler {
    explicit Counter(std::atomic<int>* ran) : ran(ran) {}
    void OnMessage(Message*) override { ++*ran; }
    std::atomic<int>* ran;
  } counter(&ran);
  std::vector<std::unique_ptr<Thread>> senders;
  for (int i = 0; i < 3; ++i) {
    senders.push_back(Thread::Create());
    senders.back()->Start();
  }
  Event all_done(true, false);
  std::atomic<int> finished{0};
  for (auto& sender : senders) {
    sender->PostTask(RTC_FROM_HERE, [&] {
      // Per sender: 200 posts of id 1 and 20 sends of id 2 (n = 0, 10, ..., 190); the Clear of id
      // 3 removes nothing, since no id 3 is ever queued, so 220 runs each and 660 in all.
      for (int n = 0; n < 200; ++n) {
        target->Post(RTC_FROM_HERE, &counter, 1);
        if (n % 10 == 0) target->Send(RTC_FROM_HERE, &counter, 2);
        if (n % 50 == 0) target->Clear(&counter, 3);
        ThreadRecordingHandler transient;  // registers and clears itself
      }
      if (++finished == 3) all_done.Set();
    });
  }
  ASSERT_TRUE(all_done.Wait(kThreadWaitMs));
  // Queued behind every earlier post.
  Event drained;
  // Every sender has finished posting, so this task is queued after all their posts; with the
  // queue in order, its run means every counted message ran, and the sends had already run before
  // their Send returned.
  target->PostTask(RTC_FROM_HERE, [&] { drained.Set(); });
  ASSERT_TRUE(drained.Wait(kThreadWaitMs));
  EXPECT_EQ(ran.load(), 3 * (200 + 20));
}

}  // namespace
}  // namespace rtc
