// 32-bit arithmetic that wraps modulo 2^32 the way the fixed-point
// definitions are written, without the undefined behaviour of signed
// overflow and of left shifts of negative values.
//
//   int32_t t = vrtc_spl_internal::WrapAdd(state, vrtc_spl_internal::WrapMul(d, a));
#ifndef COMMON_AUDIO_SIGNAL_PROCESSING_INTERNAL_WRAPPING_H_
#define COMMON_AUDIO_SIGNAL_PROCESSING_INTERNAL_WRAPPING_H_

#include <cstdint>

#include "common_audio/signal_processing/internal/spl_namespace.h"

NORVANE_SPL_NAMESPACE_BEGIN

namespace vrtc_spl_internal {

inline int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t WrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t WrapMul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t WrapShl(int32_t a, int shift) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) << shift);
}
inline int16_t SatW32ToW16(int32_t value) {
  return static_cast<int16_t>(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
}

}  // namespace vrtc_spl_internal

NORVANE_SPL_NAMESPACE_END

#endif  // COMMON_AUDIO_SIGNAL_PROCESSING_INTERNAL_WRAPPING_H_
