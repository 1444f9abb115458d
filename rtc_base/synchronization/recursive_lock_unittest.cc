/*
 * Checks that the holder can lock again, that another thread gets in only after the last matching
 * Leave(), and that nested scopes still exclude other threads.
 */
#include "rtc_base/synchronization/recursive_lock.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace rtc {
namespace {

TEST(RecursiveLockTest, HolderMayEnterAgainAndOthersWaitForTheLastLeave) {
  RecursiveLock lock;
  std::atomic<bool> other_inside{false};
  lock.Enter();
  lock.Enter();
  std::thread other([&] {
    RecursiveLockScope scope(&lock);
    other_inside = true;
  });
  // The sleeps only give the other thread time to try; the checks pass only if it has not got in.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(other_inside);
  lock.Leave();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(other_inside) << "still held once";
  lock.Leave();
  other.join();
  EXPECT_TRUE(other_inside);
}

TEST(RecursiveLockTest, ScopesExcludeEachOtherAcrossThreads) {
  RecursiveLock lock;
  int64_t counter = 0;  // Guarded by `lock`; a missed exclusion loses counts.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        RecursiveLockScope outer(&lock);
        RecursiveLockScope inner(&lock);
        ++counter;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Four threads times 10000 increments; a lost update would show as a smaller count.
  EXPECT_EQ(counter, 40000);
}

}  // namespace
}  // namespace rtc
