// Memory blocks aligned to a power of two, for buffers that SIMD code reads.
//
//   float* samples = vrtc::AlignedMalloc<float>(480 * sizeof(float), 64);
//   ...
//   vrtc::AlignedFree(samples);
//
//   std::unique_ptr<uint8_t, vrtc::AlignedFreeDeleter> plane(
//       static_cast<uint8_t*>(vrtc::AlignedMalloc(size, 64)));
#ifndef RTC_BASE_MEMORY_ALIGNED_MALLOC_H_
#define RTC_BASE_MEMORY_ALIGNED_MALLOC_H_

#include <stddef.h>

#include "rtc_base/system/library_namespace.h"
namespace NORVANE_NAMESPACE(vrtc) {

// A block of at least `size` bytes whose address is a multiple of `alignment`;
// free it with AlignedFree. Null when `size` is 0 or `alignment` is not a power
// of two. Running out of memory is a fatal check.
void* AlignedMalloc(size_t size, size_t alignment);

// Frees a block from AlignedMalloc; null is ignored.
void AlignedFree(void* aligned_pointer);

template <typename T>
T* AlignedMalloc(size_t size, size_t alignment) {
  return static_cast<T*>(AlignedMalloc(size, alignment));
}

struct AlignedFreeDeleter {
  void operator()(void* aligned_pointer) const { AlignedFree(aligned_pointer); }
};

}  // namespace vrtc

#endif  // RTC_BASE_MEMORY_ALIGNED_MALLOC_H_
