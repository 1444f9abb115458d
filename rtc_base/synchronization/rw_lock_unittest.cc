#include "rtc_base/synchronization/rw_lock_wrapper.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

TEST(RWLockTest, ReadersShareTheLock) {
  std::unique_ptr<RWLockWrapper> lock(RWLockWrapper::Create());
  ASSERT_NE(lock, nullptr);
  lock->LockShared();
  // A second reader on another thread gets in while the first still holds it.
  std::atomic<bool> second_reader_in{false};
  std::thread reader([&] {
    ReadLockScoped scope(*lock);
    second_reader_in = true;
  });
  reader.join();
  EXPECT_TRUE(second_reader_in.load());
  lock->UnlockShared();
}

TEST(RWLockTest, WriterExcludesReaders) {
  std::unique_ptr<RWLockWrapper> lock(RWLockWrapper::Create());
  ASSERT_NE(lock, nullptr);
  lock->LockExclusive();
  std::atomic<bool> reader_in{false};
  std::thread reader([&] {
    ReadLockScoped scope(*lock);
    reader_in = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(reader_in.load());
  lock->UnlockExclusive();
  reader.join();
  EXPECT_TRUE(reader_in.load());
}

// Writers increment a plain counter and readers check that the two halves of a
// pair never disagree; ThreadSanitizer checks the exclusion.
TEST(RWLockTest, WritersAreMutuallyExclusive) {
  std::unique_ptr<RWLockWrapper> lock(RWLockWrapper::Create());
  ASSERT_NE(lock, nullptr);
  int first = 0, second = 0;
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        WriteLockScoped scope(*lock);
        ++first;
        ++second;
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        ReadLockScoped scope(*lock);
        if (first != second) ++torn;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(first, 6000);
  EXPECT_EQ(second, 6000);
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace vrtc
