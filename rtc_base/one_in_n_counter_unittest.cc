/*
 * Checks which occurrences OneInNCounter::Count picks, alone and when several threads count the
 * same counter at once.
 */
#include "rtc_base/one_in_n_counter.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace rtc {
namespace {

TEST(OneInNCounterTest, PicksTheFirstOfEveryN) {
  const struct {
    uint64_t n;
    std::vector<uint64_t> picked;  // 1-based occurrences out of 250
  } cases[] = {{100, {1, 101, 201}}, {1, {}}, {0, {}}, {250, {1}}};
  for (const auto& c : cases) {
    OneInNCounter counter(c.n);
    std::vector<uint64_t> picked;
    for (uint64_t i = 1; i <= 250; ++i) {
      if (counter.Count()) picked.push_back(i);
    }
    EXPECT_EQ(250u, counter.count());
    // With n of 0 or 1 every occurrence is picked, so the count of picks is checked instead of
    // listing all 250 of them.
    if (c.n <= 1) {
      EXPECT_EQ(250u, picked.size()) << c.n;
    } else {
      EXPECT_EQ(c.picked, picked) << c.n;
    }
  }
}

// Four threads of 2500 give 10000 counts; fetch_add hands each call a distinct previous value from
// 0 to 9999, and exactly 100 of those are multiples of 100, whatever the interleaving.
TEST(OneInNCounterTest, ConcurrentCountsPickExactlyOneInN) {
  OneInNCounter counter(100);
  std::atomic<int> picked{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2500; ++i) picked += counter.Count() ? 1 : 0;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(10000u, counter.count());
  EXPECT_EQ(100, picked.load());
}

}  // namespace
}  // namespace rtc
