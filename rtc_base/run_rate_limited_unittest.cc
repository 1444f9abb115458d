#include "rtc_base/run_rate_limited.h"

#include "gtest/gtest.h"

namespace rtc {
namespace {

// Source files are told apart by their name's address, as __FILE__ gives it.
constexpr char kFileA[] = "a.cc";
constexpr char kFileB[] = "b.cc";

TEST(RunRateLimitedTest, OncePerIntervalPerSourceLine) {
  RateLimitedRuns runs;
  int calls = 0;
  auto count = [&] { ++calls; };
  const struct {
    const char* file;
    int line;
    int64_t now_ms;
    bool runs;
  } kSteps[] = {
      {kFileA, 10, 1000, true},   // first time at this line
      {kFileA, 10, 1999, false},  // within the interval
      {kFileA, 11, 1999, true},   // another line of the same file
      {kFileB, 10, 1999, true},   // the same line of another file
      {kFileA, 10, 2000, true},   // a full interval later
      {kFileA, 10, 2500, false},  // counted from the last run, not the first
      {kFileA, 10, 3000, true},
  };
  int expected_calls = 0;
  for (const auto& step : kSteps) {
    EXPECT_EQ(RunRateLimited(&runs, 1000, count, step.file, step.line, step.now_ms), step.runs)
        << step.file << ":" << step.line << " at " << step.now_ms;
    expected_calls += step.runs ? 1 : 0;
    EXPECT_EQ(calls, expected_calls);
  }
}

}  // namespace
}  // namespace rtc
