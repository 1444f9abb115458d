// Waiting in a test for something another thread does, always with a
// deadline, so a broken test fails with a message instead of hanging CI.
//
//   ASSERT_TRUE(test::WaitUntil([&] { return seen.load() == 3; }))
//       << "the worker never ran three times";
//
//   // A longer deadline where the work itself is slow (a child process):
//   ASSERT_TRUE(test::WaitUntil([&] { return done; }, test::kLongWaitMs));
//
//   // On a thread that must dispatch the events itself (a socket server
//   // owned by the test thread): pump between checks instead of sleeping.
//   ASSERT_TRUE(test::PumpUntil([&] { return reads == 1; },
//                               [&] { server.Wait(10, true); }));
//
// The deadline is generous on purpose: it only bounds a hang, never how fast
// the machine is. Tests that need time to pass use injectable clocks instead.
#ifndef TEST_WAIT_UNTIL_H_
#define TEST_WAIT_UNTIL_H_

#include <chrono>
#include <thread>

namespace test {

// Default deadline: long enough for a sanitizer build on a loaded 2-core
// machine, short enough that a hung test ends well within its CTest time-out.
constexpr int kDefaultWaitMs = 10000;
// For waits on outside processes (servers starting, tools running).
constexpr int kLongWaitMs = 30000;

// Polls `done` every millisecond until it returns true (returns true) or
// `timeout_ms` has passed (returns false after one last check).
template <typename Condition>
bool WaitUntil(Condition&& done, int timeout_ms = kDefaultWaitMs) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Like WaitUntil, but calls `pump` between checks instead of sleeping. `pump`
// must return within a few milliseconds (a socket server's Wait with a small
// time-out) so the deadline holds.
template <typename Condition, typename Pump>
bool PumpUntil(Condition&& done, Pump&& pump, int timeout_ms = kDefaultWaitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    pump();
  }
  return true;
}

}  // namespace test

#endif  // TEST_WAIT_UNTIL_H_
