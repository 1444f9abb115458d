#include "test/allocation_counter.h"

#include <stdlib.h>

#include <new>

namespace {
thread_local int g_counting_scopes = 0;
thread_local long g_allocations = 0;
}  // namespace

void* operator new(size_t size) {
  if (g_counting_scopes > 0) ++g_allocations;
  void* p = malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }

// AddressSanitizer sees the replaced operators as malloc and free and would
// report every delete as a mismatch.
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }

namespace test {

ScopedAllocationCount::ScopedAllocationCount(long* total) : total_(total), start_(g_allocations) {
  ++g_counting_scopes;
}

ScopedAllocationCount::~ScopedAllocationCount() {
  --g_counting_scopes;
  *total_ += g_allocations - start_;
}

}  // namespace test
