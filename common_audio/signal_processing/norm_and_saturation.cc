// Norms, bit sizes and saturating arithmetic.

#include <cstdint>

#include "common_audio/signal_processing/internal/spl_namespace.h"
#include "common_audio/signal_processing/signal_processing_library.h"

NORVANE_SPL_NAMESPACE_BEGIN

namespace {

int SplCountLeadingZeros32(uint32_t value) {
  // __builtin_clz is undefined for 0, hence the explicit 32.
  return value == 0 ? 32 : __builtin_clz(value);
}

}  // namespace

int16_t VrtcSpl_SatW32ToW16(int32_t value) {
  if (value > 32767)
    return 32767;
  if (value < -32768)
    return -32768;
  return static_cast<int16_t>(value);
}

int32_t VrtcSpl_AddSatW32(int32_t a, int32_t b) {
  const int64_t sum = static_cast<int64_t>(a) + b;
  if (sum > INT32_MAX)
    return INT32_MAX;
  if (sum < INT32_MIN)
    return INT32_MIN;
  return static_cast<int32_t>(sum);
}

int32_t VrtcSpl_SubSatW32(int32_t a, int32_t b) {
  const int64_t difference = static_cast<int64_t>(a) - b;
  if (difference > INT32_MAX)
    return INT32_MAX;
  if (difference < INT32_MIN)
    return INT32_MIN;
  return static_cast<int32_t>(difference);
}

int16_t VrtcSpl_NormW32(int32_t value) {
  if (value == 0)
    return 0;
  // A negative value has as many sign bits as its complement has leading zeros.
  const uint32_t magnitude = value < 0 ? ~static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  // Counts redundant sign bits, the left shift that brings a value to full range; 1 has 31 leading
  // zeros, giving 30, and -1 complements to 0, giving 31.
  return static_cast<int16_t>(SplCountLeadingZeros32(magnitude) - 1);
}

int16_t VrtcSpl_NormW16(int16_t value) {
  if (value == 0)
    return 0;
  // A 16-bit magnitude has 16 extra leading zeros within 32 bits, and these are removed; 1 gives
  // 31 - 16 - 1 = 14.
  const uint32_t magnitude = value < 0 ? static_cast<uint16_t>(~value) : static_cast<uint32_t>(value);
  return static_cast<int16_t>(SplCountLeadingZeros32(magnitude) - 16 - 1);
}

int16_t VrtcSpl_NormU32(uint32_t value) {
  if (value == 0)
    return 0;
  // With no sign bit, the leading-zero count is the norm itself.
  return static_cast<int16_t>(SplCountLeadingZeros32(value));
}

int16_t VrtcSpl_GetSizeInBits(uint32_t value) {
  // 0 gives 32 - 32 = 0 bits; 5 gives 32 - 29 = 3.
  return static_cast<int16_t>(32 - SplCountLeadingZeros32(value));
}

NORVANE_SPL_NAMESPACE_END
