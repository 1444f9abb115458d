/*
 * Sets the calling thread's flush-to-zero control bit for the lifetime of a scope object, reading
 * MXCSR through intrinsics on x86 and FPCR through mrs and msr on arm64; other targets fail to
 * compile. The constructor records the register and whether it turned the bit on, and only then
 * does the destructor write back the saved value.
 */
#include "modules/audio_processing/flush_to_zero_scope.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace vrtc {
namespace ovelo {

#if defined(__x86_64__) || defined(__i386__)
const uint32_t FlushToZeroScope::kFlushToZeroBit = 1u << 15;

uint32_t FlushToZeroScope::ReadControlRegister() {
  return _mm_getcsr();
}

void FlushToZeroScope::WriteControlRegister(uint32_t value) {
  _mm_setcsr(value);
}
#elif defined(__aarch64__)
const uint32_t FlushToZeroScope::kFlushToZeroBit = 1u << 24;

uint32_t FlushToZeroScope::ReadControlRegister() {
  uint64_t value;
  asm volatile("mrs %0, fpcr" : "=r"(value));
  // Only FPCR's low 32 bits are kept; the write zero-extends them.
  return static_cast<uint32_t>(value);
}

void FlushToZeroScope::WriteControlRegister(uint32_t value) {
  const uint64_t wide = value;
  asm volatile("msr fpcr, %0" : : "r"(wide));
}
#else
#error "FlushToZeroScope knows the control registers of x86 and arm64 only"
#endif

FlushToZeroScope::FlushToZeroScope()
    : saved_control_(ReadControlRegister()),
      restore_((saved_control_ & kFlushToZeroBit) == 0) {
  // If the bit was already set, the scope writes nothing now or at destruction, so nested scopes
  // restore only at the outermost.
  if (restore_) {
    WriteControlRegister(saved_control_ | kFlushToZeroBit);
  }
}

FlushToZeroScope::~FlushToZeroScope() {
  if (restore_) {
    WriteControlRegister(saved_control_);
  }
}

}  // namespace ovelo
}  // namespace vrtc
