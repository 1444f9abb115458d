#include "rtc_base/memory/aligned_malloc.h"

#include <stdint.h>
#include <string.h>

#include <memory>

#include "gtest/gtest.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace {

uintptr_t StoredStart(void* aligned) {
  uintptr_t start;
  memcpy(&start, static_cast<uint8_t*>(aligned) - 8, sizeof(start));
  return start;
}

TEST(AlignedMallocTest, PowersOfTwoGiveAlignedUsableBlocks) {
  for (size_t alignment : {1u, 2u, 8u, 16u, 32u, 64u, 4096u}) {
    SCOPED_TRACE(alignment);
    const size_t size = 1000;
    void* block = AlignedMalloc(size, alignment);
    ASSERT_NE(block, nullptr);
    const uintptr_t address = reinterpret_cast<uintptr_t>(block);
    EXPECT_EQ(address % alignment, 0u);
    // At least 8 bytes of the allocation lie before the block, and the whole
    // requested size after it (the padded request is size + alignment + 7).
    const uintptr_t start = StoredStart(block);
    EXPECT_GE(address, start + 8);
    EXPECT_LE(address + size, start + size + alignment + 7);
    memset(block, 0xA5, size);
    AlignedFree(block);
  }
}

TEST(AlignedMallocTest, AlignmentOneReturnsStartPlusEight) {
  void* block = AlignedMalloc(3, 1);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block), StoredStart(block) + 8);
  AlignedFree(block);
}

TEST(AlignedMallocTest, RefusesZeroSizeAndOtherAlignments) {
  EXPECT_EQ(AlignedMalloc(0, 16), nullptr);
  EXPECT_EQ(AlignedMalloc(16, 24), nullptr);
  EXPECT_EQ(AlignedMalloc(16, 0), nullptr);
  EXPECT_EQ(AlignedMalloc(16, 3), nullptr);
}

TEST(AlignedMallocTest, FreeOfNullIsHarmless) { AlignedFree(nullptr); }

TEST(AlignedMallocTest, TypedFormAndDeleter) {
  std::unique_ptr<float, AlignedFreeDeleter> samples(AlignedMalloc<float>(480 * sizeof(float), 64));
  ASSERT_NE(samples, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(samples.get()) % 64, 0u);
  samples.get()[479] = 1.0f;
}

// A size whose padded request would wrap around must not come back as a tiny
// block; it stops the program like any other failed allocation.
TEST(AlignedMallocDeathTest, WrappingSizeIsAFailedAllocation) {
  rtc::check_internal::SetFatalPauseMsForTesting(0);
  EXPECT_DEATH(AlignedMalloc(SIZE_MAX - 4, 16), "Couldn't allocate memory in AlignedMalloc");
}

}  // namespace
}  // namespace vrtc
