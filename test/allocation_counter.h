// Counts the heap allocations the calling thread makes, for tests that show a
// path allocates nothing once warmed up. Linking this library replaces the
// global operator new and delete of the whole executable, so only tests built
// as an executable of their own (OWN_EXECUTABLE) may use it.
//
//   long allocations = 0;
//   {
//     ::test::ScopedAllocationCount count(&allocations);
//     module.ProcessFrame(&frame);
//   }
//   EXPECT_EQ(allocations, 0);
#ifndef TEST_ALLOCATION_COUNTER_H_
#define TEST_ALLOCATION_COUNTER_H_

namespace test {

// Adds the allocations this thread makes while it lives to `*total`. Other
// threads of the process allocate on their own schedule and are not counted.
class ScopedAllocationCount {
 public:
  explicit ScopedAllocationCount(long* total);
  ~ScopedAllocationCount();
  ScopedAllocationCount(const ScopedAllocationCount&) = delete;
  ScopedAllocationCount& operator=(const ScopedAllocationCount&) = delete;

 private:
  long* const total_;
  const long start_;
};

}  // namespace test

#endif  // TEST_ALLOCATION_COUNTER_H_
