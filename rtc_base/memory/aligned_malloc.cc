#include "rtc_base/memory/aligned_malloc.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "rtc_base/checks.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// The address of the underlying allocation sits in the 8 bytes before the
// aligned block.
constexpr size_t kHeaderBytes = 8;
static_assert(sizeof(uintptr_t) <= kHeaderBytes, "the start address must fit the header");

bool IsPowerOfTwo(size_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

void* AlignedMalloc(size_t size, size_t alignment) {
  if (size == 0 || !IsPowerOfTwo(alignment)) return nullptr;

  // A size this close to the top of the address space would wrap the padded
  // request around to a tiny block; treat it as the allocation failure it is.
  void* memory_pointer = nullptr;
  if (size <= SIZE_MAX - alignment - (kHeaderBytes - 1)) {
    memory_pointer = malloc(size + alignment + kHeaderBytes - 1);
  }
  RTC_CHECK(memory_pointer) << "Couldn't allocate memory in AlignedMalloc";

  const uintptr_t start = reinterpret_cast<uintptr_t>(memory_pointer);
  const uintptr_t aligned = (start + alignment + kHeaderBytes - 1) & ~(alignment - 1);
  memcpy(reinterpret_cast<void*>(aligned - kHeaderBytes), &start, sizeof(start));
  return reinterpret_cast<void*>(aligned);
}

void AlignedFree(void* aligned_pointer) {
  if (aligned_pointer == nullptr) return;
  uintptr_t start;
  memcpy(&start, static_cast<uint8_t*>(aligned_pointer) - kHeaderBytes, sizeof(start));
  free(reinterpret_cast<void*>(start));
}

}  // namespace vrtc
