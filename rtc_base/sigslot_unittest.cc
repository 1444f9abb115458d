/*
 * Exercises sigslot signals through small receivers that append "name:value" entries to a shared
 * log, so each test can compare the exact order of calls. The single-threaded tests cover emission
 * order, automatic disconnection when either side dies, changes a slot makes during a running
 * (possibly nested) emission, copying a receiver, and signals with zero or several arguments. Two
 * tests use the multi_threaded_local policy. One shows a connect from another thread waiting for a
 * running emission. The other mixes connects, disconnects and receiver deaths on worker threads
 * while one thread keeps emitting.
 */
#include "rtc_base/sigslot.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::ElementsAre;

// Records every call in a log shared by all receivers of a test.
class Recorder : public sigslot::has_slots<> {
 public:
  Recorder(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}

  // The log is not owned. Each test declares its vector before its receivers, so the vector
  // outlives them.
  void OnEvent(int value) { log_->push_back(name_ + ":" + std::to_string(value)); }

  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

TEST(SigslotTest, EmitsToEveryConnectionInConnectionOrder) {
  std::vector<std::string> log;
  sigslot::signal<int> signal;
  Recorder a("a", &log), b("b", &log);
  signal.connect(&a, &Recorder::OnEvent);
  signal.connect(&b, &Recorder::OnEvent);
  // Both call forms go through emit, so each emission visits a and then b: 7 reaches both before 8
  // reaches anyone.
  signal(7);
  signal.emit(8);
  EXPECT_THAT(log, ElementsAre("a:7", "b:7", "a:8", "b:8"));
}

TEST(SigslotTest, DestroyedReceiverIsDisconnectedFromEverySignal) {
  std::vector<std::string> log;
  sigslot::signal<int> first, second;
  {
    Recorder gone("gone", &log);
    first.connect(&gone, &Recorder::OnEvent);
    second.connect(&gone, &Recorder::OnEvent);
    EXPECT_FALSE(first.is_empty());
  }
  // The receiver's destructor ran disconnect_all, which told both signals to erase their
  // connections, so neither still points at the dead object.
  EXPECT_TRUE(first.is_empty());
  EXPECT_TRUE(second.is_empty());
  first(1);
  second(2);
  EXPECT_TRUE(log.empty());
}

TEST(SigslotTest, DestroyedSignalLeavesReceiverUsable) {
  std::vector<std::string> log;
  Recorder receiver("r", &log);
  sigslot::signal<int> survivor;
  {
    sigslot::signal<int> doomed;
    doomed.connect(&receiver, &Recorder::OnEvent);
    survivor.connect(&receiver, &Recorder::OnEvent);
  }
  // The receiver no longer lists the destroyed signal, so disconnecting (here
  // explicitly, later by its destructor) only touches the live one.
  survivor(3);
  receiver.disconnect_all();
  survivor(4);
  EXPECT_THAT(log, ElementsAre("r:3"));
  // Disconnecting from the receiver's side also erased the signal's entry, so 4 reached no one.
  EXPECT_TRUE(survivor.is_empty());
}

TEST(SigslotTest, ExplicitDisconnectRemovesOnlyThatReceiver) {
  std::vector<std::string> log;
  sigslot::signal<int> signal;
  Recorder a("a", &log), b("b", &log);
  signal.connect(&a, &Recorder::OnEvent);
  signal.connect(&b, &Recorder::OnEvent);
  // a now has two connections. disconnect erases every one of them in a single call, so only b:1
  // is logged.
  signal.connect(&a, &Recorder::OnEvent);
  signal.disconnect(&a);
  signal(1);
  EXPECT_THAT(log, ElementsAre("b:1"));
}

// A receiver whose slot runs an action chosen by the test.
class Actor : public sigslot::has_slots<> {
 public:
  Actor(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  void OnEvent(int value) {
    log_->push_back(name_ + ":" + std::to_string(value));
    if (action) action(this);
  }
  std::function<void(Actor*)> action;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

TEST(SigslotTest, SlotMayDisconnectItselfDuringEmission) {
  std::vector<std::string> log;
  sigslot::signal<int> signal;
  Actor a("a", &log), b("b", &log), c("c", &log);
  // b removes itself during the first emission. The cursor had already stepped to c, so c:1 still
  // follows, and the second emission skips b.
  b.action = [&](Actor* self) { signal.disconnect(self); };
  signal.connect(&a, &Actor::OnEvent);
  signal.connect(&b, &Actor::OnEvent);
  signal.connect(&c, &Actor::OnEvent);
  signal(1);
  signal(2);
  EXPECT_THAT(log, ElementsAre("a:1", "b:1", "c:1", "a:2", "c:2"));
}

TEST(SigslotTest, SlotMayDisconnectTheNextReceiverDuringEmission) {
  std::vector<std::string> log;
  sigslot::signal<int> signal;
  Actor a("a", &log), b("b", &log), c("c", &log);
  // a erases b's connection while the cursor points at it. EraseConnectionsTo moves the cursor on
  // to c, so b is never called.
  a.action = [&](Actor*) { signal.disconnect(&b); };
  signal.connect(&a, &Actor::OnEvent);
  signal.connect(&b, &Actor::OnEvent);
  signal.connect(&c, &Actor::OnEvent);
  signal(1);
  EXPECT_THAT(log, ElementsAre("a:1", "c:1"));
}

TEST(SigslotTest, SlotMayDestroyItsOwnReceiverDuringEmission) {
  std::vector<std::string> log;
  sigslot::signal<int> signal;
  Actor first("first", &log), last("last", &log);
  Actor* doomed = new Actor("doomed", &log);
  // Deleting the receiver runs ~has_slots, which erases its connection through slot_disconnect.
  // emit called through a copy and had already stepped to last, so last:5 still follows and
  // emission 6 skips doomed.
  doomed->action = [](Actor* self) { delete self; };
  signal.connect(&first, &Actor::OnEvent);
  signal.connect(doomed, &Actor::OnEvent);
  signal.connect(&last, &Actor::OnEvent);
  signal(5);
  signal(6);
  EXPECT_THAT(log, ElementsAre("first:5", "doomed:5", "last:5", "first:6", "last:6"));
}

TEST(SigslotTest, NestedEmissionSurvivesDisconnectionOfTheOuterPosition) {
  std::vector<std::string> log;
  sigslot::signal<int> signal;
  Actor a("a", &log), b("b", &log), c("c", &log);
  // While the outer emission runs a's slot (its next position is b), a
  // re-emits and the inner emission's c disconnects b.
  a.action = [&](Actor*) {
    // Cleared first so the inner emission calls a without emitting yet again.
    a.action = nullptr;
    signal(2);
  };
  c.action = [&](Actor*) { signal.disconnect(&b); };
  signal.connect(&a, &Actor::OnEvent);
  signal.connect(&b, &Actor::OnEvent);
  signal.connect(&c, &Actor::OnEvent);
  signal(1);
  // Trace: the outer emission calls a (its cursor now at b), and a emits 2. The inner emission
  // logs a:2, b:2, c:2, and c's disconnect of b moves the outer cursor from b to c. The outer
  // emission then ends with c:1, whose second disconnect of b erases nothing.
  EXPECT_THAT(log, ElementsAre("a:1", "a:2", "b:2", "c:2", "c:1"));
}

TEST(SigslotTest, CopiedReceiverGetsTheOriginalsConnections) {
  std::vector<std::string> log;
  sigslot::signal<int> signal;
  Recorder original("same", &log);
  signal.connect(&original, &Recorder::OnEvent);
  {
    // The has_slots copy constructor asks the signal to duplicate the original's connection, so
    // one emission now logs the shared name twice.
    Recorder copy(original);
    signal(1);
    EXPECT_THAT(log, ElementsAre("same:1", "same:1"));
  }
  // The copy's destruction dropped only its own connection.
  log.clear();
  signal(2);
  EXPECT_THAT(log, ElementsAre("same:2"));
}

TEST(SigslotTest, ZeroAndMultipleArguments) {
  struct Receiver : sigslot::has_slots<> {
    void OnNothing() { ++nothing; }
    void OnPair(const std::string& text, double value) { last = text + std::to_string(value); }
    int nothing = 0;
    std::string last;
  } receiver;
  sigslot::signal<> none;
  sigslot::signal<const std::string&, double> pair;
  none.connect(&receiver, &Receiver::OnNothing);
  pair.connect(&receiver, &Receiver::OnPair);
  none();
  none();
  pair("x", 1.5);
  EXPECT_EQ(receiver.nothing, 2);
  // std::to_string prints a double with six decimals, hence 1.500000.
  EXPECT_EQ(receiver.last, "x1.500000");
}

// A multi-threaded signal holds its lock for a whole emission: a connection
// made from another thread meanwhile waits, and its slot is called from the
// next emission on.
TEST(SigslotTest, MultiThreadedSignalConnectWaitsForRunningEmission) {
  sigslot::signal_with_thread_policy<sigslot::multi_threaded_local, int> signal;
  std::promise<void> slot_entered;
  std::promise<void> release_slot;
  std::shared_future<void> release = release_slot.get_future().share();

  struct Blocker : sigslot::has_slots<> {
    std::promise<void>* entered;
    std::shared_future<void> release;
    std::atomic<int> calls{0};
    void OnEvent(int) {
      // Only the first call blocks, so the second emission returns at once.
      if (calls++ == 0) {
        entered->set_value();
        release.wait();
      }
    }
  } blocker;
  blocker.entered = &slot_entered;
  blocker.release = release;

  struct Late : sigslot::has_slots<> {
    std::atomic<int> calls{0};
    void OnEvent(int) { ++calls; }
  } late;

  signal.connect(&blocker, &Blocker::OnEvent);
  std::thread emitter([&] { signal(1); });
  // From here the emitter thread holds the signal's lock inside the slot until release is set.
  slot_entered.get_future().wait();

  std::atomic<bool> connected{false};
  std::thread connector([&] {
    signal.connect(&late, &Late::OnEvent);
    connected = true;
  });
  // Gives the connector time to reach connect. It stays blocked on the signal's lock, so the flag
  // is still false.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(connected.load());

  release_slot.set_value();
  emitter.join();
  connector.join();
  EXPECT_TRUE(connected.load());
  // The first emission began before the connection existed, so it did not call late.
  EXPECT_EQ(late.calls.load(), 0);

  signal(2);
  EXPECT_EQ(late.calls.load(), 1);
  // Emission 2 reaches blocker, whose second call does not block, and then late.
  EXPECT_EQ(blocker.calls.load(), 2);
}

// Receivers connect, disconnect and die on several threads while one thread
// keeps emitting; ThreadSanitizer checks the locking.
TEST(SigslotTest, MultiThreadedSignalToleratesConcurrentConnections) {
  sigslot::signal_with_thread_policy<sigslot::multi_threaded_local, int> signal;
  struct Counter : sigslot::has_slots<> {
    void OnEvent(int) { calls.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<int> calls{0};
  };
  std::atomic<bool> stop{false};
  std::thread emitter([&] {
    while (!stop.load()) signal(1);
  });
  std::vector<std::thread> workers;
  // Three workers each connect and remove 200 short-lived receivers, using the signal-side and
  // receiver-side disconnect on alternate iterations, so the signal must end with no connections.
  for (int t = 0; t < 3; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        Counter counter;
        signal.connect(&counter, &Counter::OnEvent);
        // Disconnect while `counter` is still whole: the emitter may be about
        // to call it, and ~has_slots would run only after ~Counter.
        if (i % 2 == 0) {
          signal.disconnect(&counter);
        } else {
          counter.disconnect_all();
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  stop = true;
  emitter.join();
  EXPECT_TRUE(signal.is_empty());
}

}  // namespace
