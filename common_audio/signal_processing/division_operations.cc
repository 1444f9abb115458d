// Integer and fixed-point division.

#include <cstdint>

#include "common_audio/signal_processing/signal_processing_library.h"

int32_t VrtcSpl_DivW32W16(int32_t num, int16_t den) {
  if (den == 0)
    return INT32_MAX;
  // INT32_MIN / -1 does not fit; its saturated value is what callers expect.
  if (num == INT32_MIN && den == -1)
    return INT32_MAX;
  return num / den;
}

int32_t VrtcSpl_DivResultInQ31(int32_t num, int32_t den) {
  if (num == 0)
    return 0;
  const bool negative = (num < 0) != (den < 0);
  // Magnitudes in unsigned arithmetic so that INT32_MIN and the doubling of
  // the remainder cannot overflow.
  uint32_t remainder = num < 0 ? 0u - static_cast<uint32_t>(num) : static_cast<uint32_t>(num);
  const uint32_t divisor = den < 0 ? 0u - static_cast<uint32_t>(den) : static_cast<uint32_t>(den);
  uint32_t quotient = 0;
  for (int step = 0; step < 31; ++step) {
    quotient <<= 1;
    remainder <<= 1;
    if (remainder >= divisor) {
      remainder -= divisor;
      ++quotient;
    }
  }
  return negative ? static_cast<int32_t>(0u - quotient) : static_cast<int32_t>(quotient);
}
