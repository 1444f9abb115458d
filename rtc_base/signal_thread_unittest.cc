/*
 * Drives SignalThread through its lifecycles: running to completion and deleting itself,
 * restarting after completion, Destroy without and with waiting while the work runs, and Destroy
 * before starting. A subclass counts each hook in a shared Observations struct and marks its own
 * deletion there. A listener records the done signal and can destroy the thread from inside it.
 * The test thread pumps its own message queue so the work-done message posted by the worker gets
 * dispatched.
 */
#include "rtc_base/signal_thread.h"

#include <atomic>
#include <memory>

#include "gtest/gtest.h"
#include "rtc_base/event.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "test/wait_until.h"

namespace rtc {
namespace {

constexpr int kSignalThreadWaitMs = test::kDefaultWaitMs;

// What a test observes of its signal thread, which deletes itself.
struct Observations {
  // Only these two are written on the worker thread, in DoWork; the other hooks run on the test
  // thread.
  std::atomic<int> work_runs{0};
  std::atomic<Thread*> work_thread{nullptr};
  int starts = 0;
  int stops = 0;
  int dones = 0;
  int signals = 0;
  Thread* signal_thread_of_signal = nullptr;
  bool deleted = false;
};

class CountingSignalThread : public SignalThread {
 public:
  CountingSignalThread(Observations* seen, Event* release) : seen_(seen), release_(release) {}

 protected:
  ~CountingSignalThread() override { seen_->deleted = true; }
  void OnWorkStart() override { ++seen_->starts; }
  void DoWork() override {
    ++seen_->work_runs;
    seen_->work_thread = Thread::Current();
    // Blocks until the test releases it, up to the wait limit, so a test can act while the work is
    // still running.
    if (release_ != nullptr) release_->Wait(kSignalThreadWaitMs);
  }
  void OnWorkStop() override { ++seen_->stops; }
  void OnWorkDone() override { ++seen_->dones; }

 private:
  Observations* seen_;
  Event* release_;
};

class Listener : public sigslot::has_slots<> {
 public:
  explicit Listener(Observations* seen) : seen_(seen) {}
  void OnWorkDone(SignalThread* thread) {
    ++seen_->signals;
    seen_->signal_thread_of_signal = Thread::Current();
    // Inside the signal, Destroy drops only the caller's reference; OnMessage still holds one, so
    // the deletion happens when OnMessage returns.
    if (destroy_on_done) thread->Destroy(false);
  }
  bool destroy_on_done = true;

 private:
  Observations* seen_;
};

// Runs the calling (main) thread's loop until `done` holds or `limit_ms` is up.
template <typename Predicate>
bool ProcessMessagesUntil(Predicate done, int limit_ms = kSignalThreadWaitMs) {
  // The signal thread reports to the thread that created it, so this pump must run on that same
  // thread.
  Thread* current = Thread::Current();
  return test::PumpUntil(
      done,
      [current] {
        Message msg;
        // Waits at most 10 ms per message so the predicate is checked again often.
        if (current->Get(&msg, 10)) current->Dispatch(&msg);
      },
      limit_ms);
}

TEST(SignalThreadTest, RunsOnceReportsOnTheStartingThreadAndDeletesItself) {
  Observations seen;
  Listener listener(&seen);
  auto* thread = new CountingSignalThread(&seen, nullptr);
  thread->SignalWorkDone.connect(&listener, &Listener::OnWorkDone);
  thread->Start();
  // deleted turns true only after the listener's Destroy and the end of OnMessage, so every count
  // below is final.
  ASSERT_TRUE(ProcessMessagesUntil([&] { return seen.deleted; }));
  EXPECT_EQ(seen.work_runs.load(), 1);
  EXPECT_NE(seen.work_thread.load(), Thread::Current());
  EXPECT_EQ(seen.starts, 1);
  EXPECT_EQ(seen.dones, 1);
  EXPECT_EQ(seen.signals, 1);
  EXPECT_EQ(seen.signal_thread_of_signal, Thread::Current());
  EXPECT_EQ(seen.stops, 0);
}

TEST(SignalThreadTest, CanStartAgainAfterCompleting) {
  Observations seen;
  Listener listener(&seen);
  // Without a Destroy from the signal the object stays complete, a state Start accepts again.
  listener.destroy_on_done = false;
  auto* thread = new CountingSignalThread(&seen, nullptr);
  thread->SignalWorkDone.connect(&listener, &Listener::OnWorkDone);
  thread->Start();
  ASSERT_TRUE(ProcessMessagesUntil([&] { return seen.signals == 1; }));
  thread->Start();
  ASSERT_TRUE(ProcessMessagesUntil([&] { return seen.signals == 2; }));
  EXPECT_EQ(seen.work_runs.load(), 2);
  EXPECT_FALSE(seen.deleted);
  thread->Destroy(false);
  // On a completed object Destroy(false) drops the last reference and deletes at once.
  EXPECT_TRUE(seen.deleted);
}

TEST(SignalThreadTest, DestroyWithoutWaitWhileWorkingDeletesAfterTheWorkDoneMessage) {
  Observations seen;
  Listener listener(&seen);
  Event release;
  auto* thread = new CountingSignalThread(&seen, &release);
  thread->SignalWorkDone.connect(&listener, &Listener::OnWorkDone);
  thread->Start();
  ASSERT_TRUE(test::WaitUntil([&] { return seen.work_runs.load() > 0; }))
      << "the work never started";
  // The work is blocked, so Destroy finds the state running: it calls OnWorkStop and marks the
  // state stopping without deleting.
  thread->Destroy(false);
  EXPECT_EQ(seen.stops, 1);
  EXPECT_FALSE(seen.deleted);
  release.Set();
  ASSERT_TRUE(ProcessMessagesUntil([&] { return seen.deleted; }));
  // Stopping suppresses the signal, but OnWorkDone still runs when the work-done message arrives,
  // and that message drops the last reference.
  EXPECT_EQ(seen.signals, 0);
  EXPECT_EQ(seen.dones, 1);
}

TEST(SignalThreadTest, DestroyWithWaitDeletesBeforeReturning) {
  Observations seen;
  Listener listener(&seen);
  Event release;
  auto* thread = new CountingSignalThread(&seen, &release);
  thread->SignalWorkDone.connect(&listener, &Listener::OnWorkDone);
  thread->Start();
  ASSERT_TRUE(test::WaitUntil([&] { return seen.work_runs.load() > 0; }))
      << "the work never started";
  release.Set();
  // Destroy(true) leaves the lock, joins the worker, whose Run has posted its work-done message,
  // and drops the last reference before returning.
  thread->Destroy(true);
  EXPECT_TRUE(seen.deleted);
  EXPECT_EQ(seen.stops, 1);
  // The queued work-done message went with the object.
  ProcessMessagesUntil([] { return false; }, 100);  // runs the loop for a while
  EXPECT_EQ(seen.signals, 0);
  EXPECT_EQ(seen.dones, 0);
}

TEST(SignalThreadTest, DestroyBeforeStartDeletesAtOnce) {
  Observations seen;
  auto* thread = new CountingSignalThread(&seen, nullptr);
  thread->Destroy(false);
  // Before Start the state is new, so Destroy drops the only reference and deletes immediately.
  EXPECT_TRUE(seen.deleted);
  EXPECT_EQ(seen.work_runs.load(), 0);
}

}  // namespace
}  // namespace rtc
