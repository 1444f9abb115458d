/*
 * Tests how SchedFifoLevel maps a priority into a SCHED_FIFO range, then how PlatformThread
 * spawns, names, joins, moves and forgets threads. Each thread test spawns through SpawnThread and
 * ends with Finalize, after which empty() holds.
 */
#include "rtc_base/platform_thread.h"

#include <pthread.h>

#include <atomic>
#include <string>

#include "gtest/gtest.h"
#include "rtc_base/event.h"

namespace rtc {
namespace ovelo {
namespace {

// Every wait in these tests gives up in the end.
constexpr int64_t kPlatformThreadTimeoutUs = 10 * 1000 * 1000;


// Each case gives a policy range, a priority and the expected level. An unknown end (-1), or a
// span of 2 or less, yields no level; a span of 4 still yields one.
TEST(OveloPlatformThreadTest, SchedFifoLevels) {
  const struct {
    int min_level, max_level;
    ThreadPriority priority;
    absl::optional<int> expected;
  } kCases[] = {
      {1, 99, ThreadPriority::kLow, 2},       {1, 99, ThreadPriority::kNormal, 49},
      {1, 99, ThreadPriority::kHigh, 96},     {1, 99, ThreadPriority::kRealtime, 98},
      {0, 2, ThreadPriority::kRealtime, {}},  {-1, 99, ThreadPriority::kNormal, {}},
      {1, -1, ThreadPriority::kNormal, {}},   {0, 4, ThreadPriority::kHigh, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.min_level << ".." << c.max_level << " priority "
                                    << static_cast<int>(c.priority));
    EXPECT_EQ(SchedFifoLevel(c.priority, c.min_level, c.max_level), c.expected);
  }
}

TEST(OveloPlatformThreadTest, RunsNamedAndJoins) {
  std::string seen_name;
  std::atomic<bool> ran{false};
  PlatformThread thread = PlatformThread::SpawnThread(
      [&] {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        seen_name = name;
        ran = true;
      },
      "adm_status_callback_thread", ThreadAttributes().SetPriority(ThreadPriority::kHigh),
      /*joinable=*/true);
  EXPECT_FALSE(thread.empty());
  // seen_name is written on the spawned thread as a plain string, and reading it here is ordered
  // by the join inside Finalize.
  thread.Finalize();
  EXPECT_TRUE(thread.empty());
  EXPECT_TRUE(ran);
  // The platform keeps only 15 bytes of a thread name, so the name the thread reads back is the
  // requested one cut to its first 15 characters.
  EXPECT_EQ(seen_name, std::string("adm_status_callback_thread").substr(0, 15));
}

TEST(OveloPlatformThreadTest, MoveAssignmentJoinsTheOldThreadFirst) {
  std::atomic<int> finished{0};
  Event release_second;
  PlatformThread thread = PlatformThread::SpawnThread([&] { ++finished; }, "first", {}, true);
  PlatformThread second = PlatformThread::SpawnThread(
      [&] {
        release_second.Wait(kPlatformThreadTimeoutUs);
        ++finished;
      },
      "second", {}, true);
  // Assigning over a joinable thread joins it before taking over the other handle. When this
  // returns, only "first" has finished, while "second" still blocks on its event.
  thread = std::move(second);
  EXPECT_EQ(finished.load(), 1);
  EXPECT_TRUE(second.empty());
  release_second.Set();
  thread.Finalize();
  EXPECT_EQ(finished.load(), 2);
}

TEST(OveloPlatformThreadTest, DetachedThreadIsOnlyForgotten) {
  Event done;
  PlatformThread thread = PlatformThread::SpawnThread([&] { done.Set(); }, "detached", {}, false);
  EXPECT_TRUE(done.Wait(kPlatformThreadTimeoutUs));
  // For a detached thread Finalize has nothing to join and only clears the handle.
  thread.Finalize();
  EXPECT_TRUE(thread.empty());
}

}  // namespace
}  // namespace ovelo
}  // namespace rtc
