// Running a real-time check again when the machine may have spoiled it.
//
// A call over real peer connections, or an encoder paced by the wall clock,
// is judged on figures (playout correlation, media rate, key frames on the
// wire) that a loaded machine shapes: a thread held for 100 ms makes the far
// side's jitter buffer conceal, an encoder starved of CPU drops frames and
// adapts. Such a check runs up to `max_attempts` times: the failures of every
// attempt but the last are printed and set aside, the last one reports as
// usual. A fault in the code fails every attempt; a passing attempt ends the
// check.
//
//   test::RunRealTimeAttempts(3, [&](int attempt) {
//     Call call = RunCall();
//     EXPECT_GE(call.window_share, 0.8);
//   });
//
// Only checks whose figures depend on timing belong inside: set-up that must
// hold (tools present, a connection made) goes before, so a missing tool is
// not tried three times. Failures on any thread count, so an attempt must
// join the threads it starts before it returns.
#ifndef TEST_REAL_TIME_ATTEMPTS_H_
#define TEST_REAL_TIME_ATTEMPTS_H_

#include <cstdio>

#include "gtest/gtest-spi.h"
#include "gtest/gtest.h"

namespace test {

template <typename Attempt>
void RunRealTimeAttempts(int max_attempts, Attempt attempt) {
  for (int i = 1; i < max_attempts; ++i) {
    ::testing::TestPartResultArray results;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
      attempt(i);
    }
    bool failed = false;
    for (int r = 0; r < results.size(); ++r) {
      const ::testing::TestPartResult& result = results.GetTestPartResult(r);
      if (!result.failed()) continue;
      failed = true;
      std::printf("Attempt %d of %d (set aside): %s:%d: %s\n", i, max_attempts,
                  result.file_name() ? result.file_name() : "?", result.line_number(), result.message());
    }
    if (!failed) return;
  }
  attempt(max_attempts);
}

}  // namespace test

#endif  // TEST_REAL_TIME_ATTEMPTS_H_
