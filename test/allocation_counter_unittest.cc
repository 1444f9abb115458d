#include "test/allocation_counter.h"

#include <memory>
#include <thread>

#include "gtest/gtest.h"

namespace test {
namespace {

// Kept in a global so the compiler cannot leave an allocation out.
std::unique_ptr<int> g_kept;

TEST(AllocationCounterTest, CountsOnlyThisThreadInsideTheScope) {
  long total = 0;
  g_kept = std::make_unique<int>(1);  // outside any scope: not counted
  {
    ScopedAllocationCount count(&total);
    std::thread other([] { g_kept = std::make_unique<int>(2); });
    other.join();
  }
  // The thread object's own state may be allocated here; the other thread's
  // allocation never is counted.
  const long with_thread = total;
  {
    ScopedAllocationCount count(&total);
    g_kept = std::make_unique<int>(3);
  }
  EXPECT_EQ(total, with_thread + 1);
  g_kept = std::make_unique<int>(4);
  EXPECT_EQ(total, with_thread + 1);
}

}  // namespace
}  // namespace test
